// roq_test.cpp: the RoQ decoder on files from the project's writer and on
// hand-made chunks: colours, codebook counts, frames of every code kind and
// size, motion steps, packets, DPCM sound and its slices, the end of a file,
// and damaged files that must be refused, end or play on inside the buffers.
#include "roq_fixture.h"

#include <cmath>

namespace {

using roqt::Chunk;
using roqt::Codes;
using roqt::Info;
using roqt::Rgba;

const Rgba kGrey{129, 128, 129, 255};  // Y = U = V = 128

TEST(RoqColours, YuvExamples) {
  struct {
    int y, u, v;
    Rgba want;
  } cases[] = {
      {128, 128, 128, {129, 128, 129, 255}},
      {255, 128, 128, {255, 255, 255, 255}},
      {128, 0, 255, {255, 81, 0, 255}},
      {0, 128, 128, {1, 0, 1, 255}},
      {0, 0, 0, {0, 139, 0, 255}},
  };
  for (auto &c : cases) EXPECT_EQ(RoqTest::Colour(c.y, c.u, c.v), c.want) << c.y << " " << c.u << " " << c.v;
}

TEST(RoqColours, PlanesWithSubsampledChroma) {
  ROQ_GenYUVTables();
  // 4 x 2 luma, chroma at half width and half height, strides wider than the rows
  const byte y[] = {0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255};
  const byte u[] = {128, 0, 9, 9};
  const byte v[] = {128, 255, 9, 9};
  byte out[4 * 2 * 4 + 4];
  memset(out, 0xEE, sizeof(out));
  Frame_yuv_to_rgb24(y, u, v, 4, 2, 8, 4, 0, 1, 0, 1, out);
  Rgba want[8] = {RoqTest::Colour(0, 128, 128),   RoqTest::Colour(255, 128, 128), RoqTest::Colour(0, 0, 255),
                  RoqTest::Colour(255, 0, 255),   RoqTest::Colour(255, 128, 128), RoqTest::Colour(255, 128, 128),
                  RoqTest::Colour(255, 0, 255),   RoqTest::Colour(255, 0, 255)};
  for (int i = 0; i < 8; i++) {
    Rgba got{out[i * 4], out[i * 4 + 1], out[i * 4 + 2], out[i * 4 + 3]};
    EXPECT_EQ(got, want[i]) << "pixel " << i;
  }
  EXPECT_EQ(out[32], 0xEE) << "wrote past the picture";
  // no rows: nothing written
  memset(out, 0xEE, sizeof(out));
  Frame_yuv_to_rgb24(y, u, v, 4, 0, 8, 4, 0, 1, 0, 1, out);
  EXPECT_EQ(out[0], 0xEE);
}

class RoqDecode : public RoqTest {};

TEST_F(RoqDecode, FileOfTwentyFourBytesEndsOnTheFirstStep) {
  Canned();
  ASSERT_TRUE(Open("tiny24.roq"));
  EXPECT_EQ(H().ROQSize, 24);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(H().status, FMV_EOF);
  EXPECT_EQ(H().numQuads, -1);
  EXPECT_EQ(H().buf, nullptr);
}

TEST_F(RoqDecode, OneCellSolidFrameFillsEveryPixelAtEverySize) {
  struct {
    int w, h, drawX, drawY;
  } cases[] = {
      {256, 256, 256, 256}, {512, 256, 512, 256}, {512, 128, 512, 128}, {512, 512, 512, 512},
      {320, 240, 256, 256},  // not a power of two: drawn through the 256 x 256 reduction
      {256, 240, 256, 256},
  };
  for (auto &c : cases) {
    std::string name = "solid" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".roq";
    Make(name, "--size " + std::to_string(c.w) + "x" + std::to_string(c.h) + " --frames 3");
    ASSERT_TRUE(Open(name)) << name;
    EXPECT_EQ(Run(), 6) << name;  // size, codebook, three frames, the end
    EXPECT_EQ(H().status, FMV_EOF) << name;
    EXPECT_EQ(H().numQuads, 3) << name;
    EXPECT_EQ(H().xsize, (unsigned)c.w);
    EXPECT_EQ(H().ysize, (unsigned)c.h);
    EXPECT_EQ(H().drawX, c.drawX) << name;
    EXPECT_EQ(H().drawY, c.drawY) << name;
    EXPECT_EQ(H().samplesPerLine, c.w * 4);
    ASSERT_EQ(H().buf, cin.linbuf) << name << ": frame 2 lies in buffer 0";
    int wrong = 0;
    for (int b = 0; b < 2; b++)
      for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++)
          if (!(Pixel(cin.linbuf + b * H().screenDelta, x, y) == kGrey)) wrong++;
    EXPECT_EQ(wrong, 0) << name;
    // nothing past the two frame buffers
    int stray = 0;
    for (size_t i = 2 * (size_t)H().screenDelta; i < sizeof(cin.linbuf); i++) stray += cin.linbuf[i] != 0;
    EXPECT_EQ(stray, 0) << name;
  }
}

// Codebook arguments, observed through a frame that shows cells on both
// sides of each count: cells loaded by the second book are white, the
// others keep the first book's near-black.
TEST_F(RoqDecode, CodebookArgumentSetsTheCellCounts) {
  struct {
    int arg, c2, c4;
  } cases[] = {{0x0000, 256, 256}, {0x1000, 16, 0}, {0x0010, 256, 16}, {0x0203, 2, 3}};
  const Rgba dark = Colour(0, 128, 128), white = Colour(255, 128, 128);
  for (auto &c : cases) {
    std::string first, second;
    for (int i = 0; i < 256; i++) first += std::string{0, 0, 0, 0, (char)128, (char)128};
    for (int i = 0; i < 256; i++) first += std::string(4, '\0');
    // exactly the records the argument announces (the 4x4 records follow the
    // 2x2 ones directly), then bytes that would show if read as records
    for (int i = 0; i < c.c2; i++) second += std::string{(char)255, (char)255, (char)255, (char)255, (char)128, (char)128};
    for (int i = 0; i < c.c4; i++) second += std::string(4, '\0');  // every 4x4 cell from 2x2 cell 0
    second += std::string(64, '\x07');
    // 16 x 16: block 0 split into four 4x4 of 2x2 cells (c2 - 1, c2, 0, 0) and
    // 4x4 cells c4 - 1 and c4; block 1 the 8x8 cell c4 - 1; block 2 the 8x8 cell c4.
    Codes f;
    f.Code(3);
    f.Code(3);
    for (int k : {c.c2 - 1, c.c2 & 0xFF, 0, 0}) f.Byte(k);
    f.Code(2);
    f.Byte((c.c4 + 255) & 0xFF);
    f.Code(2);
    f.Byte(c.c4 & 0xFF);
    f.Code(0);
    f.Code(2);
    f.Byte((c.c4 + 255) & 0xFF);
    f.Code(2);
    f.Byte(c.c4 & 0xFF);
    f.Code(0);
    std::string file = roqt::FileHeader() + Info(16, 16) + Chunk(ROQ_CODEBOOK, first, 0) +
                       Chunk(ROQ_CODEBOOK, second, c.arg) + Chunk(ROQ_QUAD_VQ, f.Data()) + Chunk(ROQ_QUAD_JPEG, "");
    Put("book.roq", file);
    ASSERT_TRUE(Open("book.roq"));
    RunToFrame(1);
    ASSERT_EQ(H().numQuads, 1);
    auto at = [&](int x, int y) { return Pixel(cin.linbuf, x, y); };
    std::string what = "argument " + std::to_string(c.arg);
    EXPECT_EQ(at(0, 0), c.c2 >= 1 ? white : dark) << what << ": 2x2 cell c2-1";
    EXPECT_EQ(at(2, 0), c.c2 < 256 ? dark : white) << what << ": 2x2 cell c2";
    // 4x4 cells are built from 2x2 cell 0, white once the second book loaded it
    Rgba loaded4 = white;
    EXPECT_EQ(at(4, 0), c.c4 >= 1 ? loaded4 : dark) << what << ": 4x4 cell c4-1";
    EXPECT_EQ(at(0, 4), c.c4 < 256 ? dark : loaded4) << what << ": 4x4 cell c4";
    EXPECT_EQ(at(8, 0), c.c4 >= 1 ? loaded4 : dark) << what << ": 8x8 cell c4-1";
    EXPECT_EQ(at(0, 8), c.c4 < 256 ? dark : loaded4) << what << ": 8x8 cell c4";
  }
}

// The writer's frames of every code kind, checked pixel by pixel against
// the pattern they encode.
TEST_F(RoqDecode, FramesOfEachCodeKindShowTheirPattern) {
  const Rgba lo = Colour(16, 128, 128), hi = Colour(235, 128, 128);
  const Rgba pal[4] = {Colour(235, 128, 128), Colour(81, 90, 240), Colour(145, 54, 34), Colour(41, 240, 110)};
  struct {
    const char *args;
    Rgba (*want)(int x, int y, const Rgba &lo, const Rgba &hi, const Rgba *pal);
  } cases[] = {
      {"--video checker", [](int x, int y, const Rgba &lo, const Rgba &hi, const Rgba *) {
         return ((x / 8 + y / 8) & 1) ? hi : lo;
       }},
      {"--video sub4", [](int x, int y, const Rgba &, const Rgba &, const Rgba *pal) {
         return pal[((y / 4) & 1) * 2 + ((x / 4) & 1)];
       }},
      {"--video sub2", [](int x, int y, const Rgba &, const Rgba &, const Rgba *pal) {
         return pal[((y / 2) & 1) * 2 + ((x / 2) & 1)];
       }},
      {"--video checker --size 320x240", [](int x, int y, const Rgba &lo, const Rgba &hi, const Rgba *) {
         return ((x / 8 + y / 8) & 1) ? hi : lo;
       }},
  };
  for (auto &c : cases) {
    Make("kind.roq", std::string(c.args) + " --frames 2");
    ASSERT_TRUE(Open("kind.roq"));
    RunToFrame(1);
    ASSERT_EQ(H().numQuads, 1) << c.args;
    int wrong = 0;
    for (int y = 0; y < (int)H().ysize; y++)
      for (int x = 0; x < (int)H().xsize; x++)
        if (!(Pixel(cin.linbuf, x, y) == c.want(x, y, lo, hi, pal))) wrong++;
    EXPECT_EQ(wrong, 0) << c.args;
  }
}

// A motion byte of 0x88 moves a block by the chunk's means; frames four
// times as wide as high move in steps of two pixels and two rows.
TEST_F(RoqDecode, MotionCopiesFromThePreviousFrameByTheMeans) {
  struct {
    int w, h, dx, dy, step;
  } cases[] = {
      {512, 256, 1, 0, 1}, {512, 256, 0, 1, 1}, {512, 256, 3, -2, 1}, {512, 128, 1, 0, 2}, {512, 128, -3, 2, 2},
      {256, 256, 5, 5, 1},
  };
  for (auto &c : cases) {
    std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " means " + std::to_string(c.dx) + "," +
                       std::to_string(c.dy);
    Make("move.roq", "--video motion --frames 2 --size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                         " --motion=" + std::to_string(c.dx) + "," + std::to_string(c.dy));
    ASSERT_TRUE(Open("move.roq"));
    RunToFrame(2);
    ASSERT_EQ(H().numQuads, 2) << what;
    ASSERT_EQ(H().buf, cin.linbuf + H().screenDelta) << what;
    int wrong = 0;
    for (int y = 24; y < c.h - 24; y++)
      for (int x = 24; x < c.w - 24; x++)
        if (!(Pixel(H().buf, x, y) == Pixel(cin.linbuf, x - c.dx * c.step, y - c.dy * c.step))) wrong++;
    EXPECT_EQ(wrong, 0) << what;
    // and the copy really moved: frame 1 differs from frame 0 somewhere inside
    EXPECT_NE(memcmp(H().buf, cin.linbuf, H().screenDelta), 0) << what;
  }
}

TEST_F(RoqDecode, PacketDecodesItsChunksInOneStep) {
  std::string book = std::string{(char)128, (char)128, (char)128, (char)128, (char)128, (char)128} + std::string(4, '\0');
  Codes solid, skip;
  for (int i = 0; i < 4; i++) {
    solid.Code(2);
    solid.Byte(0);
    skip.Code(0);
  }
  std::string inner = Chunk(ROQ_SOUND_STEREO, std::string(20, '\x01')) + Chunk(ROQ_QUAD_VQ, solid.Data()) +
                      Chunk(ROQ_QUAD_JPEG, "abcd");
  std::string file = roqt::FileHeader() + Info(16, 16) + Chunk(ROQ_CODEBOOK, book, 0x0101) +
                     Chunk(ROQ_PACKET, inner, 3) + Chunk(ROQ_QUAD_VQ, skip.Data()) + Chunk(ROQ_QUAD_JPEG, "");
  Put("packet.roq", file);
  ASSERT_TRUE(Open("packet.roq"));
  Run(2);  // size, codebook
  ASSERT_EQ(H().numQuads, 0);
  RoQInterrupt();
  EXPECT_EQ(H().numQuads, 1) << "the packet's frame";
  EXPECT_EQ(roqt::rawCalls.size(), 1u) << "the packet's sound";
  EXPECT_EQ(H().roq_id, (unsigned)ROQ_QUAD_VQ) << "the chunk after the packet is next";
  EXPECT_EQ(H().status, FMV_PLAY);
  RoQInterrupt();
  EXPECT_EQ(H().numQuads, 2);
  EXPECT_EQ(Pixel(H().buf, 15, 15), kGrey);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(H().status, FMV_EOF);
}

TEST_F(RoqDecode, WriterPacketsPlayLikeLooseChunks) {
  Make("loose.roq", "--sound stereo --frames 6");
  Make("packed.roq", "--sound stereo --frames 6 --packet");
  ASSERT_TRUE(Open("loose.roq"));
  Run();
  size_t looseCalls = roqt::rawCalls.size();
  std::vector<byte> looseFrame(H().buf, H().buf + H().screenDelta);
  EXPECT_EQ(H().numQuads, 6);
  roqt::rawCalls.clear();
  ASSERT_TRUE(Open("packed.roq"));
  Run();
  EXPECT_EQ(H().status, FMV_EOF);
  EXPECT_EQ(H().numQuads, 6);
  EXPECT_EQ(roqt::rawCalls.size(), looseCalls);
  EXPECT_EQ(memcmp(looseFrame.data(), H().buf, looseFrame.size()), 0);
}

// Sign changes of one channel: a 440 Hz tone over n frames has about
// 2 * 440 * n / 22050.
int Crossings(const std::vector<short> &frames, int channel) {
  int n = 0;
  for (size_t i = 2 + channel; i < frames.size(); i += 2) n += (frames[i - 2] < 0) != (frames[i] < 0);
  return n;
}

TEST_F(RoqDecode, SoundChunksQueueStereoFramesOfTheTone) {
  struct {
    const char *args;
    int frames;  // per chunk
    bool equalChannels;
  } cases[] = {
      {"--sound stereo --sound-bytes 2940 --frames 2", 1470, false},
      {"--sound mono --sound-bytes 1470 --frames 2", 1470, true},
      {"--sound mono --frames 2", 735, true},
  };
  for (auto &c : cases) {
    roqt::rawCalls.clear();
    Make("tone.roq", c.args);
    ASSERT_TRUE(Open("tone.roq"));
    Run();
    ASSERT_EQ(roqt::rawCalls.size(), 2u) << c.args;
    std::vector<short> all;
    for (auto &r : roqt::rawCalls) {
      EXPECT_EQ(r.samples, c.frames) << c.args;
      EXPECT_EQ(r.stream, 0);
      EXPECT_EQ(r.rate, 22050);
      EXPECT_EQ(r.width, 2);
      EXPECT_EQ(r.channels, 2);
      EXPECT_EQ(r.volume, 1.0f);
      EXPECT_EQ(r.entity, -1) << "an unplaced stream";
      all.insert(all.end(), r.data.begin(), r.data.end());
    }
    int want = 2 * 440 * 2 * c.frames / 22050;
    EXPECT_NEAR(Crossings(all, 0), want, 3) << c.args;
    if (c.equalChannels) {
      int differ = 0;
      for (size_t i = 0; i + 1 < all.size(); i += 2) differ += all[i] != all[i + 1];
      EXPECT_EQ(differ, 0) << c.args;
    } else {
      EXPECT_NEAR(Crossings(all, 1), 2 * want, 5) << c.args << ": the right channel is an octave up";
    }
    int peak = 0;
    for (short s : all) peak = std::max(peak, std::abs((int)s));
    EXPECT_NEAR(peak, 12000, 600) << c.args;
  }
}

TEST_F(RoqDecode, SilentHandleQueuesNoSound) {
  Make("tone.roq", "--sound stereo --frames 3");
  ASSERT_TRUE(Open("tone.roq", CIN_SILENT));
  Run();
  EXPECT_EQ(H().numQuads, 3);
  EXPECT_TRUE(roqt::rawCalls.empty());
}

TEST_F(RoqDecode, FirstStereoChunkBeforeAnyFrameRestartsTheRawStream) {
  struct {
    int id;
    bool resync;
  } cases[] = {{ROQ_SOUND_STEREO, true}, {ROQ_SOUND_MONO, false}};
  for (auto &c : cases) {
    std::string file = roqt::FileHeader() + Chunk(ROQ_QUAD_JPEG, std::string(8, '\0')) +
                       Chunk(c.id, std::string(8, '\0')) + Info(16, 16) + Chunk(c.id, std::string(8, '\0')) +
                       Chunk(ROQ_QUAD_JPEG, "");
    Put("early.roq", file);
    ASSERT_TRUE(Open("early.roq"));
    s_soundtime = 500;
    s_rawend = 9000;
    RoQInterrupt();  // the leading chunk
    RoQInterrupt();  // sound before the size chunk
    EXPECT_EQ(s_rawend, c.resync ? 500 : 9000) << c.id;
    RoQInterrupt();  // size
    s_rawend = 9000;
    RoQInterrupt();  // sound after it: no resynchronisation
    EXPECT_EQ(s_rawend, 9000) << c.id;
    EXPECT_EQ(roqt::rawCalls.size(), 2u);
    roqt::rawCalls.clear();
  }
}

TEST_F(RoqDecode, TheRawStreamStartsPastWhatTheMixerMayHavePainted) {
  // (play position, painted time, start): an update paints up to s_mixahead
  // (0.2 s, 4410 frames at 22050 Hz) ahead, and s_paintedtime may hold less
  // (an update that found the clock unmoved) or, after a clock reset, more
  struct {
    int soundtime, painted, start;
  } cases[] = {{1000, 2102, 5410}, {1000, 5410, 5410}, {1000, 9000, 9000}, {40000, 0, 44410}};
  cvar_t mixahead{};
  mixahead.value = 0.2f;
  cvar_t *const savedMixahead = s_mixahead;
  const int savedSpeed = dma.speed;
  s_mixahead = &mixahead;
  dma.speed = 22050;
  for (auto &c : cases) {
    for (auto &f : s_rawsamples) f.left = f.right = 12345;
    s_soundtime = c.soundtime;
    s_paintedtime = c.painted;
    s_rawend = 0;
    CIN_StartRawStream();
    EXPECT_EQ(s_rawend, c.start) << c.soundtime << " " << c.painted;
    // what lies between the play position and the start is silence, the rest of the ring untouched
    for (int t = c.soundtime; t < c.start; t++)
      ASSERT_EQ(s_rawsamples[t & (MAX_RAW_SAMPLES - 1)].left, 0) << t;
    EXPECT_EQ(s_rawsamples[c.start & (MAX_RAW_SAMPLES - 1)].right, 12345);
    EXPECT_EQ(s_rawsamples[(c.soundtime - 1) & (MAX_RAW_SAMPLES - 1)].right, 12345);
  }
  s_mixahead = savedMixahead;
  dma.speed = savedSpeed;
  s_soundtime = s_paintedtime = s_rawend = 0;
}

TEST_F(RoqDecode, EndOfFileEndsHoldsOrRestarts) {
  Make("five.roq", "--frames 5");
  struct {
    int flags;
    e_status status;
  } cases[] = {{0, FMV_EOF}, {CIN_HOLDATEND, FMV_IDLE}, {CIN_LOOPING, FMV_LOOPED}};
  for (auto &c : cases) {
    ASSERT_TRUE(Open("five.roq", c.flags));
    int guard = 0;
    while (H().status == FMV_PLAY && guard++ < 100) RoQInterrupt();
    EXPECT_EQ(H().status, c.status) << c.flags;
    if (c.status == FMV_IDLE) {
      EXPECT_EQ(H().numQuads, 5);
      EXPECT_EQ(H().buf, cin.linbuf) << "the last frame stays";
      EXPECT_EQ(Pixel(H().buf, 100, 100), kGrey);
    }
    if (c.status == FMV_LOOPED) {
      EXPECT_EQ(H().numQuads, -1) << "the restart rereads the header";
      EXPECT_EQ(H().RoQPlayed, 24);
      EXPECT_EQ(H().roq_id, (unsigned)ROQ_QUAD_INFO);
      H().status = FMV_PLAY;
      RunToFrame(2);
      EXPECT_EQ(H().numQuads, 2) << "plays again from the start";
    }
  }
}

TEST_F(RoqDecode, StepsAndFrameCountFollowTheChunks) {
  // a sound chunk takes a step of its own; a frame advances the count; the
  // unknown id ends the handle at once
  Make("steps.roq", "--sound mono --frames 4 --extra jpeg");
  ASSERT_TRUE(Open("steps.roq"));
  std::vector<int> counts;
  while (H().status == FMV_PLAY && counts.size() < 50) {
    RoQInterrupt();
    counts.push_back(H().numQuads);
  }
  std::vector<int> want = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  EXPECT_EQ(counts, want);
  Make("unknown.roq", "--frames 4 --extra unknown");
  ASSERT_TRUE(Open("unknown.roq", CIN_LOOPING));
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(H().status, FMV_EOF);
  EXPECT_EQ(H().numQuads, 0);
}

// Damaged files: each is refused at the header, ends, or plays on, and no
// case writes outside the frame buffers.
TEST_F(RoqDecode, DamagedFilesStayInsideTheirBuffers) {
  enum Outcome { kRefused, kEnds, kPlays };
  struct {
    const char *corrupt;
    Outcome outcome;
    const char *message;  // developer message, "" for none expected
    int frames;           // frames decoded when it plays
    bool grey;            // every pixel keeps the solid colour: skipped blocks keep their content
  } cases[] = {
      {"first-size-huge", kRefused, "roq_size>65536||roq_id==0x1084\n", 0, false},
      {"chunk-size-huge", kEnds, "roq_size>65536||roq_id==0x1084\n", 0, false},
      {"signature-chunk", kEnds, "roq_size>65536||roq_id==0x1084\n", 0, false},
      {"unknown-id", kEnds, "", 0, false},
      {"packet-overrun", kEnds, "RoQ: chunk past the end of its packet\n", 0, false},
      {"packet-inner-size", kEnds, "RoQ: chunk past the end of its packet\n", 0, false},
      {"packet-count-huge", kEnds, "RoQ: chunk past the end of its packet\n", 0, false},
      {"size-zero", kEnds, "RoQ: unplayable frame size 0 x 0\n", 0, false},
      {"size-zero-height", kEnds, "RoQ: unplayable frame size 256 x 0\n", 0, false},
      {"size-huge", kEnds, "RoQ: unplayable frame size 1024 x 1024\n", 0, false},
      {"frame-before-size", kPlays, "", 3, true},
      {"odd-size", kPlays, "", 3, false},
      {"odd-size-large", kPlays, "", 3, false},
      {"motion-outside", kPlays, "", 3, true},
      {"short-frame", kPlays, "", 3, false},
      {"short-codebook", kPlays, "", 3, false},
      {"payload-65536", kPlays, "", 3, true},
      {"sound-large", kPlays, "", 3, true},
  };
  for (auto &c : cases) {
    std::string name = std::string(c.corrupt) + ".roq";
    Make(name, std::string("--frames 3 --corrupt ") + c.corrupt);
    std::string printed;
    bool opened = Open(name, 0, &printed);
    if (c.outcome == kRefused) {
      EXPECT_FALSE(opened) << c.corrupt;
      EXPECT_EQ(printed, c.message) << c.corrupt;
      continue;
    }
    ASSERT_TRUE(opened) << c.corrupt;
    Run(1000, &printed);
    EXPECT_EQ(H().status, FMV_EOF) << c.corrupt;
    if (*c.message) {
      EXPECT_NE(printed.find(c.message), std::string::npos) << c.corrupt << ": " << printed;
    }
    if (c.outcome == kPlays) {
      EXPECT_EQ(H().numQuads, c.frames) << c.corrupt;
    }
    if (c.grey) {
      int wrong = 0;
      for (int i = 0; i < 2 * H().screenDelta; i += 4) wrong += !(Pixel(cin.linbuf + i, 0, 0) == kGrey);
      EXPECT_EQ(wrong, 0) << c.corrupt;
    }
    if (H().screenDelta > 0) {
      int stray = 0;
      for (size_t i = 2 * (size_t)H().screenDelta; i < sizeof(cin.linbuf); i++) stray += cin.linbuf[i] != 0;
      EXPECT_EQ(stray, 0) << c.corrupt << ": written past the frame buffers";
    }
  }
}

TEST_F(RoqDecode, BrokenFilesEndEvenWhenLooping) {
  for (const char *corrupt : {"size-zero", "size-huge", "packet-overrun"}) {
    std::string name = std::string(corrupt) + ".roq";
    Make(name, std::string("--frames 3 --corrupt ") + corrupt);
    ASSERT_TRUE(Open(name, CIN_LOOPING));
    EXPECT_LT(Run(1000), 1000) << corrupt;
    EXPECT_EQ(H().status, FMV_EOF) << corrupt;
    EXPECT_FALSE(H().looping) << corrupt;
  }
  // a restart that finds a refused first chunk ends the same way
  Make("ok.roq", "--frames 2");
  ASSERT_TRUE(Open("ok.roq", CIN_LOOPING));
  Make("ok.roq", "--frames 2 --corrupt first-size-huge");
  testing::internal::CaptureStdout();
  RoQReset();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "roq_size>65536||roq_id==0x1084\n");
  EXPECT_EQ(H().status, FMV_EOF);
  EXPECT_FALSE(H().looping);
}

TEST_F(RoqDecode, LongSoundChunksPlayInSlices) {
  struct {
    const char *corrupt;
    std::vector<int> slices;
  } cases[] = {
      // mono 20000 bytes, stereo 40000 bytes
      {"sound-large", {16384, 3616, 16384, 3616}},
      // stereo 65536 bytes: a payload that fills the chunk buffer
      {"payload-65536", {16384, 16384}},
  };
  for (auto &c : cases) {
    roqt::rawCalls.clear();
    Make("long.roq", std::string("--frames 2 --corrupt ") + c.corrupt);
    ASSERT_TRUE(Open("long.roq"));
    Run();
    EXPECT_EQ(H().numQuads, 2) << c.corrupt;
    std::vector<int> got;
    for (auto &r : roqt::rawCalls) got.push_back(r.samples);
    EXPECT_EQ(got, c.slices) << c.corrupt;
    // the predictor carries over a slice boundary: the tone goes on smoothly
    for (size_t i = 0; i + 1 < roqt::rawCalls.size(); i += 2) {
      const auto &a = roqt::rawCalls[i], &b = roqt::rawCalls[i + 1];
      int jump = std::abs(a.data[a.data.size() - 2] - b.data[0]);
      EXPECT_LT(jump, 3000) << c.corrupt << " slice " << i;
    }
  }
}

}  // namespace

namespace {

// The RoQ clock is the client's scaled clock scaled once more: at timescale
// 0.5 it runs at a quarter of the system clock.
TEST_F(RoqDecode, HeaderStartsTheClockAtTimescaleSquared) {
  cvar_t *saved = com_timescale;
  com_timescale = Cvar_Get("timescale", "1", 0);
  Cvar_Set("timescale", "0.5");
  Make("clock.roq", "--frames 2");
  Sys_Milliseconds();  // the clock counts from its first reading
  usleep(100 * 1000);
  int before = Sys_Milliseconds();
  ASSERT_GE(before, 100);
  ASSERT_TRUE(Open("clock.roq"));
  int after = Sys_Milliseconds();
  EXPECT_GE((int)H().startTime, (int)(before * 0.25f) - 1);
  EXPECT_LE((int)H().startTime, (int)(after * 0.25f) + 1);
  EXPECT_EQ(H().lastTime, H().startTime);
  com_timescale = saved;
}

}  // namespace
