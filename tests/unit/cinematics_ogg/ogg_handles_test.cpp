// ogg_handles_test.cpp: Ogg/Theora cinematics over real files written by
// tools/mkogm (and damaged by tools/ogmdamage.py): the refusals of a set-up
// with their codes and messages, the decoder's clock and late frames, the
// sound it queues, and the playback handles' side: what a start sets, the
// time each run hands the decoder, how the picture's size reaches the
// handle, holding, looping and ending, and a second Ogg start taking the
// one decoder over.
#include "../cinematics/handles_fixture.h"
#include "client/cin_ogm.h"
#include "client/snd_local.h"

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct QueuedSound {
  int stream, samples, rate, width, channels, entity;
  float volume;
  std::vector<short> data;
};
std::vector<QueuedSound> g_queuedSound;

void RecordRaw(int stream, int samples, int rate, int width, int channels, const byte *data, float volume,
               int entity) {
  QueuedSound q{stream, samples, rate, width, channels, entity, volume, {}};
  const short *s = (const short *)data;
  q.data.assign(s, s + samples * channels);
  g_queuedSound.push_back(q);
}

class OggTest : public cinfix::CinematicTest {
 protected:
  void SetUp() override {
    CinematicTest::SetUp();
    Cvar_Set("developer", "0");
    g_queuedSound.clear();
    si.RawSamples = RecordRaw;
  }
  void TearDown() override {
    Printed([] { Cin_OGM_Shutdown(); });
    si.RawSamples = nullptr;
    CinematicTest::TearDown();
  }

  // video/<name> from the fixture writer with its options.
  void Ogm(const std::string &name, const std::string &options) {
    const std::string out = base + "/main/video/" + name;
    MakeDirs(base + "/main/video");
    const std::string cmd = "'" BR_TEST_BINARY_DIR "/tools/mkogm' '" + out + "' " + options;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  // video/<name> as video/<from> damaged by the post-processor's options.
  void Damaged(const std::string &name, const std::string &from, const std::string &options) {
    const std::string dir = base + "/main/video/";
    const std::string cmd = "python3 '" BR_TEST_SOURCE_DIR "/tools/ogmdamage.py' '" + dir + from + "' '" + dir +
                            name + "' " + options;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  int Init(const char *path) {
    int r = 0;
    printed = Printed([&] { r = Cin_OGM_Init(path); });
    return r;
  }
  int Run(int time) {
    int r = 0;
    printed = Printed([&] { r = Cin_OGM_Run(time); });
    return r;
  }
  // The frame of a --ramp video the picture shows (grey of 20 + 10 n).
  static int RampFrame(const byte *picture) {
    if (!picture) return -1;
    return (int)lround((picture[0] - 20) / 10.0);
  }
  static int Shown() { return RampFrame(Cin_OGM_GetOutput(nullptr, nullptr)); }
};

// ---- setting up

TEST_F(OggTest, ASetUpRefusesWhatItCannotPlayWithItsCodeAndMessage) {
  Ogm("good.ogm", "");
  Ogm("nosound.ogm", "--channels 0");
  Ogm("novideo.ogm", "--no-theora");
  Ogm("wide.ogm", "--size 320x240");
  Ogm("tall.ogm", "--size 256x240");
  Damaged("badvorbis.ogm", "good.ogm", "--vorbis-version 1");
  Damaged("cut.ogm", "good.ogm", "--keep-pages 2");
  Damaged("huge.ogm", "good.ogm", "--theora-mb 512,4");
  Damaged("norate.ogm", "good.ogm", "--theora-fps-num 0");
  Damaged("noratedenominator.ogm", "good.ogm", "--theora-fps-den 0");
  Damaged("hugenorate.ogm", "good.ogm", "--theora-mb 512,4 --theora-fps-num 0");
  Damaged("fastrate.ogm", "good.ogm", "--theora-fps-num 4294967295");
  struct Case {
    const char *file;
    int code;
    const char *message;
    // a file with one stream is searched to its end: the later header pages
    // of that stream name its codec again
    const char *preceding = "";
  } cases[] = {
      {"missing.ogm", -1, "^3WARNING: Can't open OGM file for reading (video/missing.ogm)\n"},
      {"nosound.ogm", -2, "^3WARNING: Didn't find a Vorbis audio stream in video/nosound.ogm\n",
       "^3WARNING: more than one video stream in OGM file(video/nosound.ogm). We will stay at the first one\n"},
      {"novideo.ogm", -3, "^3WARNING: Haven't found a video stream in OGM file (video/novideo.ogm)\n",
       "^3WARNING: more than one audio stream in OGM file(video/novideo.ogm). We will stay at the first one\n"},
      {"wide.ogm", -5, "^3WARNING: Video width of the OGM file isn't a power of 2 (video/wide.ogm)\n"},
      {"tall.ogm", -6, "^3WARNING: Video height of the OGM file isn't a power of 2 (video/tall.ogm)\n"},
      {"badvorbis.ogm", -9, "^3WARNING: This Ogg bitstream does not contain Vorbis audio data (video/badvorbis.ogm)\n"},
      {"cut.ogm", -10, "^3WARNING: Couldn't find all Vorbis headers before end of OGM file (video/cut.ogm)\n"},
      {"huge.ogm", -4, "^3WARNING: Video size of the OGM file is too large (video/huge.ogm)\n"},
      {"norate.ogm", -7, "^3WARNING: Invalid frame rate in OGM file (video/norate.ogm)\n"},
      {"noratedenominator.ogm", -7, "^3WARNING: Invalid frame rate in OGM file (video/noratedenominator.ogm)\n"},
      // the size is tested before the rate
      {"hugenorate.ogm", -4, "^3WARNING: Video size of the OGM file is too large (video/hugenorate.ogm)\n"},
      {"fastrate.ogm", -7, "^3WARNING: Invalid frame rate in OGM file (video/fastrate.ogm)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string("video/") + c.file;
    EXPECT_EQ(Init(path.c_str()), c.code);
    EXPECT_EQ(printed, std::string(c.preceding) + c.message);
    Cin_OGM_Shutdown();
    EXPECT_EQ(OpenFiles(), 0);

    // the start reports the failure and gives the handle and file back
    EXPECT_EQ(Play(c.file, 0), -1);
    EXPECT_EQ(printed, std::string(c.preceding) + c.message + "failed to start OGM playback (" + c.file + ")\n");
    EXPECT_EQ(OpenHandles(), 0);
    EXPECT_EQ(OpenFiles(), 0);
    EXPECT_EQ(currentHandle, -1);
    EXPECT_EQ(Cin_OGM_GetOutput(nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(Init("video/good.ogm"), 0);
}

TEST_F(OggTest, TheStreamsAreFoundInAnyOrderAndASecondSoundStreamIsLeftAlone) {
  Ogm("theorafirst.ogm", "--theora-first --ramp --frames 8");
  Ogm("twosounds.ogm", "--two-vorbis --ramp --frames 8");
  struct Case {
    const char *file;
    const char *warning;
  } cases[] = {
      {"video/theorafirst.ogm", ""},
      {"video/twosounds.ogm",
       "^3WARNING: more than one audio stream in OGM file(video/twosounds.ogm). We will stay at the first one\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Init(c.file), 0);
    EXPECT_EQ(printed, c.warning);
    EXPECT_EQ(Run(100), 0);
    EXPECT_EQ(Shown(), 4);  // the first frame not due within 20 ms of 100
    ASSERT_FALSE(g_queuedSound.empty());
    // the first stream's tone (440 Hz) crosses zero about twice as often as the second's
    int crossings = 0;
    size_t frames = 0;
    for (const QueuedSound &q : g_queuedSound) {
      for (int i = 1; i < q.samples; i++) crossings += (q.data[2 * i] >= 0) != (q.data[2 * i - 2] >= 0);
      frames += q.samples;
    }
    EXPECT_NEAR(crossings * 22050.0 / frames / 2, 440, 40);
    Cin_OGM_Shutdown();
    g_queuedSound.clear();
  }
}

// ---- playing

TEST_F(OggTest, LateFramesAreSkippedAndAPictureDueSoonCountsAsCurrent) {
  Ogm("ramp.ogm", "--ramp --frames 20 --fps 25");
  ASSERT_EQ(Init("video/ramp.ogm"), 0);
  struct Step {
    int time, result, frame;
  } steps[] = {
      {350, 0, 10},  // frames 1-7 are late at 350 ms; the run stops at frame 10, due at 400 ms
      {379, 0, 10},  // 379 + 20 is below 400: nothing decoded
      {380, 0, 11},  // from here frame 10 is no longer ahead
      {600, 0, 16},
      {2000, 1, 16},  // frames 17-19 are late: decoded, never shown; then the end
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.time);
    EXPECT_EQ(Run(s.time), s.result);
    EXPECT_EQ(Shown(), s.frame);
  }
  int w = 0, h = 0;
  Cin_OGM_GetOutput(&w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
}

TEST_F(OggTest, SoundIsQueuedFromTheSecondFrameOnHalfASecondAhead) {
  struct Case {
    const char *options;
    bool mirrored;  // the writer's right channel is the left one negated
  } cases[] = {{"--channels 1 --frames 25", false}, {"--channels 2 --frames 25", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Ogm("tone.ogm", c.options);
    ASSERT_EQ(Init("video/tone.ogm"), 0);
    EXPECT_EQ(Run(0), 0);
    EXPECT_TRUE(g_queuedSound.empty());  // only frames 0 and 1 so far
    EXPECT_EQ(Run(60), 0);
    ASSERT_FALSE(g_queuedSound.empty());
    long frames = 0;
    int equal = 0, opposite = 0;
    for (const QueuedSound &q : g_queuedSound) {
      EXPECT_EQ(std::vector<int>({q.stream, q.rate, q.width, q.channels, q.entity}),
                std::vector<int>({0, 22050, 2, 2, -1}));
      EXPECT_EQ(q.volume, 1.0f);
      EXPECT_GE(q.samples, 1);
      EXPECT_LE(q.samples, 1024);
      for (int i = 0; i < q.samples; i++) {
        const short l = q.data[2 * i], r = q.data[2 * i + 1];
        equal += l == r;
        opposite += std::abs(l + r) < 2000 && std::abs(l) > 4000;
      }
      frames += q.samples;
    }
    // wanted while no more than 60 + 399 ms ahead, decoded no further than
    // 60 + 499 ms and one hand-over
    EXPECT_GT(frames, 22050 * 459 / 1000);
    EXPECT_LE(frames, 22050 * 559 / 1000 + 1024);
    if (c.mirrored) {
      EXPECT_GT(opposite, frames / 4);
    } else {
      EXPECT_EQ(equal, frames);
    }
    Cin_OGM_Shutdown();
    g_queuedSound.clear();
  }
}

TEST_F(OggTest, ColourBarsAndSolidColoursComeOutInTheirColours) {
  Ogm("bars.ogm", "--size 256x128 --bars --frames 3");
  Ogm("solid.ogm", "--solid 128,128,128 --frames 3");
  ASSERT_EQ(Init("video/bars.ogm"), 0);
  ASSERT_EQ(Run(0), 0);
  int w = 0, h = 0;
  const byte *p = Cin_OGM_GetOutput(&w, &h);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 128);
  // the middle of each bar: white, yellow, cyan, green, magenta, red, blue, black
  const int rgb[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  for (int bar = 0; bar < 8; bar++) {
    SCOPED_TRACE(bar);
    const byte *px = p + ((64 * 256) + bar * 32 + 16) * 4;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(px[k], rgb[bar][k], 24);
    EXPECT_EQ(px[3], 255);
  }
  Cin_OGM_Shutdown();
  ASSERT_EQ(Init("video/solid.ogm"), 0);
  ASSERT_EQ(Run(0), 0);
  p = Cin_OGM_GetOutput(nullptr, nullptr);
  for (int i = 0; i < 64 * 64; i += 97)
    EXPECT_EQ(std::vector<int>({p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]}),
              std::vector<int>({129, 128, 129, 255}));
}

// ---- the handles

TEST_F(OggTest, AStartSetsTheHandleUpWithoutAFileOfItsOwn) {
  Ogm("intro.ogm", "--ramp --frames 4");
  Ogm("end.OGM", "--frames 2");
  cinTable[0].startTime = 1234;
  const int h = Play("intro.ogm", CIN_LOOPING | CIN_SILENT, 1, 2, 3, 4);
  ASSERT_EQ(h, 0);
  const cin_cache &c = cinTable[h];
  EXPECT_EQ(c.fileType, FT_OGM);
  EXPECT_EQ(c.status, FMV_PLAY);
  EXPECT_EQ(c.startTime, 0u);
  EXPECT_EQ(c.iFile, 0);
  EXPECT_EQ(std::vector<int>({c.xpos, c.ypos, c.width, c.height, c.looping, c.holdAtEnd, c.silent, c.dirty}),
            std::vector<int>({1, 2, 3, 4, 1, 0, 1, 1}));
  EXPECT_EQ(cls.state, CA_DISCONNECTED);
  EXPECT_EQ(OpenFiles(), 1);  // the decoder's

  EXPECT_EQ(Play("video/end.OGM", CIN_ALTERGAMESTATE), 1);
  EXPECT_EQ(cls.state, CA_CINEMATIC);
  cls.state = CA_DISCONNECTED;
}

TEST_F(OggTest, TheDecoderGetsTheTimeSinceTheFirstPictureScaledOnce) {
  Ogm("intro.ogm", "--ramp --frames 20");
  Cvar_Set("timescale", "4");
  const int h = Play("intro.ogm", 0);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY);
  EXPECT_EQ(RampFrame(cinTable[h].buf), 1);  // time 0 shows frame 1: frame 0 is always taken first
  EXPECT_NEAR((double)cinTable[h].startTime, CL_ScaledMilliseconds(), 8);
  usleep(50 * 1000);  // 200 ms at timescale 4
  EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY);
  const int frame = RampFrame(cinTable[h].buf);
  EXPECT_GE(frame, 6);   // due at 200 ms or later
  EXPECT_LE(frame, 12);  // not scaled twice (800 ms)
}

TEST_F(OggTest, ThePicturesSizeReachesTheHandle) {
  struct Case {
    const char *options;
    int w, h;
  } cases[] = {{"--size 64x64", 64, 64}, {"--size 256x128", 256, 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Ogm("sized.ogm", c.options);
    const int h = Play("sized.ogm", 0);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY);
    int w = 0, hh = 0;
    EXPECT_EQ(cinTable[h].buf, Cin_OGM_GetOutput(&w, &hh));
    EXPECT_EQ(std::vector<int>({cinTable[h].CIN_WIDTH, cinTable[h].CIN_HEIGHT, cinTable[h].drawX, cinTable[h].drawY,
                                cinTable[h].dirty}),
              std::vector<int>({c.w, c.h, c.w, c.h, 1}));
    CIN_DrawCinematic(h);
    ASSERT_EQ(cinfix::drawn.size(), 1u);
    EXPECT_EQ(cinfix::drawn[0].cols, c.w);
    EXPECT_EQ(cinfix::drawn[0].rows, c.h);
    cinfix::drawn.clear();
    Printed([&] { CIN_StopCinematic(h); });
  }
}

TEST_F(OggTest, TheEndHoldsLoopsOrEndsTheHandle) {
  Ogm("intro.ogm", "--ramp --frames 5");
  struct Case {
    int bits;
    e_status result;
    bool named, hasPicture;
  } cases[] = {
      {CIN_HOLDATEND, FMV_IDLE, true, true},
      {CIN_LOOPING, FMV_PLAY, true, false},
      {0, FMV_IDLE, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    const int h = Play("intro.ogm", c.bits);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY);
    cinTable[h].startTime -= 5000;  // far past the end of the 200 ms video
    EXPECT_EQ(CIN_RunCinematic(h), c.result);
    EXPECT_EQ(cinTable[h].fileName[0] != 0, c.named);
    EXPECT_EQ(cinTable[h].buf != nullptr, c.hasPicture);
    EXPECT_EQ(OpenFiles(), c.named ? 1 : 0);
    if (c.bits == CIN_LOOPING) {
      // the restart plays from the start of the file on a fresh clock
      EXPECT_EQ(cinTable[h].startTime, 0u);
      EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY);
      EXPECT_EQ(RampFrame(cinTable[h].buf), 1);
    }
    if (c.named) {
      Printed([&] { EXPECT_EQ(CIN_StopCinematic(h), FMV_EOF); });
      EXPECT_STREQ(cinTable[h].fileName, "");
      EXPECT_EQ(cinTable[h].buf, nullptr);
      EXPECT_EQ(OpenFiles(), 0);
      EXPECT_EQ(Cin_OGM_GetOutput(nullptr, nullptr), nullptr);
    }
    memset(cinTable, 0, sizeof(cinTable));
  }
}

TEST_F(OggTest, ALoopWhoseFileIsGoneEndsTheHandle) {
  Ogm("gone.ogm", "--ramp --frames 5");
  const int h = Play("gone.ogm", CIN_LOOPING);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY);
  ASSERT_EQ(unlink((base + "/main/video/gone.ogm").c_str()), 0);
  cinTable[h].startTime -= 5000;
  printed = Printed([&] { EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY); });  // the restart cannot open it
  EXPECT_NE(printed.find("^3WARNING: Can't open OGM file for reading (video/gone.ogm)\n"), std::string::npos);
  Printed([&] { EXPECT_EQ(CIN_RunCinematic(h), FMV_EOF); });
  EXPECT_STREQ(cinTable[h].fileName, "");
  EXPECT_EQ(cinTable[h].buf, nullptr);
  EXPECT_EQ(OpenFiles(), 0);
}

TEST_F(OggTest, ASecondOggStartTakesTheDecoderOverFromTheFirstHandle) {
  Ogm("first.ogm", "--ramp --frames 20");
  Ogm("second.ogm", "--size 256x128 --frames 20");
  const int a = Play("first.ogm", 0);
  ASSERT_EQ(a, 0);
  EXPECT_EQ(CIN_RunCinematic(a), FMV_PLAY);
  ASSERT_NE(cinTable[a].buf, nullptr);

  const int b = Play("second.ogm", 0);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(printed,
            "^3WARNING: there is already an OGM running, which will be stopped before starting video/second.ogm\n");
  // the first handle ended as at the end of its file
  EXPECT_EQ(cinTable[a].status, FMV_EOF);
  EXPECT_STREQ(cinTable[a].fileName, "");
  EXPECT_EQ(cinTable[a].buf, nullptr);
  EXPECT_EQ(CIN_RunCinematic(a), FMV_EOF);
  CIN_DrawCinematic(a);
  EXPECT_TRUE(cinfix::drawn.empty());
  Printed([&] { EXPECT_EQ(CIN_StopCinematic(a), FMV_EOF); });

  // the second plays on, with the decoder to itself
  EXPECT_EQ(CIN_RunCinematic(b), FMV_PLAY);
  ASSERT_NE(cinTable[b].buf, nullptr);
  EXPECT_EQ(cinTable[b].CIN_WIDTH, 256);
  CIN_DrawCinematic(b);
  ASSERT_EQ(cinfix::drawn.size(), 1u);
  EXPECT_EQ(cinfix::drawn[0].client, b);
  EXPECT_EQ(OpenFiles(), 1);
}

}  // namespace
