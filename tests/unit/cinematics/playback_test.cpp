// playback_test.cpp: the playback handles with the RoQ decoder behind them,
// on files from the fixture writer: two videos sharing the one decoder, a
// video texture paused and resumed, holding the last frame, the end of a
// full-screen cinematic and of a video that never showed a frame, and the
// first frame loaded by the "cinematic" command.
#include "handles_fixture.h"

namespace {

using namespace cinfix;

TEST_F(CinematicTest, TwoRoQVideosRunInTurnRestartEachOther) {
  Roq("video/a.roq", "--frames 30");
  Roq("video/b.roq", "--frames 30 --video checker");
  const int a = Play("a.roq", 0), b = Play("b.roq", 0);
  ASSERT_EQ(std::vector<int>({a, b}), std::vector<int>({0, 1}));
  // b was started last and holds the decoder: its runs decode on
  Printed([&] { EXPECT_EQ(CIN_RunCinematic(b), FMV_PLAY); });
  EXPECT_GT(cinTable[b].RoQPlayed, 24);
  for (int turn = 0; turn < 4; turn++) {
    SCOPED_TRACE(turn);
    const int h = turn % 2 ? b : a;
    Printed([&] { EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY); });
    EXPECT_EQ(cin.currentHandle, h);
    EXPECT_EQ(cinTable[h].RoQPlayed, 24);  // back at its first chunk
    EXPECT_EQ(cinTable[h].numQuads, -1);
    Printed([&] { EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY); });
    EXPECT_GT(cinTable[h].RoQPlayed, 24);  // and on from there while it keeps the decoder
  }
  EXPECT_EQ(OpenFiles(), 2);
}

// A video texture that was not run for a while goes on with the frame after
// the one it showed; any other video skips to the frame due by the clock.
TEST_F(CinematicTest, APausedVideoTextureResumesWhereItStopped) {
  Roq("video/wall.roq", "--frames 200");
  struct Case {
    int bits;
    bool resumes;
  } cases[] = {{CIN_SHADER | CIN_SILENT, true}, {CIN_SILENT, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    const int h = Play("wall.roq", c.bits);
    ASSERT_GE(h, 0);
    // play the first frames
    for (int i = 0; i < 400 && cinTable[h].numQuads < 3; i++) {
      Printed([&] { CIN_RunCinematic(h); });
      usleep(2000);
    }
    ASSERT_GE(cinTable[h].numQuads, 3);
    const int shown = cinTable[h].numQuads;
    // five seconds pass without a run
    cinTable[h].startTime -= 5000;
    cinTable[h].lastTime -= 5000;
    Printed([&] { CIN_RunCinematic(h); });
    if (c.resumes) {
      EXPECT_LE(cinTable[h].numQuads, shown + 2);
    } else {
      EXPECT_GE(cinTable[h].numQuads, shown + 140);
    }
    Printed([] { CIN_CloseAllVideos(); });
    memset(cinTable, 0, sizeof(cinTable));
  }
}

// The renderer runs and uploads a video texture at every bind of its stage.
TEST_F(CinematicTest, AVideoTextureWithInGameVideoOffStandsStillAfterItsFirstFrames) {
  Roq("video/wall.roq", "--frames 60 --video checker");
  struct Case {
    const char *setting;
    bool plays;
  } cases[] = {{"0", false}, {"1", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting);
    Cvar_Set("r_inGameVideo", c.setting);
    const int h = Play("wall.roq", CIN_LOOPING | CIN_SILENT | CIN_SHADER, 0, 0, 512, 512);
    ASSERT_EQ(h, 0);
    uploaded.clear();
    const int began = Sys_Milliseconds();
    int framesAtHalf = -2;
    while (Sys_Milliseconds() - began < 400) {
      Printed([&] { CIN_RunCinematic(h); });
      CIN_UploadCinematic(h);
      if (framesAtHalf == -2 && Sys_Milliseconds() - began >= 200) framesAtHalf = cinTable[h].numQuads;
      usleep(2000);
    }
    int changed = 0;
    for (const RawCall &u : uploaded) changed += u.dirty;
    if (c.plays) {
      EXPECT_GE(changed, 6);
      EXPECT_GT(cinTable[h].numQuads, framesAtHalf);
    } else {
      EXPECT_EQ(changed, 2);
      EXPECT_LE(cinTable[h].numQuads, 2);
      EXPECT_EQ(cinTable[h].numQuads, framesAtHalf);
    }
    Printed([] { CIN_CloseAllVideos(); });
    memset(cinTable, 0, sizeof(cinTable));
  }
}

// Every frame reaches the renderer at a size it takes (powers of two).
TEST_F(CinematicTest, DecodedFramesAreDrawnAtPowerOfTwoSizes) {
  struct Case {
    const char *size;
    int cols, rows;
  } cases[] = {{"320x240", 256, 256}, {"256x256", 256, 256}, {"512x256", 512, 256}, {"64x32", 64, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = std::string("s") + c.size + ".roq";
    Roq("video/" + name, std::string("--frames 30 --size ") + c.size);
    const int h = Play(name.c_str(), 0);
    ASSERT_EQ(h, 0);
    for (int i = 0; i < 500 && !cinTable[h].buf; i++) {
      Printed([&] { CIN_RunCinematic(h); });
      usleep(1000);
    }
    ASSERT_NE(cinTable[h].buf, nullptr);
    drawn.clear();
    CIN_DrawCinematic(h);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(std::vector<int>({drawn[0].cols, drawn[0].rows, drawn[0].dirty}),
              std::vector<int>({c.cols, c.rows, 1}));
    Printed([] { CIN_CloseAllVideos(); });
    memset(cinTable, 0, sizeof(cinTable));
  }
}

TEST_F(CinematicTest, AHeldVideoKeepsItsLastFrameAndItsName) {
  Roq("video/short.roq", "--frames 4");
  Cvar_Set("timescale", "4");  // sixteen times as fast for RoQ
  const int h = Play("short.roq", CIN_HOLDATEND);
  ASSERT_EQ(h, 0);
  e_status s = FMV_PLAY;
  for (int i = 0; i < 1000 && s == FMV_PLAY; i++) {
    Printed([&] { s = CIN_RunCinematic(h); });
    usleep(1000);
  }
  EXPECT_EQ(s, FMV_IDLE);
  EXPECT_STREQ(cinTable[h].fileName, "video/short.roq");
  ASSERT_NE(cinTable[h].buf, nullptr);
  EXPECT_EQ(cinTable[h].buf[3], 255);
  drawn.clear();
  CIN_DrawCinematic(h);
  EXPECT_EQ(drawn.size(), 1u);
  EXPECT_EQ(Play("short.roq", 0), h);  // the held video is still there
  Printed([&] { EXPECT_EQ(CIN_StopCinematic(h), FMV_EOF); });
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_EQ(OpenFiles(), 0);
}

TEST_F(CinematicTest, TheEndOfAFullScreenCinematicRunsTheNextMap) {
  Roq("video/intro.roq", "--frames 30");
  Cvar_Set("nextmap", "set cin_probe next");
  cls.state = CA_DISCONNECTED;
  Console("cinematic intro.roq");
  ASSERT_GE(CL_handle, 0);
  EXPECT_EQ(cls.state, CA_CINEMATIC);
  EXPECT_NE(cinTable[CL_handle].buf, nullptr);  // the first frame is in before the command returns
  Cvar_Set("timescale", "4");  // the RoQ clock leaps ahead: the rest is due at once
  for (int i = 0; i < 1000 && CL_handle >= 0; i++) {
    Printed([] { SCR_RunCinematic(); });
    usleep(1000);
  }
  EXPECT_EQ(CL_handle, -1);
  EXPECT_EQ(cls.state, CA_DISCONNECTED);
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_EQ(OpenFiles(), 0);
  Cbuf_Execute();
  EXPECT_STREQ(Cvar_VariableString("cin_probe"), "next");
}

// A file that ends before its first frame gives its handle and file back.
TEST_F(CinematicTest, AVideoWithoutFramesEndsAndIsReleased) {
  std::string tiny = {'\x84', '\x10', '\xff', '\xff', '\xff', '\xff', '\x1e', '\x00',
                      '\x01', '\x10', '\x08', '\x00', '\x00', '\x00', '\x00', '\x00'};
  tiny += std::string{'\x00', '\x01', '\x00', '\x01', '\x00', '\x00', '\x00', '\x00'};  // 256 x 256
  ASSERT_EQ(tiny.size(), 24u);
  Game("video/tiny.roq", tiny);
  const int h = Play("tiny.roq", 0);
  ASSERT_EQ(h, 0);
  e_status s = FMV_PLAY;
  Printed([&] { s = CIN_RunCinematic(h); });
  EXPECT_NE(s, FMV_PLAY);
  EXPECT_EQ(cinTable[h].buf, nullptr);
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(Play("tiny.roq", 0), 0);
}

}  // namespace
