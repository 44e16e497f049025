// ogg_handles_test.cpp: the playback handles' side of Ogg cinematics, over
// a scripted Ogg decoder defined here (it takes the place of the engine's
// in this program): what a start sets, the time each run hands the decoder,
// how the picture's size reaches the handle, and holding, looping and
// ending at the end of the video.
#include "../client_cmds/client_fixture.h"
#include "client/cin_ogm.h"
#include "client/cl_cin.h"

#include <unistd.h>

#include <string>
#include <vector>

// ---- the scripted decoder

namespace ogg {
int initResult = 0;
std::vector<std::string> calls;  // "init <path>", "run <time>", "shutdown"
int ended = 0;                   // what Run answers
int width = 64, height = 32;
std::vector<byte> picture(4096 * 4);
}  // namespace ogg

int Cin_OGM_Init(const char *filename) {
  ogg::calls.push_back(std::string("init ") + filename);
  return ogg::initResult;
}
int Cin_OGM_Run(int time) {
  ogg::calls.push_back("run " + std::to_string(time));
  return ogg::ended;
}
byte *Cin_OGM_GetOutput(int *width, int *height) {
  if (width) *width = ogg::width;
  if (height) *height = ogg::height;
  return ogg::picture.data();
}
void Cin_OGM_Shutdown(void) { ogg::calls.push_back("shutdown"); }

namespace {

class OggHandleTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Start();
    com_developer = Cvar_Get("developer", "0", 0);
    com_timescale = Cvar_Get("timescale", "1", 0);
    Cvar_Set("timescale", "1");
    memset(cinTable, 0, sizeof(cinTable));
    currentHandle = CL_handle = -1;
    ogg::initResult = 0;
    ogg::ended = 0;
    ogg::width = 64;
    ogg::height = 32;
    ogg::calls.clear();
  }
  int Play(const char *name, int bits) {
    int h = 0;
    printed = Printed([&] { h = CIN_PlayCinematic(name, 1, 2, 3, 4, bits); });
    return h;
  }
  e_status Run(int h) {
    e_status s = FMV_EOF;
    printed = Printed([&] { s = CIN_RunCinematic(h); });
    return s;
  }
  std::string printed;
};

TEST_F(OggHandleTest, AStartSetsTheHandleUpWithoutTouchingTheFile) {
  cinTable[0].startTime = 1234;
  const int h = Play("intro.ogm", CIN_LOOPING | CIN_SILENT);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(ogg::calls, std::vector<std::string>({"init video/intro.ogm"}));
  const cin_cache &c = cinTable[h];
  EXPECT_EQ(c.fileType, FT_OGM);
  EXPECT_EQ(c.status, FMV_PLAY);
  EXPECT_EQ(c.startTime, 0u);
  EXPECT_EQ(c.iFile, 0);
  EXPECT_EQ(std::vector<int>({c.xpos, c.ypos, c.width, c.height, c.looping, c.holdAtEnd, c.silent, c.dirty}),
            std::vector<int>({1, 2, 3, 4, 1, 0, 1, 1}));
  EXPECT_EQ(cls.state, CA_DISCONNECTED);

  EXPECT_EQ(Play("cut/end.OGM", CIN_ALTERGAMESTATE), 1);
  EXPECT_EQ(cls.state, CA_CINEMATIC);

  // a failed set-up frees the handle and shuts the decoder down
  ogg::initResult = -3;
  ogg::calls.clear();
  EXPECT_EQ(Play("bad.ogm", 0), -1);
  EXPECT_EQ(printed, "failed to start OGM playback (bad.ogm)\n");
  EXPECT_EQ(ogg::calls, std::vector<std::string>({"init video/bad.ogm", "shutdown"}));
  EXPECT_STREQ(cinTable[2].fileName, "");
  EXPECT_EQ(currentHandle, -1);
}

TEST_F(OggHandleTest, TheDecoderGetsTheTimeSinceItsFirstPicture) {
  Cvar_Set("timescale", "4");  // the Ogg clock is scaled once only
  const int h = Play("intro.ogm", 0);
  ASSERT_EQ(h, 0);
  ogg::calls.clear();
  EXPECT_EQ(Run(h), FMV_PLAY);
  EXPECT_EQ(ogg::calls, std::vector<std::string>({"run 0"}));
  const int first = CL_ScaledMilliseconds();
  EXPECT_NEAR((double)cinTable[h].startTime, first, 8);
  usleep(50 * 1000);
  const int before = CL_ScaledMilliseconds();
  Run(h);
  const int after = CL_ScaledMilliseconds();
  const int passed = std::stoi(ogg::calls.back().substr(4));
  EXPECT_GE(passed, before - (int)cinTable[h].startTime);
  EXPECT_LE(passed, after - (int)cinTable[h].startTime);
  EXPECT_GE(passed, 150);  // 50 ms at timescale 4
}

TEST_F(OggHandleTest, ThePicturesSizeReachesTheHandle) {
  const int h = Play("intro.ogm", 0);
  ASSERT_EQ(h, 0);
  struct Case {
    int w, h;
    int drawX, drawY;
  } cases[] = {{64, 32, 64, 32}, {128, 32, 128, 32}, {128, 64, 128, 64}, {128, 64, 128, 64}, {16, 16, 16, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ogg::width = c.w;
    ogg::height = c.h;
    cinTable[h].dirty = brfalse;
    EXPECT_EQ(Run(h), FMV_PLAY);
    EXPECT_EQ(cinTable[h].buf, ogg::picture.data());
    EXPECT_EQ(std::vector<int>({cinTable[h].CIN_WIDTH, cinTable[h].CIN_HEIGHT, cinTable[h].drawX, cinTable[h].drawY,
                                cinTable[h].dirty}),
              std::vector<int>({c.w, c.h, c.drawX, c.drawY, 1}));
  }
}

TEST_F(OggHandleTest, TheEndHoldsLoopsOrEndsTheHandle) {
  struct Case {
    int bits;
    e_status result;
    std::vector<std::string> calls;
    bool named, hasPicture;
  } cases[] = {
      {CIN_HOLDATEND, FMV_IDLE, {"run 0"}, true, true},
      {CIN_LOOPING, FMV_PLAY, {"run 0", "shutdown", "init video/intro.ogm"}, true, false},
      {0, FMV_IDLE, {"run 0", "shutdown"}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    memset(cinTable, 0, sizeof(cinTable));
    ogg::ended = 0;
    const int h = Play("intro.ogm", c.bits);
    ASSERT_EQ(h, 0);
    Run(h);  // the first picture
    ogg::ended = 1;
    cinTable[h].startTime = 0;  // the end comes at the clock's start: time 0
    ogg::calls.clear();
    EXPECT_EQ(Run(h), c.result);
    EXPECT_EQ(ogg::calls, c.calls);
    EXPECT_EQ(cinTable[h].fileName[0] != 0, c.named);
    EXPECT_EQ(cinTable[h].buf != nullptr, c.hasPicture);
    if (c.bits == CIN_LOOPING) {
      // the restart starts its clock again
      EXPECT_EQ(cinTable[h].startTime, 0u);
      ogg::ended = 0;
      ogg::calls.clear();
      EXPECT_EQ(Run(h), FMV_PLAY);
      EXPECT_EQ(ogg::calls, std::vector<std::string>({"run 0"}));
    }
    // a held or looping video is drawn and stopped as any other
    if (c.named) {
      ogg::calls.clear();
      Printed([&] { EXPECT_EQ(CIN_StopCinematic(h), FMV_EOF); });
      EXPECT_EQ(ogg::calls, std::vector<std::string>({"shutdown"}));
      EXPECT_STREQ(cinTable[h].fileName, "");
      EXPECT_EQ(cinTable[h].buf, nullptr);
    }
  }
}

}  // namespace
