// writer_test.cpp: the video capture writer on the real file system: the
// header for each sound output and frame rate, frame chunks and their index
// entries, empty captures, the split before 2 GiB and the names it makes,
// refused starts, the "video" command's names, and full disks at a frame
// and at the close. Every finished file also passes tools/avidump.py.
#include "avi_fixture.h"

#include <sys/wait.h>

namespace {

using namespace avifix;

// ---- the header

TEST_F(AviTest, HeaderFollowsTheFrameRateAndTheSoundOutput) {
  // The header grows from 224 to 326 bytes when a second, audio stream is written, which in these
  // rows takes s_initsound 1, 16 bits and 2 channels; the last three rows each break one of them.
  // The period is 1000000 / fps rounded down, so 60 gives 16666. The warning depends on the
  // remainder of speed / fps: 22050 / 30 is exactly 735, but 22050 / 60 leaves 30, while the
  // suggested 50 divides evenly into 441.
  struct Case {
    int fps, initsound, speed, bits, channels;
    int headerSize, streams, period;
    const char *warning;
  } cases[] = {
      {25, 1, 22050, 16, 2, 326, 2, 40000, ""},
      {30, 1, 22050, 16, 2, 326, 2, 33333, ""},
      {60, 1, 22050, 16, 2, 326, 2, 16666,
       "^3WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest 50\n"},
      {25, 1, 44100, 16, 2, 326, 2, 40000, ""},
      {25, 0, 22050, 16, 2, 224, 1, 40000, ""},
      {25, 1, 22050, 8, 2, 224, 1, 40000, ""},
      {25, 1, 22050, 16, 1, 224, 1, 40000, ""},
  };
  // All rounds reuse one file name, and a start is refused while a capture runs, so each round has
  // to reach its Close() before the next Open().
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, s_initsound " << c.initsound << ", " << c.speed << " Hz "
                                    << c.bits << " bits " << c.channels << " channels");
    Cvar_Set("cl_aviFrameRate", std::to_string(c.fps).c_str());
    Cvar_Set("s_initsound", std::to_string(c.initsound).c_str());
    Sound(c.speed, c.bits, c.channels);
    ASSERT_TRUE(Open("videos/h.avi"));
    EXPECT_EQ(printed, c.warning);
    // Right after the start the file holds just the header. Its last 12 bytes are "LIST", the list
    // size and "movi", so moviOffset points at "LIST" and the first chunk goes at headerSize.
    EXPECT_EQ(afd.fileSize, c.headerSize);
    EXPECT_EQ(afd.moviOffset, c.headerSize - 12);
    ASSERT_TRUE(Close()) << printed;
    EXPECT_EQ(printed, "Wrote 0:0 frames to videos/h.avi\n");

    const std::string f = ReadHome("videos/h.avi");
    // an empty capture: the header, an empty "movi" list and an empty index
    ASSERT_EQ(f.size(), (size_t)c.headerSize + 8);
    // A RIFF size leaves out the tag and the size field itself, hence 8 less than the file.
    EXPECT_EQ(U32(f, 4), f.size() - 8);
    EXPECT_EQ(U32(f, 32), (uint32_t)c.period);  // dwMicroSecPerFrame
    // 0x100 marks an interleaved file and 0x10 one with an index. An empty index still counts;
    // only a close that cannot copy the index leaves 0x100 alone.
    EXPECT_EQ(U32(f, 44), 0x110u);
    EXPECT_EQ(U32(f, 48), 0u);  // dwTotalFrames
    EXPECT_EQ(U32(f, 56), (uint32_t)c.streams);
    EXPECT_EQ(U32(f, 64), 64u);
    EXPECT_EQ(U32(f, 68), 48u);
    // The frame rate is dwRate / dwScale, so a scale of 1 lets the rate field hold the fps
    // unchanged.
    EXPECT_EQ(U32(f, 128), 1u);  // dwScale
    EXPECT_EQ(U32(f, 132), (uint32_t)c.fps);
    EXPECT_EQ(f.substr(112, 4), "MJPG");
    EXPECT_EQ(U32(f, 192), 64u * 48u);  // biSizeImage of JPEG frames
    const size_t movi = (size_t)c.headerSize - 12;
    EXPECT_EQ(f.substr(movi, 4), "LIST");
    // The list size counts from the "movi" tag on, so a list without chunks has size 4, not 0.
    EXPECT_EQ(U32(f, movi + 4), 4u);
    EXPECT_EQ(f.substr(movi + 8, 4), "movi");
    EXPECT_EQ(f.substr(movi + 12, 4), "idx1");
    EXPECT_EQ(U32(f, movi + 16), 0u);
    // The audio stream's header sits where the "movi" list starts in a video-only file, at 212, so
    // these offsets mean something only with two streams. One sample for both channels takes 2 x 2
    // = 4 bytes, and 4 * speed / 4 gives back the sample rate.
    if (c.streams == 2) {
      EXPECT_EQ(f.substr(232, 4), "auds");
      EXPECT_EQ(U32(f, 252), 4u);                       // dwScale
      EXPECT_EQ(U32(f, 256), 4u * (uint32_t)c.speed);  // dwRate
      EXPECT_EQ(U32(f, 264), 0u);                       // no audio chunks
      EXPECT_EQ(U16(f, 296), 1u);                       // PCM
      EXPECT_EQ(U16(f, 298), 2u);
      EXPECT_EQ(U32(f, 300), (uint32_t)c.speed);
      EXPECT_EQ(U16(f, 308), 4u);  // block align
      EXPECT_EQ(U16(f, 310), 16u);
    }
    std::string out;
    EXPECT_EQ(AviDump("videos/h.avi", "--frames 0 --mjpeg --rate " + std::to_string(c.fps) +
                                          (c.streams == 2 ? " --audio-rate " + std::to_string(c.speed) : " --no-audio"),
                      &out),
              0)
        << out;
    // Index entries collect in a side file while the capture runs; the close copies them into the
    // capture and must remove that file.
    EXPECT_FALSE(Exists("videos/h.avi.index.dat"));
  }
}

TEST_F(AviTest, UncompressedFramesArePaddedRowsBottomUp) {
  Cvar_Set("cl_aviMotionJpeg", "0");
  cls.glconfig.vidWidth = 61;  // 183 bytes a row, padded to 184
  cls.glconfig.vidHeight = 5;
  ASSERT_TRUE(Open("videos/raw.avi"));
  for (int i = 0; i < 3; i++) ASSERT_FALSE(Frame(184 * 5, i)) << error;
  ASSERT_TRUE(Close());
  const std::string f = ReadHome("videos/raw.avi");
  // The codec fields at 112 and 188 are zero for raw frames; a JPEG capture has "MJPG" at 112.
  EXPECT_EQ(U32(f, 112), 0u);
  EXPECT_EQ(U32(f, 188), 0u);
  EXPECT_EQ(U32(f, 192), 184u * 5u);  // biSizeImage
  // The largest frame times the frame rate: 920 * 25 = 23000.
  EXPECT_EQ(U32(f, 36), 184u * 5u * 25u);  // dwMaxBytesPerSec
  std::string out;
  EXPECT_EQ(AviDump("videos/raw.avi", "--raw --frames 3 --width 61 --height 5", &out), 0) << out;
}

// ---- frames and the index

TEST_F(AviTest, FramesArePaddedToEvenSizesAndIndexedFromTheMoviTag) {
  Sound(22050, 16, 1);  // one stream: "movi" at 212
  ASSERT_TRUE(Open("videos/f.avi"));
  // A chunk takes 8 bytes of tag and size, the payload, and a pad byte if the payload is odd: 1001
  // becomes 8 + 1001 + 1 = 1010, and an empty frame still takes 8. Offsets count from the "movi"
  // tag at 220, not from the start of the file, so the first chunk at 224 has offset 4 and the
  // second 4 + 1010 = 1014.
  struct Step {
    int size;
    int fileSizeAfter;
    int offset;
  } steps[] = {
      {1001, 224 + 1010, 4},
      {1000, 224 + 1010 + 1008, 4 + 1010},
      {0, 224 + 1010 + 1008 + 8, 4 + 1010 + 1008},
      {3, 224 + 1010 + 1008 + 8 + 12, 4 + 1010 + 1008 + 8},
  };
  for (const Step &s : steps) {
    ASSERT_FALSE(Frame(s.size, s.size)) << error;
    EXPECT_EQ(afd.fileSize, s.fileSizeAfter);
  }
  // The largest payload is kept without its pad byte. The close puts it into dwSuggestedBufferSize
  // and, times the frame rate, into dwMaxBytesPerSec, both read back below.
  EXPECT_EQ(afd.maxRecordSize, 1001);
  ASSERT_TRUE(Close());
  EXPECT_EQ(printed, "Wrote 4:0 frames to videos/f.avi\n");

  const std::string f = ReadHome("videos/f.avi");
  // The size at 216 counts from 220, so the list ends at 212 + 8 + 2042 = 2262, which is also
  // where the last frame left the file.
  const size_t moviEnd = 212 + 8 + U32(f, 216);
  EXPECT_EQ(U32(f, 216), 4u + 1010 + 1008 + 8 + 12);
  EXPECT_EQ(f.substr(224, 4), "00dc");
  EXPECT_EQ(U32(f, 228), 1001u);
  // Frame() was given the size as its seed, so byte i of the payload is (1001 + i) & 255: 233 for
  // the first and 209 for the last.
  EXPECT_EQ((byte)f[232], (byte)1001);
  EXPECT_EQ((byte)f[232 + 1000], (byte)(1001 + 1000));  // payload kept
  EXPECT_EQ((byte)f[232 + 1001], 0);                    // the pad byte
  EXPECT_EQ(f.substr(moviEnd, 4), "idx1");
  ASSERT_EQ(U32(f, moviEnd + 4), 16u * 4);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    // Entries follow the 8 bytes of "idx1" and its size, 16 bytes each: tag, flags, offset, size.
    // The flag 0x10 marks a key frame, and the size is the payload's without padding, 1001 rather
    // than 1002.
    const size_t e = moviEnd + 8 + 16 * i;
    EXPECT_EQ(f.substr(e, 4), "00dc");
    EXPECT_EQ(U32(f, e + 4), 0x10u);
    EXPECT_EQ(U32(f, e + 8), (uint32_t)steps[i].offset);
    EXPECT_EQ(U32(f, e + 12), (uint32_t)steps[i].size);
  }
  EXPECT_EQ(U32(f, 48), 4u);    // dwTotalFrames
  EXPECT_EQ(U32(f, 140), 4u);   // dwLength
  EXPECT_EQ(U32(f, 60), 1001u); // dwSuggestedBufferSize
  EXPECT_EQ(U32(f, 36), 1001u * 25);
  std::string out;
  EXPECT_EQ(AviDump("videos/f.avi", "--frames 4 --no-audio", &out), 0) << out;
  // the summary and the payloads the end-to-end checks read
  ASSERT_EQ(AviDump("videos/f.avi", "--json --extract '" + root + "/frames'", &out), 0) << out;
  EXPECT_NE(out.find("\"dwTotalFrames\": 4"), std::string::npos) << out;
  EXPECT_NE(out.find("\"indexOffsets\": [4, 1014, 2022, 2030]"), std::string::npos) << out;
  // The extracted payload must stop before the pad byte, so it is 1001 bytes long.
  FILE *first = fopen((root + "/frames/frame00000.jpg").c_str(), "rb");
  ASSERT_TRUE(first);
  fseek(first, 0, SEEK_END);
  EXPECT_EQ(ftell(first), 1001);
  fclose(first);
}

TEST_F(AviTest, TheCheckerRefusesDamagedCaptures) {
  ASSERT_TRUE(Open("videos/good.avi"));
  ASSERT_FALSE(Frame(101));
  ASSERT_FALSE(Frame(50));
  ASSERT_TRUE(Close());
  const std::string good = ReadHome("videos/good.avi");
  ASSERT_EQ(AviDump("videos/good.avi", "--frames 2"), 0);
  // The file ends with "idx1", its size and two entries of 16 bytes. With chunks of 110 and 58
  // bytes after the 326 byte header the file is 534 bytes long, and the index starts at 494.
  const size_t idx = good.size() - 8 - 32;
  // Offsets assume the stereo header of 326 bytes, so 318 is the "movi" list size and 326 + 4 the
  // first frame's size. The explicit length 4 keeps zero bytes in the string: without it the
  // "index flags" bytes would be an empty string, which here means a cut.
  struct Case {
    const char *what;
    size_t at;
    std::string bytes;  // written over the good file; empty: cut there
    const char *says;
  } cases[] = {
      {"RIFF size", 4, "\x01\x00\x00\x00", "RIFF size"},
      {"dwFlags", 44, std::string("\x10\x00\x00\x00", 4), "dwFlags"},
      {"frame count", 48, std::string("\x03\x00\x00\x00", 4), "dwTotalFrames"},
      {"pad byte", 326 + 8 + 101, "\x07", "pad byte"},
      {"index offset", idx + 8 + 16 + 8, std::string("\x05\x00\x00\x00", 4), "index entry 1 offset"},
      {"index flags", idx + 8 + 4, std::string("\x00\x00\x00\x00", 4), "index entry 0 flags"},
      {"cut inside the index", idx + 20, "", "cut short"},
      {"cut inside a frame", 400, "", "cut short"},
      {"cut inside the header", 100, "", "cut short"},
      {"frame size past the list", 326 + 4, std::string("\x00\x10\x00\x00", 4), "runs past the movi list"},
      {"movi size", 318, std::string("\xff\xff\xff\x7f", 4), "movi list size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = c.bytes.empty() ? good.substr(0, c.at) : good;
    if (!c.bytes.empty()) bad.replace(c.at, c.bytes.size(), c.bytes);
    WriteText(Home("videos/bad.avi"), bad);
    std::string out;
    EXPECT_EQ(AviDump("videos/bad.avi", "", &out), 1) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // Python also exits with 1 on an uncaught exception, so the status alone cannot tell a
    // reported fault from a crash of the checker.
    EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
  }
}

// ---- starting and stopping

TEST_F(AviTest, RefusedStartsLeaveNoCapture) {
  for (const char *rate : {"0", "-5"}) {
    SCOPED_TRACE(rate);
    Cvar_Set("cl_aviFrameRate", rate);
    EXPECT_FALSE(Open("videos/r.avi"));
    EXPECT_EQ(printed, "^1cl_aviFrameRate must be \xe2\x89\xa5 1\n");
    EXPECT_FALSE(CL_VideoRecording());
    EXPECT_FALSE(Exists("videos/r.avi"));
  }
  // Back to a valid rate, or the starts below would be refused for the rate and not for their own
  // reasons.
  Cvar_Set("cl_aviFrameRate", "25");
  // a path the file system refuses creates nothing
  EXPECT_FALSE(Open("../r.avi"));
  EXPECT_FALSE(CL_VideoRecording());
  // a second start while one runs is refused and keeps the first
  ASSERT_TRUE(Open("videos/one.avi"));
  EXPECT_FALSE(Open("videos/two.avi"));
  EXPECT_FALSE(Exists("videos/two.avi"));
  EXPECT_STREQ(afd.fileName, "videos/one.avi");
  EXPECT_TRUE(Exists("videos/one.avi.index.dat"));
  EXPECT_TRUE(Close());
  EXPECT_FALSE(Exists("videos/one.avi.index.dat"));
  // closing again does nothing
  EXPECT_FALSE(Close());
  EXPECT_EQ(printed, "");
  // a frame without a capture writes nothing
  EXPECT_FALSE(Frame(10));
}

TEST_F(AviTest, ADisconnectFinishesTheCapture) {
  ASSERT_TRUE(Open("videos/d.avi"));
  ASSERT_FALSE(Frame(77));
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  Cvar_Set("cl_running", "1");
  // Close() is not called here: the "Wrote" line, the missing index file and the checker's result
  // show that the disconnect itself finished the capture.
  printed = Printed([] { CL_Disconnect(brtrue); });
  Cvar_Set("cl_running", "0");
  EXPECT_FALSE(CL_VideoRecording());
  EXPECT_NE(printed.find("Wrote 1:0 frames to videos/d.avi\n"), std::string::npos) << printed;
  EXPECT_FALSE(Exists("videos/d.avi.index.dat"));
  std::string out;
  EXPECT_EQ(AviDump("videos/d.avi", "--frames 1", &out), 0) << out;
}

// CL_VideoFrameRate() answers 0 without a capture and otherwise the rate taken at the start. The
// cvar goes to 0 in between, a value no start accepts, and the finished file still has to say 30.
TEST_F(AviTest, TheCaptureRateIsFixedWhileItRuns) {
  Cvar_Set("cl_aviFrameRate", "30");
  EXPECT_EQ(CL_VideoFrameRate(), 0);
  ASSERT_TRUE(Open("videos/rate.avi"));
  Cvar_Set("cl_aviFrameRate", "0");
  EXPECT_EQ(CL_VideoFrameRate(), 30);
  ASSERT_TRUE(Close());
  EXPECT_EQ(CL_VideoFrameRate(), 0);
  EXPECT_EQ(AviDump("videos/rate.avi", "--rate 30"), 0);
}

struct VideoCall {
  int width, height;
  byte *capture, *encode;
  brboolean motionJpeg;
};
// The renderer hook is a plain function pointer and cannot carry state, so the calls are collected
// here; a test clears the list before it counts.
std::vector<VideoCall> videoCalls;
void StubTakeVideoFrame(int w, int h, byte *c, byte *e, brboolean m) { videoCalls.push_back({w, h, c, e, m}); }

TEST_F(AviTest, AFrameIsAskedOfTheRendererOnlyWhileCapturing) {
  re.TakeVideoFrame = StubTakeVideoFrame;
  videoCalls.clear();
  CL_TakeVideoFrame();
  EXPECT_TRUE(videoCalls.empty());
  Cvar_Set("cl_aviMotionJpeg", "0");
  cls.glconfig.vidWidth = 33;
  cls.glconfig.vidHeight = 7;
  ASSERT_TRUE(Open("videos/take.avi"));
  cls.glconfig.vidWidth = 800;  // the size is the one at the start
  CL_TakeVideoFrame();
  ASSERT_EQ(videoCalls.size(), 1u);
  EXPECT_EQ(videoCalls[0].width, 33);
  EXPECT_EQ(videoCalls[0].height, 7);
  EXPECT_EQ(videoCalls[0].capture, afd.cBuffer);
  EXPECT_EQ(videoCalls[0].encode, afd.eBuffer);
  EXPECT_EQ(videoCalls[0].motionJpeg, brfalse);
  // the renderer fills both buffers to these sizes
  memset(afd.cBuffer, 1, (3 * 33 + 15) * 7 + 15);
  // Raw rows of 33 * 3 = 99 bytes are padded to 100, seven of them per frame. Writing both buffers
  // to the full lets a memory-checked run notice when either is allocated too small.
  memset(afd.eBuffer, 2, 100 * 7);
  ASSERT_FALSE(Frame(100 * 7));
  ASSERT_TRUE(Close());
  CL_TakeVideoFrame();
  EXPECT_EQ(videoCalls.size(), 1u);
}

TEST_F(AviTest, VideoCommandNamesStayInsideTheHomeGameFolder) {
  // The commands are registered once per process, also when the test is repeated within it.
  static bool registered;
  if (!registered) Printed([] { CL_InitDemoCommands(); });
  registered = true;
  EXPECT_EQ(Console("video x"), "The video command can only be used when playing back demos\n");
  EXPECT_FALSE(CL_VideoRecording());
  // Set by hand to get past the demo check, so the names below are refused for their paths and not
  // for the missing demo.
  clc.demoplaying = brtrue;
  for (const char *name : {"../x", "../../x", "a/../../x", "..\\x"}) {
    SCOPED_TRACE(name);
    Console(std::string("video ") + name);
    EXPECT_FALSE(CL_VideoRecording());
  }
  // Counts captures and index files anywhere under the test's root, so a name that escaped the
  // game folder shows up too. It has to run before video0000.avi is planted below.
  const std::string cmd = "find '" + root + "' -name '*.avi*' | wc -l";
  FILE *p = popen(cmd.c_str(), "r");
  char count[32] = {0};
  ASSERT_TRUE(p && fgets(count, sizeof(count), p));
  pclose(p);
  EXPECT_STREQ(count, "0\n");

  // without a name: the first free numbered name
  WriteText(Home("videos/video0000.avi"), "taken");
  Console("video");
  ASSERT_TRUE(CL_VideoRecording());
  EXPECT_STREQ(afd.fileName, "videos/video0001.avi");
  EXPECT_EQ(Console("stopvideo"), "Wrote 0:0 frames to videos/video0001.avi\n");
  EXPECT_EQ(ReadHome("videos/video0000.avi"), "taken");
  clc.demoplaying = brfalse;
}

// ---- the split before 2 GiB

// Pretends the file holds `bytes` so far: the next frame meets the limit.
static void Grown(int bytes) { afd.fileSize = bytes; }

TEST_F(AviTest, AFrameThatWouldPassTheLimitStartsTheNextFile) {
  // The limit is 2147483647 bytes for the closed file. For 1000 bytes and room 0 the counter
  // becomes 2147483647 - 1008 - 8 - 32 = 2147482599, and the frame just fits; one byte more
  // splits. 999 bytes have the same threshold, since the pad byte counts. The two entries are
  // those of the 10 byte frame and of the new one.
  struct Case {
    int size;
    int64_t room;  // bytes the closed file would stay below the limit
    bool splits;
  } cases[] = {{1000, 0, false}, {1000, -1, true}, {999, 0, false}, {999, -1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, room " << c.room);
    ASSERT_TRUE(Open("videos/big.avi"));
    ASSERT_FALSE(Frame(10));
    // closed: the file so far, the chunk with its pad byte, "idx1" with its
    // size and two entries
    Grown((int)(2147483647 - (8 + c.size + (c.size & 1)) - 8 - 2 * 16 - c.room));
    ASSERT_FALSE(Frame(c.size)) << error;
    if (!c.splits) {
      EXPECT_EQ(afd.numVideoFrames, 2);
      EXPECT_STREQ(afd.fileName, "videos/big.avi");
      ASSERT_TRUE(Close());
      EXPECT_EQ(afd.fileSize, 2147483647 - c.room);  // the closed file's size
    } else {
      EXPECT_NE(printed.find("Wrote 1:0 frames to videos/big.avi\n"), std::string::npos) << printed;
      ASSERT_TRUE(CL_VideoRecording());
      EXPECT_STREQ(afd.fileName, "videos/big.avi_");
      EXPECT_EQ(afd.numVideoFrames, 0);  // the frame was dropped
      EXPECT_EQ(afd.fileSize, 326);
      ASSERT_TRUE(Close());
      // Grown() changes the counter and not the file, so big.avi no longer matches its own
      // bookkeeping; only the new file, which starts afresh, goes to the checker.
      EXPECT_EQ(AviDump("videos/big.avi_", "--frames 0"), 0);
    }
    if (CL_VideoRecording()) Close();
  }
}

// Each split adds one "_" to the current name. Repeating a name would overwrite an earlier part,
// so every part gets a frame of its own size, 100, 101 and 102 bytes, by which it is recognized at
// the end.
TEST_F(AviTest, SplitsNeverReopenAFileTheyClosed) {
  // 63 characters: longer than a short game path
  const std::string name = "videos/" + std::string(52, 'n') + ".avi";
  ASSERT_EQ(name.size(), 63u);
  ASSERT_TRUE(Open(name));
  std::vector<std::string> names;
  for (int part = 0; part < 3; part++) {
    names.push_back(afd.fileName);
    ASSERT_FALSE(Frame(100 + part, part)) << error;
    if (part < 2) {
      // 200 bytes of room cannot take a chunk of 508, so the 500 byte frame forces the split and
      // is dropped. That leaves each part with exactly one frame.
      Grown(2147483647 - 200);
      ASSERT_FALSE(Frame(500));
      ASSERT_TRUE(CL_VideoRecording()) << printed;
    }
  }
  ASSERT_TRUE(Close());
  EXPECT_EQ(names[1], name + "_");
  EXPECT_EQ(names[2], name + "__");
  for (int part = 0; part < 3; part++) {
    SCOPED_TRACE(names[part]);
    const std::string f = ReadHome(names[part]);
    ASSERT_GT(f.size(), 326u + 8);
    EXPECT_EQ(U32(f, 48), 1u);
    EXPECT_EQ(U32(f, 326 + 4), (uint32_t)(100 + part));  // its own frame survived
    EXPECT_FALSE(Exists(names[part] + ".index.dat"));
  }
  EXPECT_EQ(AviDump(names[2], "--frames 1"), 0);
}

TEST_F(AviTest, ASplitWhoseNameWouldNotFitStopsTheCapture) {
  // the longest name whose index file's path the file system still builds whole
  const size_t room = MAX_OSPATH - 1 - (home.size() + strlen("/main/") + strlen(".index.dat"));
  // Folders of 100 characters keep each part of the path short enough for the file system while
  // the whole path grows to the limit; the last part then fills the name to exactly `room`.
  std::string name = "videos/";
  while (name.size() + 101 < room) name += std::string(100, 'd') + "/";
  name += std::string(room - name.size() - 4, 'v') + ".avi";
  ASSERT_EQ(name.size(), room);
  ASSERT_TRUE(Open(name)) << name;
  ASSERT_FALSE(Frame(10));
  Grown(2147483647 - 100);
  ASSERT_FALSE(Frame(500));
  // The split's name is one character longer, so its index path would no longer fit. The capture
  // has to end with the first file properly closed, not go on under a cut-off name.
  EXPECT_FALSE(CL_VideoRecording());
  EXPECT_NE(printed.find("capture stopped"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Wrote 1:0 frames to " + name + "\n"), std::string::npos) << printed;
  EXPECT_FALSE(Exists(name + "_"));
  // one character more is refused at the start
  EXPECT_FALSE(Open(name + "_"));
  EXPECT_FALSE(Exists(name + "_"));
}

// ---- full disks

TEST_F(AviTest, AFullDiskAtAFrameDropsOnceAndLeavesNoIndex) {
  ASSERT_TRUE(Open("videos/full.avi"));
  ASSERT_FALSE(Frame(100));
  failFile = 0;
  failAfter = 0;  // from now on every write stores nothing, the close's too
  EXPECT_TRUE(Frame(200));
  EXPECT_EQ(error, "Failed to write avi file");
  // The failed frame closes the capture before it raises its error, and that close meets the full
  // disk as well. It may only warn: a second error raised on the way would be a recursive one.
  EXPECT_EQ(printed.find("recursive error"), std::string::npos);
  EXPECT_NE(printed.find("^3WARNING: Failed to write avi file\n"), std::string::npos) << printed;
  EXPECT_FALSE(CL_VideoRecording());
  EXPECT_FALSE(Exists("videos/full.avi.index.dat"));
  // Cleared pointers and handles are what lets a later close, such as the one in the disconnect
  // below, find nothing to free or write.
  EXPECT_EQ(afd.cBuffer, nullptr);
  EXPECT_EQ(afd.eBuffer, nullptr);
  EXPECT_EQ(afd.f, 0);
  EXPECT_EQ(afd.idxF, 0);
  // the disconnect that follows a drop in a running client finds nothing
  // left to write on the full disk
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  Cvar_Set("cl_running", "1");
  bool raised = false;
  printed = Printed([&] { raised = RaisesError([](void *) { CL_Disconnect(brtrue); }, nullptr); });
  Cvar_Set("cl_running", "0");
  EXPECT_FALSE(raised) << com_errorMessage;
  EXPECT_EQ(printed.find("Failed to write avi file"), std::string::npos) << printed;
  // the engine goes on: the next capture works once the disk has room
  failAfter = -1;
  ASSERT_TRUE(Open("videos/after.avi"));
  ASSERT_FALSE(Frame(10));
  ASSERT_TRUE(Close());
  EXPECT_EQ(AviDump("videos/after.avi", "--frames 1"), 0);
}

TEST_F(AviTest, AFullDiskAtTheCloseWarnsAndNeverRaises) {
  // The close writes the index size, then the index entries, then the header again. failAfter lets
  // that many writes through first, so 0, 1 and 2 make each of the three steps fail in turn.
  struct Case {
    const char *what;
    int writesBeforeFull;  // writes of the close that still go through
  } cases[] = {{"index size", 0}, {"index copy", 1}, {"final header", 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Open("videos/close.avi"));
    ASSERT_FALSE(Frame(100));
    failFile = 0;
    failAfter = c.writesBeforeFull;
    // Static because the lambda is passed as a plain function pointer and so cannot capture a
    // local variable.
    static bool closed;
    bool raised = false;
    printed = Printed([&] { raised = RaisesError([](void *) { closed = CL_CloseAVI(); }, nullptr); });
    // The next round's start writes its header through the same hook, so the disk needs room again
    // before it.
    failAfter = -1;
    EXPECT_FALSE(raised);
    EXPECT_FALSE(closed);
    EXPECT_NE(printed.find("^3WARNING: Failed to write avi file\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Wrote"), std::string::npos) << printed;
    EXPECT_FALSE(CL_VideoRecording());
    EXPECT_FALSE(Exists("videos/close.avi.index.dat"));
    EXPECT_EQ(afd.cBuffer, nullptr);
    EXPECT_EQ(afd.eBuffer, nullptr);
  }
}

TEST_F(AviTest, AnIndexThatCannotBeReadBackStillGetsTheFinalHeader) {
  ASSERT_TRUE(Open("videos/noidx.avi"));
  ASSERT_FALSE(Frame(100));
  ASSERT_FALSE(Frame(51));
  // The writer's open handle outlives the unlink, but the name is gone when the close wants to
  // read the entries back. The close must report failure and still write the frame count, leaving
  // 0x10 out of the flags since the file has no index.
  ASSERT_EQ(unlink(Home("videos/noidx.avi.index.dat").c_str()), 0);
  EXPECT_FALSE(Close());
  EXPECT_FALSE(CL_VideoRecording());
  const std::string f = ReadHome("videos/noidx.avi");
  EXPECT_EQ(U32(f, 44), 0x100u);
  EXPECT_EQ(U32(f, 48), 2u);
  std::string out;
  EXPECT_EQ(AviDump("videos/noidx.avi", "--no-index --frames 2", &out), 0) << out;
}

}  // namespace
