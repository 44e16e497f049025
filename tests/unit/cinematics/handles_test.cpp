// handles_test.cpp: the cinematic playback handles over the real file
// system and a temporary game tree: where a name is looked for, sharing and
// exhausting the 16 handles, refused starts that must leave no handle or
// file behind, the playback clock, video textures frozen by r_inGameVideo,
// the frame reduction and upload sizes handed to the renderer, system
// cinematics, the "cinematic" command and the module calls.
#include "handles_fixture.h"

namespace {

using namespace cinfix;

// ---- names and handles

TEST_F(CinematicTest, NamesWithoutAFolderAreLookedForUnderVideo) {
  for (const char *p : {"video/intro.roq", "cut/intro.roq", "video/cut/intro.roq"}) Game(p, RoQHeader());
  Game("loose.roq", RoQHeader());  // only outside video/

  struct Case {
    const char *name;
    bool opens;
    const char *path;
  } cases[] = {
      {"intro.roq", true, "video/intro.roq"},
      {"cut/intro.roq", true, "cut/intro.roq"},
      {"loose.roq", false, ""},
      {"nothing.roq", false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int h = Play(c.name, 0);
    if (!c.opens) {
      EXPECT_EQ(h, -1);
      EXPECT_NE(printed.find(std::string("play(") + c.name + "), ROQSize<=0\n"), std::string::npos) << printed;
      continue;
    }
    ASSERT_GE(h, 0);
    EXPECT_STREQ(cinTable[h].fileName, c.path);
    EXPECT_NE(printed.find(std::string("SCR_PlayCinematic( ") + c.name + " )\n"), std::string::npos);
    EXPECT_NE(printed.find(std::string("trFMV::play(), playing ") + c.name + "\n"), std::string::npos);
    EXPECT_EQ(cinTable[h].status, FMV_PLAY);
    EXPECT_EQ(cinTable[h].fileType, FT_ROQ);
  }
  // a backslash also keeps the name as given
  const int h = Play("cut\\intro.roq", 0);
  ASSERT_GE(h, 0) << printed;
  EXPECT_STREQ(cinTable[h].fileName, "cut\\intro.roq");
}

TEST_F(CinematicTest, AnOpenNameIsSharedUnlessTheStartIsASystemOne) {
  Game("video/menu.roq", RoQHeader());
  const int a = Play("menu.roq", CIN_LOOPING, 10, 20, 30, 40);
  ASSERT_EQ(a, 0);
  EXPECT_EQ(Play("menu.roq", CIN_HOLDATEND | CIN_SHADER, 1, 2, 3, 4), a);
  EXPECT_EQ(printed, "");  // nothing reopened
  EXPECT_EQ(cinTable[a].xpos, 10);
  EXPECT_EQ(cinTable[a].height, 40);
  EXPECT_TRUE(cinTable[a].looping);
  EXPECT_FALSE(cinTable[a].holdAtEnd);
  EXPECT_FALSE(cinTable[a].shader);
  EXPECT_EQ(OpenFiles(), 1);

  const int b = Play("menu.roq", CIN_ALTERGAMESTATE);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(OpenFiles(), 2);
  EXPECT_EQ(cls.state, CA_CINEMATIC);
  EXPECT_EQ(cinTable[b].playonwalls, 1);
}

TEST_F(CinematicTest, TheSeventeenthVideoFindsNoHandle) {
  for (int i = 0; i <= MAX_VIDEO_HANDLES; i++) Game("video/v" + std::to_string(i) + ".roq", RoQHeader());
  for (int i = 0; i < MAX_VIDEO_HANDLES; i++) ASSERT_EQ(Play(("v" + std::to_string(i) + ".roq").c_str(), 0), i);
  EXPECT_EQ(Play("v16.roq", 0), -2);
  EXPECT_EQ(error, "CIN_HandleForVideo: none free");
  // an open name still answers, and a stopped handle is taken again, even
  // one stopped before it showed a frame
  EXPECT_EQ(Play("v3.roq", 0), 3);
  ASSERT_EQ(cinTable[5].buf, nullptr);
  EXPECT_EQ(CIN_StopCinematic(5), FMV_EOF);
  EXPECT_EQ(OpenFiles(), MAX_VIDEO_HANDLES - 1);
  EXPECT_EQ(Play("v16.roq", 0), 5);
}

// A refused start gives back its handle and its file, however often it is
// tried: 16 cinematic handles and 63 file handles would soon be gone.
TEST_F(CinematicTest, RefusedStartsLeaveNoHandleOrFileBehind) {
  std::vector<std::string> names;
  const std::string good = RoQHeader();
  for (int i = 0; i < 20; i++) {
    std::string bytes;
    switch (i % 5) {
      case 0: bytes = ""; break;                                  // empty
      case 1: bytes = "\x84"; break;                              // one byte
      case 2: bytes = "\x10\x84" + good.substr(2); break;         // byte order swapped
      case 3: bytes = std::string(16, '\0'); break;               // zeros
      case 4: bytes = "RIFF" + std::string(60, 'x'); break;       // another format
    }
    names.push_back("bad" + std::to_string(i) + ".roq");
    Game("video/" + names.back(), bytes);
  }
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Play(n.c_str(), 0), -1);
    const bool empty = n == "bad0.roq" || n == "bad5.roq" || n == "bad10.roq" || n == "bad15.roq";
    EXPECT_NE(printed.find(empty ? "ROQSize<=0\n" : "trFMV::play(), invalid RoQ ID\n"), std::string::npos) << printed;
    EXPECT_EQ(OpenHandles(), 0);
    EXPECT_EQ(OpenFiles(), 0);
    EXPECT_EQ(currentHandle, -1);
  }
  // far more tries than there are file handles
  for (int i = 0; i < 100; i++) ASSERT_EQ(Play("bad7.roq", 0), -1) << error;
  for (int i = 0; i < 100; i++) ASSERT_EQ(Play("bad7.roq", CIN_ALTERGAMESTATE), -1) << error;
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(OpenHandles(), 0);

  // a slot that showed frames before is freed just the same
  cinTable[0].buf = cin.linbuf;
  cinTable[0].status = FMV_PLAY;
  EXPECT_EQ(Play("bad2.roq", 0), -1);
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_EQ(OpenFiles(), 0);

  // and the good file still plays in the first handle
  Game("video/good.roq", good);
  EXPECT_EQ(Play("good.roq", 0), 0);
  EXPECT_EQ(OpenFiles(), 1);
}

TEST_F(CinematicTest, OggVideosGoToTheOggDecoder) {
  Game("video/a.ogm", RoQHeader());  // a RoQ in disguise: never read as one
  for (const char *n : {"a.ogm", "a.OGM", "a.Ogm"}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Play(n, 0), -1);
    EXPECT_NE(printed.find(std::string("failed to start OGM playback (") + n + ")\n"), std::string::npos) << printed;
    EXPECT_EQ(OpenHandles(), 0);
    EXPECT_EQ(OpenFiles(), 0);
  }
  // the extension is the text after the last dot only
  Game("video/a.ogm.roq", RoQHeader());
  Game("video/noext", RoQHeader());
  EXPECT_EQ(Play("a.ogm.roq", 0), 0);
  EXPECT_EQ(Play("noext", 0), 1);
}

// ---- the clock

TEST_F(CinematicTest, FramesAreDueThirtyTimesASecond) {
  Game("video/clock.roq", RoQHeader());
  struct Case {
    unsigned int msec;
    int due;
  } cases[] = {{0, 0}, {33, 0}, {34, 1}, {67, 2}, {1000, 30}, {2000, 60}, {10000, 300}};
  // a stopped clock reads 0: the start lies `msec` before it
  Cvar_Set("timescale", "0");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msec);
    const int h = Play("clock.roq", 0);
    ASSERT_GE(h, 0);
    cinTable[h].startTime = 0u - c.msec;
    cinTable[h].lastTime = 0u;
    Printed([&] { CIN_RunCinematic(h); });
    EXPECT_EQ(cinTable[h].tfps, c.due);
    Printed([&] { CIN_CloseAllVideos(); });
    memset(&cinTable[h], 0, sizeof(cinTable[h]));
  }
}

TEST_F(CinematicTest, TheRoQClockRunsAtTimescaleTwice) {
  Game("video/clock.roq", RoQHeader());
  while (Sys_Milliseconds() < 300) usleep(10000);  // a clock far enough from 0 to tell the scales apart
  Cvar_Set("timescale", "4");
  const int h = Play("clock.roq", 0);
  ASSERT_GE(h, 0);
  const int before = Sys_Milliseconds();
  // the start lies a second of the doubly scaled clock back
  cinTable[h].startTime = (unsigned int)(int)((float)(int)(before * 4.0f) * 4.0f) - 1000u;
  Printed([&] { CIN_RunCinematic(h); });
  const int after = Sys_Milliseconds();
  EXPECT_GE(cinTable[h].tfps, 30);
  EXPECT_LE(cinTable[h].tfps, 30 + (after - before + 1) * 16 * 3 / 100 + 1);
}

// ---- video textures

// With r_inGameVideo 0 a video texture uploads its first frames and then
// stands still; it never takes the shared decoder from a playing video.
TEST_F(CinematicTest, InGameVideoOffFreezesVideoTexturesAfterTheirFirstFrames) {
  Game("video/wall.roq", RoQHeader());
  Game("video/menu.roq", RoQHeader());
  static byte frame[64 * 64 * 4];
  struct Case {
    const char *setting;
    std::vector<int> dirty;  // of each upload, the decoder marking a new frame before each
    std::vector<int> playonwalls;
  } cases[] = {
      {"0", {1, 1, 0, 0}, {-1, -2, -2, -2}},
      {"1", {1, 1, 1, 1}, {1, 1, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting);
    Cvar_Set("r_inGameVideo", c.setting);
    const int wall = Play("wall.roq", CIN_LOOPING | CIN_SILENT | CIN_SHADER, 0, 0, 512, 512);
    ASSERT_EQ(wall, 0);
    EXPECT_EQ(cinTable[wall].playonwalls, atoi(c.setting));
    cinTable[wall].buf = frame;
    cinTable[wall].CIN_WIDTH = cinTable[wall].CIN_HEIGHT = 64;
    const int menu = Play("menu.roq", 0);
    ASSERT_EQ(cin.currentHandle, menu);
    uploaded.clear();
    std::vector<int> dirty, playonwalls;
    for (size_t i = 0; i < c.dirty.size(); i++) {
      cinTable[wall].dirty = brtrue;
      CIN_UploadCinematic(wall);
      dirty.push_back(uploaded.back().dirty);
      playonwalls.push_back(cinTable[wall].playonwalls);
    }
    EXPECT_EQ(dirty, c.dirty);
    EXPECT_EQ(playonwalls, c.playonwalls);
    // the frozen texture runs without restarting the menu's video
    Printed([&] { CIN_RunCinematic(wall); });
    if (c.setting[0] == '0') {
      EXPECT_EQ(cin.currentHandle, menu);
      EXPECT_EQ(cinTable[wall].status, FMV_PLAY);
    }
    cinTable[wall].buf = nullptr;
    Printed([] { CIN_CloseAllVideos(); });
    memset(cinTable, 0, sizeof(cinTable));
  }
}

TEST_F(CinematicTest, TexturesAreUploadedAtTheFrameSize) {
  Game("video/wall.roq", RoQHeader());
  struct Case {
    int w, h;
  } cases[] = {{64, 64}, {256, 256}, {512, 128}, {16, 32}};
  const int wall = Play("wall.roq", CIN_LOOPING | CIN_SILENT | CIN_SHADER, 0, 0, 512, 512);
  ASSERT_EQ(wall, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<byte> frame((size_t)c.w * c.h * 4, 0x5a);  // exactly the frame: a wider read shows under ASan
    cinTable[wall].buf = frame.data();
    cinTable[wall].CIN_WIDTH = c.w;
    cinTable[wall].CIN_HEIGHT = c.h;
    cinTable[wall].dirty = brtrue;
    uploaded.clear();
    CIN_UploadCinematic(wall);
    ASSERT_EQ(uploaded.size(), 1u);
    const RawCall &u = uploaded[0];
    EXPECT_EQ(std::vector<int>({u.w, u.h, u.cols, u.rows, u.client, u.dirty}),
              std::vector<int>({c.w, c.h, c.w, c.h, wall, 1}));
    EXPECT_EQ(u.data, frame);
  }
  cinTable[wall].buf = nullptr;
  // no frame yet, or no such handle: nothing is uploaded
  uploaded.clear();
  for (int h : {wall, -1, 16, 1000}) CIN_UploadCinematic(h);
  EXPECT_TRUE(uploaded.empty());
}

// ---- drawing

// Pixel (x, y) of a test frame: its column, its row, their sum and 255.
byte Pixel(int x, int y, int k) { return (byte)(k == 0 ? x : k == 1 ? y : k == 2 ? x + y : 255); }

TEST_F(CinematicTest, FramesOfAnotherSizeAreReducedTo256Squares) {
  Game("video/menu.roq", RoQHeader());
  const int h = Play("menu.roq", 0, 10, 20, 100, 50);
  ASSERT_EQ(h, 0);
  cls.glconfig.vidWidth = 1280;
  cls.glconfig.vidHeight = 960;
  struct Case {
    int w, h;
  } cases[] = {{512, 512}, {512, 256}, {512, 128}, {320, 240}, {128, 64}, {256, 512}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<byte> frame((size_t)c.w * c.h * 4);
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++)
        for (int k = 0; k < 4; k++) frame[((size_t)y * c.w + x) * 4 + k] = Pixel(x, y, k);
    auto at = [&](int x, int y, int k) { return (int)frame[((size_t)y * c.w + x) * 4 + k]; };
    cinTable[h].buf = frame.data();
    cinTable[h].CIN_WIDTH = c.w;
    cinTable[h].CIN_HEIGHT = c.h;
    cinTable[h].drawX = cinTable[h].drawY = 256;
    cinTable[h].dirty = brtrue;
    drawn.clear();
    CIN_DrawCinematic(h);
    ASSERT_EQ(drawn.size(), 1u);
    const RawCall &d = drawn[0];
    EXPECT_EQ(std::vector<int>({d.x, d.y, d.w, d.h, d.cols, d.rows, d.client, d.dirty}),
              std::vector<int>({20, 40, 200, 100, 256, 256, h, 1}));
    EXPECT_FALSE(cinTable[h].dirty);
    int wrong = 0;
    for (int r = 0; r < 256; r++) {
      for (int col = 0; col < 256; col++) {
        for (int k = 0; k < 4; k++) {
          int want;
          if (c.w == 512 && c.h == 512)
            want = (at(2 * col, 2 * r, k) + at(2 * col + 1, 2 * r, k) + at(2 * col, 2 * r + 1, k) +
                    at(2 * col + 1, 2 * r + 1, k)) >> 2;
          else if (c.w == 512 && c.h == 256)
            want = (at(2 * col, r, k) + at(2 * col + 1, r, k)) >> 1;
          else
            want = at(col * c.w / 256, r * c.h / 256, k);
          if (d.data[((size_t)r * 256 + col) * 4 + k] != want && wrong++ < 5)
            ADD_FAILURE() << "pixel " << col << "," << r << " byte " << k << ": "
                          << (int)d.data[((size_t)r * 256 + col) * 4 + k] << " not " << want;
        }
      }
    }
    // a frame drawn again unchanged is not reduced again
    drawn.clear();
    CIN_DrawCinematic(h);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(std::vector<int>({drawn[0].cols, drawn[0].rows, drawn[0].dirty}), std::vector<int>({256, 256, 0}));
  }
  cinTable[h].buf = nullptr;
}

TEST_F(CinematicTest, FramesOfTheirDrawSizeAreDrawnAsTheyAre) {
  Game("video/menu.roq", RoQHeader());
  const int h = Play("menu.roq", 0, 0, 0, 640, 480);
  ASSERT_EQ(h, 0);
  static byte frame[128 * 64 * 4];
  cinTable[h].buf = frame;
  cinTable[h].CIN_WIDTH = cinTable[h].drawX = 128;
  cinTable[h].CIN_HEIGHT = cinTable[h].drawY = 64;
  cinTable[h].dirty = brtrue;
  CIN_DrawCinematic(h);
  CIN_SetExtents(h, 320, 240, 320, 240);
  CIN_DrawCinematic(h);
  CIN_DrawCinematic(h);
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(std::vector<int>({drawn[0].x, drawn[0].y, drawn[0].w, drawn[0].h, drawn[0].cols, drawn[0].rows,
                              drawn[0].dirty}),
            std::vector<int>({0, 0, 640, 480, 128, 64, 1}));
  EXPECT_EQ(std::vector<int>({drawn[1].x, drawn[1].y, drawn[1].w, drawn[1].h, drawn[1].dirty}),
            std::vector<int>({320, 240, 320, 240, 1}));
  EXPECT_EQ(drawn[2].dirty, 0);

  // nothing for a stranger handle, a finished one or one without a frame
  drawn.clear();
  for (int n : {-1, 16, 99}) CIN_DrawCinematic(n);
  cinTable[h].status = FMV_EOF;
  CIN_DrawCinematic(h);
  CIN_SetExtents(h, 1, 1, 1, 1);
  EXPECT_EQ(cinTable[h].xpos, 320);
  cinTable[h].status = FMV_PLAY;
  cinTable[h].buf = nullptr;
  CIN_DrawCinematic(h);
  EXPECT_TRUE(drawn.empty());
}

// ---- system cinematics

TEST_F(CinematicTest, ASystemCinematicOnlyPlaysAndStopsInTheCinematicState) {
  Game("video/intro.roq", RoQHeader());
  const int h = Play("intro.roq", CIN_ALTERGAMESTATE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(cls.state, CA_CINEMATIC);
  static byte frame[4];
  cinTable[h].buf = frame;
  Cvar_Set("nextmap", "set cin_probe reached");

  cls.state = CA_DISCONNECTED;
  const int played = cinTable[h].RoQPlayed;
  std::string out = Printed([&] { EXPECT_EQ(CIN_RunCinematic(h), FMV_PLAY); });
  EXPECT_EQ(cinTable[h].RoQPlayed, played);
  out = Printed([&] { EXPECT_EQ(CIN_StopCinematic(h), FMV_PLAY); });
  EXPECT_NE(out.find("trFMV::stop(), closing video/intro.roq\n"), std::string::npos) << out;
  EXPECT_STREQ(cinTable[h].fileName, "video/intro.roq");
  EXPECT_EQ(OpenFiles(), 1);

  cls.state = CA_CINEMATIC;
  CL_handle = h;
  out = Printed([&] { EXPECT_EQ(CIN_StopCinematic(h), FMV_EOF); });
  EXPECT_NE(out.find("finished cinematic\n"), std::string::npos);
  EXPECT_EQ(cls.state, CA_DISCONNECTED);
  EXPECT_EQ(CL_handle, -1);
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_STREQ(Cvar_VariableString("nextmap"), "");
  Cbuf_Execute();
  EXPECT_STREQ(Cvar_VariableString("cin_probe"), "reached");

  // a finished or stranger handle answers FMV_EOF
  for (int n : {-1, 16, 1 << 20}) {
    EXPECT_EQ(CIN_RunCinematic(n), FMV_EOF);
    EXPECT_EQ(CIN_StopCinematic(n), FMV_EOF);
  }
}

// ---- the command

TEST_F(CinematicTest, TheCommandPlaysOnlyOutsideAGame) {
  Roq("video/intro.roq", "--frames 30");
  for (connstate_t s : {CA_CONNECTING, CA_CHALLENGING, CA_CONNECTED, CA_LOADING, CA_PRIMED, CA_ACTIVE}) {
    SCOPED_TRACE(s);
    cls.state = s;
    Console("cinematic intro.roq");
    EXPECT_EQ(CL_handle, -1);
    EXPECT_EQ(OpenHandles(), 0);
    EXPECT_EQ(cls.state, s);
  }
  for (connstate_t s : {CA_DISCONNECTED, CA_CINEMATIC}) {
    SCOPED_TRACE(s);
    cls.state = s;
    const std::string out = Console("cinematic intro.roq");
    EXPECT_NE(out.find("CL_PlayCinematic_f\n"), std::string::npos);
    EXPECT_EQ(OpenHandles(), 1);
    EXPECT_STREQ(cinTable[0].fileName, "video/intro.roq");
    EXPECT_TRUE(cinTable[0].alterGameState);
    EXPECT_EQ(std::vector<int>({cinTable[0].xpos, cinTable[0].ypos, cinTable[0].width, cinTable[0].height}),
              std::vector<int>({0, 0, 640, 480}));
    if (CL_handle >= 0) EXPECT_EQ(cls.state, CA_CINEMATIC);
    // a second command replaces the one playing
    if (s == CA_CINEMATIC) EXPECT_EQ(OpenFiles(), OpenHandles());
  }
  Printed([] { SCR_StopCinematic(); });
  EXPECT_EQ(CL_handle, -1);
}

TEST_F(CinematicTest, TheCommandHoldsTheEndsAndLoopsOnRequest) {
  Roq("video/intro.roq", "--frames 30");
  const std::string video = ReadGame("video/intro.roq");
  for (const char *n : {"end.roq", "END.ROQ", "demoend.roq", "DemoEnd.Roq", "endx.roq"})
    Game(std::string("video/") + n, video);
  struct Case {
    const char *line;
    bool hold, loop;
  } cases[] = {
      {"cinematic intro.roq", false, false},   {"cinematic intro.roq 1", true, false},
      {"cinematic intro.roq 12", true, false}, {"cinematic intro.roq 2", false, true},
      {"cinematic intro.roq 0", false, false}, {"cinematic end.roq", true, false},
      {"cinematic END.ROQ", true, false},      {"cinematic demoend.roq", true, false},
      {"cinematic DemoEnd.Roq 2", true, true}, {"cinematic endx.roq", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    cls.state = CA_DISCONNECTED;
    Console(c.line);
    // the slot keeps its flags even when the video has already ended
    EXPECT_EQ((bool)cinTable[0].holdAtEnd, c.hold);
    EXPECT_EQ((bool)cinTable[0].looping, c.loop);
    EXPECT_TRUE(cinTable[0].alterGameState);
    Printed([] { SCR_StopCinematic(); });
    Printed([] { CIN_CloseAllVideos(); });
    EXPECT_EQ(OpenFiles(), 0);
    memset(cinTable, 0, sizeof(cinTable));
  }
}

// The file system keeps names inside the game folders: a file placed just
// outside them is never opened.
TEST_F(CinematicTest, TheCommandOpensNothingOutsideTheGameFolders) {
  for (const std::string &p : {root + "/x", base + "/x", home + "/x", root + "/video/x"}) WriteText(p, RoQHeader());
  for (const char *line : {"cinematic ../../x", "cinematic ../x", "cinematic ..\\..\\x", "cinematic /x"}) {
    SCOPED_TRACE(line);
    cls.state = CA_DISCONNECTED;
    Console(line);
    EXPECT_EQ(CL_handle, -1);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(OpenHandles(), 0);
    EXPECT_EQ(OpenFiles(), 0);
  }
}

// ---- module calls

TEST_F(CinematicTest, ModuleCallsReachTheHandles) {
  Game("video/menu.roq", RoQHeader());
  static vm_t native;
  memset(&native, 0, sizeof(native));
  native.entryPoint = FakeEntry;
  struct Module {
    const char *name;
    intptr_t (*calls)(intptr_t *);
    int play;  // the play call; stop, run, draw and extents follow it
  } modules[] = {{"cgame", CL_CgameSystemCalls, CG_CIN_PLAYCINEMATIC}, {"ui", CL_UISystemCalls, UI_CIN_PLAYCINEMATIC}};
  static byte frame[128 * 64 * 4];
  for (const Module &m : modules) {
    SCOPED_TRACE(m.name);
    Br_strncpyz(native.name, m.name, sizeof(native.name));
    currentVM = &native;
    auto call = [&](std::vector<intptr_t> words) {
      static intptr_t args[16];
      memset(args, 0, sizeof(args));
      for (size_t i = 0; i < words.size(); i++) args[i] = words[i];
      intptr_t r = 0;
      Printed([&] { r = m.calls(args); });
      return r;
    };
    const int play = m.play, stop = play + 1, run = play + 2, draw = play + 3, extents = play + 4;
    const intptr_t h = call({play, (intptr_t) "menu.roq", 10, 20, 30, 40, CIN_LOOPING});
    ASSERT_EQ(h, 0);
    EXPECT_EQ(call({extents, h, 320, 240, 160, 120}), 0);
    EXPECT_EQ(cinTable[h].xpos, 320);
    EXPECT_EQ(cinTable[h].height, 120);
    cinTable[h].buf = frame;
    cinTable[h].CIN_WIDTH = cinTable[h].drawX = 128;
    cinTable[h].CIN_HEIGHT = cinTable[h].drawY = 64;
    drawn.clear();
    EXPECT_EQ(call({draw, h}), 0);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].x, 320);
    EXPECT_EQ(call({run, 77}), FMV_EOF);
    EXPECT_EQ(call({stop, 77}), FMV_EOF);
    cinTable[h].buf = cin.linbuf;
    EXPECT_EQ(call({stop, h}), FMV_EOF);
    EXPECT_EQ(OpenHandles(), 0);
    EXPECT_EQ(OpenFiles(), 0);
    memset(cinTable, 0, sizeof(cinTable));
    currentVM = nullptr;
  }
}

}  // namespace
