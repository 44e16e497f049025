// buttons_test.cpp: the button commands as key bindings and the console run
// them (press, release, key repeat, several keys on one button, the share
// of a frame a button was held), the button bits of a command, the cgame
// module's game button names, and the small input commands.
#include "input_fixture.h"

namespace {

const char *const kSixteenButtons = "g0,g1,g2,g3,g4,g5,g6,g7,g8,g9,g10,g11,g12,g13,g14,g15";

}  // namespace

class InputButtons : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    Printed([] { CL_RegisterButtonCommands(kSixteenButtons); });
  }
};

TEST_F(InputButtons, MoveFollowsTheShareOfTheFrameAButtonWasHeld) {
  struct {
    const char *name;
    int pressAt;    // ms after the frame's start
    int releaseAt;  // ms after the frame's start; -1 held on, -2 released without a time
    int msec;       // frame length
    int forward;
  } cases[] = {
      {"held all frame", 0, -1, FRAME_MSEC, 127},
      {"pressed halfway", 8, -1, FRAME_MSEC, 63},
      {"quarter of the frame", 0, 4, FRAME_MSEC, 31},
      {"tap inside the frame", 12, 14, FRAME_MSEC, 15},
      {"release without a time counts half a frame", 0, -2, FRAME_MSEC, 63},
      // A long frame is sampled as 200 ms: 100 ms held is half of it.
      {"long frame", 900, -1, 1000, 63},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    CL_ClearKeys();
    Frame();
    int start = com_frameTime;
    Button("+forward", 17, start + c.pressAt);
    if (c.releaseAt == -2) Cmd_ExecuteString("-forward 17");
    else if (c.releaseAt >= 0) Button("-forward", 17, start + c.releaseAt);
    EXPECT_EQ(Frame(c.msec).forwardmove, c.forward);
  }
}

TEST_F(InputButtons, ABackwardsClockIsSampledAsALongFrame) {
  com_frameTime -= 100;  // the next frame starts 50 ms before the last one
  Button("+forward", 17, com_frameTime - 50);
  // 100 ms held over the 200 ms the backwards step is taken for.
  EXPECT_EQ(Frame(50).forwardmove, 63);
}

TEST_F(InputButtons, KeysSharingAButton) {
  com_developer = Cvar_Get("developer", "1", 0);
  int t = com_frameTime;
  Button("+forward", 1, t);
  Button("+forward", 1, t);  // key repeat: no second slot
  Button("+forward", 2, t);
  EXPECT_EQ(Printed([&] { Button("+forward", 3, t); }), "Three keys down for a button!\n");
  EXPECT_EQ(kb[KB_FORWARD].down[0], 1);
  EXPECT_EQ(kb[KB_FORWARD].down[1], 2);

  Button("-forward", 3, t + 1);  // never pressed it
  Button("-forward", 1, t + 2);  // key 2 still holds it
  EXPECT_TRUE(kb[KB_FORWARD].active);
  EXPECT_EQ(Frame().forwardmove, 127);

  // At the console the release needs no key: the button lets go of every key.
  Button("+forward", 1, com_frameTime);
  Cmd_ExecuteString("-forward");
  EXPECT_FALSE(kb[KB_FORWARD].active);
  EXPECT_EQ(kb[KB_FORWARD].down[0], 0);
  EXPECT_EQ(kb[KB_FORWARD].down[1], 0);
  EXPECT_EQ(Frame().forwardmove, 0);

  // Pressed at the console (no key, no time) it counts from the frame's start.
  Cmd_ExecuteString("+back");
  EXPECT_EQ(Frame().forwardmove, -127);
  Cmd_ExecuteString("-back");
  EXPECT_EQ(Frame().forwardmove, 0);
}

TEST_F(InputButtons, ButtonBitsOfACommand) {
  struct {
    const char *name;
    const char *held;  // a button held by a key, or null
    int catchers;
    int keysDown;
    const char *run;
    int byte0, byte1;
  } cases[] = {
      {"nothing", nullptr, 0, 0, "1", 0, 0},
      {"game button 0", "g0", 0, 0, "1", 0x01, 0},
      {"game button 9 in the second byte", "g9", 0, 0, "1", 0, 0x02},
      {"game button 15", "g15", 0, 0, "1", 0, 0x80},
      {"console holds the keyboard", nullptr, KCATCH_CONSOLE, 1, "1", 0x02, 0},
      {"ui holds the keyboard", nullptr, KCATCH_UI, 0, "1", 0x02, 0},
      {"a key down in the game", nullptr, 0, 1, "1", 0x80, 0},
      {"walking with the speed key", "speed", 0, 0, "1", 0x10, 0},
      {"walking by default", nullptr, 0, 0, "0", 0x10, 0},
      {"running with the speed key", "speed", 0, 0, "0", 0, 0},
      // Bit 4 is the engine's walking bit whatever game button 4 says.
      {"game button 4 while running", "g4", 0, 0, "1", 0, 0},
      {"game button 4 while walking", "g4", 0, 0, "0", 0x10, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    CL_ClearKeys();
    Set("cl_run", c.run);
    cls.keyCatchers = c.catchers;
    anykeydown = c.keysDown;
    if (c.held) Hold(c.held);
    usercmd_t cmd = Frame();
    EXPECT_EQ(cmd.buttons[0], c.byte0);
    EXPECT_EQ(cmd.buttons[1], c.byte1);
  }
}

TEST_F(InputButtons, TapShorterThanAFrameSetsTheBitForOneCommand) {
  int t = com_frameTime;
  Button("+g3", 5, t + 2);
  Button("-g3", 5, t + 5);
  EXPECT_EQ(Frame().buttons[0], 0x08);
  EXPECT_EQ(Frame().buttons[0], 0);
  // Held across frames, the bit stays.
  Hold("g3");
  EXPECT_EQ(Frame().buttons[0], 0x08);
  EXPECT_EQ(Frame().buttons[0], 0x08);
}

TEST_F(InputButtons, GameButtonNamesFromTheCgame) {
  struct {
    const char *list;
    const char *press;  // a command that must reach the button
    int button;         // game button it holds
    const char *printed;
  } cases[] = {
      {"fire,jump", "+jump", 1, ""},
      {",fire", "+fire", 1, ""},  // an empty item leaves its button unnamed
      {"a,,c", "+c", 2, ""},
      {"b0,b1,b2,b3,b4,b5,b6,b7,b8,b9,b10,b11,b12,b13,b14,b15,b16", "+b15", 15,
       "^1BUG: cgame: some button commands left unregistered (\"b16\")\n"},
      {"b0,b1,b2,b3,b4,b5,b6,b7,b8,b9,b10,b11,b12,b13,b14,b15,b16,b17", "+b0", 0,
       "^1BUG: cgame: some button commands left unregistered (\"b16,b17\")\n"},
      {"forward,jump", "+jump", 1, "Cmd_AddButtonCommand: +/-forward already defined\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.list);
    CL_ClearKeys();
    EXPECT_EQ(Printed([&] { CL_RegisterButtonCommands(c.list); }), c.printed);
    Cmd_ExecuteString(va("%s 5 %d", c.press, com_frameTime));
    EXPECT_TRUE(kb[KB_BUTTONS + c.button].active);
  }

  // A new list takes the old names away, but never an engine button that a
  // name collided with.
  EXPECT_TRUE(Cmd_CommandExists("+jump"));
  Printed([] { CL_RegisterButtonCommands(""); });
  EXPECT_FALSE(Cmd_CommandExists("+jump"));
  EXPECT_FALSE(Cmd_CommandExists("-jump"));
  EXPECT_FALSE(Cmd_CommandExists("+g0"));
  CL_ClearKeys();
  Hold("forward");
  EXPECT_EQ(Frame().forwardmove, 127);
}

TEST_F(InputButtons, LongGameButtonNamesAreCut) {
  std::string name(120, 'x');
  Printed([&] { CL_RegisterButtonCommands(name.c_str()); });
  EXPECT_TRUE(Cmd_CommandExists(("+" + name.substr(0, 98)).c_str()));
  EXPECT_FALSE(Cmd_CommandExists(("+" + name.substr(0, 99)).c_str()));
}

TEST_F(InputButtons, VoiceRecordingButton) {
  Cmd_ExecuteString("+voiprecord 9 100");
  EXPECT_TRUE(kb[KB_VOIPRECORD].active);
  EXPECT_STREQ(Cvar_VariableString("cl_voipSend"), "1");
  Cmd_ExecuteString("-voiprecord 9 110");
  EXPECT_FALSE(kb[KB_VOIPRECORD].active);
  EXPECT_STREQ(Cvar_VariableString("cl_voipSend"), "0");
}

TEST_F(InputButtons, CenterViewUndoesThePlayerStatePitch) {
  struct {
    int deltaPitch;  // 16-bit angle
    float pitch;
  } cases[] = {{8192, -45.0f}, {-4096, 22.5f}, {0, 0.0f}};
  for (auto &c : cases) {
    cl.viewangles[0] = 33;
    cl.snap.ps.delta_angles[0] = c.deltaPitch;
    Cmd_ExecuteString("centerview");
    EXPECT_FLOAT_EQ(cl.viewangles[0], c.pitch) << c.deltaPitch;
  }
}
