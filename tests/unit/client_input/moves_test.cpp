// moves_test.cpp: the movement and view angles of a command from the
// keyboard (moves, turning, double taps), the mouse (filter, both
// acceleration styles, look or move), the joystick and the controller, and
// what every command gets at the end (the pitch limit, recoil, the wire
// angles, the cgame module's values).
#include "input_fixture.h"

#include <initializer_list>

namespace {

// The three moves of a command.
struct Moves {
  // The order the braces in the tables follow: {-5, 12, 0} is 5 back, 12 to the right and nothing
  // up or down. Expected values stay within a signed byte, -128 to 127.
  int forward, right, up;
};

// Uses EXPECT rather than ASSERT, so one wrong move does not hide the other two; the caller's
// SCOPED_TRACE tells which case failed.
void ExpectMoves(const usercmd_t &cmd, Moves m) {
  EXPECT_EQ(cmd.forwardmove, m.forward);
  EXPECT_EQ(cmd.rightmove, m.right);
  EXPECT_EQ(cmd.upmove, m.up);
}

// Carries the axis through the single untyped pointer that the error check hands to its callback.
struct Bad {
  int axis;
};

void JoystickEventOf(void *ctx) { CL_JoystickEvent(((Bad *)ctx)->axis, 100, 0); }

}  // namespace

class InputMoves : public InputTest {
 protected:
  void HoldAll(std::initializer_list<const char *> buttons) {
    for (const char *b : buttons) Hold(b);
  }
  // Each button is pressed by key 1 at the frame's start, so it counts for the whole frame.
  // Sharing the key number is fine because every button keeps its own key slots. An empty list
  // presses nothing.
  void HoldAll(const std::vector<const char *> &buttons) {
    for (const char *b : buttons) Hold(b);
  }
};

// ---- keyboard

TEST_F(InputMoves, KeyboardMovement) {
  // A single key gives 127 running and 64 walking. The clamp is lopsided: two keys to the right
  // make 254, cut to 127, while two to the left make -254, cut to -128, one further than a single
  // key's -127.
  struct {
    std::vector<const char *> held;
    const char *run;
    Moves moves;
    // Walking is expected when the speed key and cl_run agree: held with "1", or not held with
    // "0". The key thus inverts the setting instead of always slowing down.
    bool walking;
  } cases[] = {
      {{"forward"}, "1", {127, 0, 0}, false},
      {{"back"}, "1", {-127, 0, 0}, false},
      {{"moveleft"}, "1", {0, -127, 0}, false},
      {{"moveright"}, "1", {0, 127, 0}, false},
      {{"moveup"}, "1", {0, 0, 127}, false},
      {{"movedown"}, "1", {0, 0, -127}, false},
      {{"forward", "back"}, "1", {0, 0, 0}, false},
      {{"forward", "speed"}, "1", {64, 0, 0}, true},
      {{"moveleft", "moveup", "speed"}, "1", {0, -64, 64}, true},
      {{"forward"}, "0", {64, 0, 0}, true},
      {{"forward", "speed"}, "0", {127, 0, 0}, false},
      {{"strafe", "right"}, "1", {0, 127, 0}, false},
      {{"strafe", "left"}, "1", {0, -127, 0}, false},
      // Strafing turn keys and move keys add up, then clamp to a signed byte.
      {{"strafe", "left", "moveleft"}, "1", {0, -128, 0}, false},
      {{"strafe", "right", "moveright"}, "1", {0, 127, 0}, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.held[0]) + " +" + std::to_string(c.held.size() - 1) + " run " + c.run);
    // Nothing releases the keys of the case before. Left down, "forward" would cancel the "back"
    // of the second case and give 0.
    CL_ClearKeys();
    memset(&cl.viewangles, 0, sizeof(cl.viewangles));
    Set("cl_run", c.run);
    HoldAll(c.held);
    usercmd_t cmd = Frame();
    ExpectMoves(cmd, c.moves);
    EXPECT_EQ((cmd.buttons[0] & 0x10) != 0, c.walking);
    EXPECT_EQ(cl.viewangles[1], 0.0f);  // strafing never turns
  }
}

TEST_F(InputMoves, KeyboardTurning) {
  // 16 ms at 140 degrees per second is 2.24 degrees.
  struct {
    std::vector<const char *> held;
    // The factor counts only while the speed key is down: 2.24 x 1.5 = 3.36 and 2.24 x 2 = 4.48.
    // Rows without that key keep 2.24 whatever stands here.
    const char *angleSpeedKey;
    // Looking down and turning left are positive. The strafe key takes over the turn keys but
    // leaves lookup and lookdown alone.
    float pitch, yaw;
  } cases[] = {
      {{"right"}, "1.5", 0, -2.24f},
      {{"left"}, "1.5", 0, 2.24f},
      {{"right", "left"}, "1.5", 0, 0},
      {{"right", "speed"}, "1.5", 0, -3.36f},
      {{"left", "speed"}, "2", 0, 4.48f},
      {{"lookup"}, "1.5", -2.24f, 0},
      {{"lookdown", "speed"}, "1.5", 3.36f, 0},
      {{"strafe", "right"}, "1.5", 0, 0},
      {{"strafe", "lookup"}, "1.5", -2.24f, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.held[0]) + " +" + std::to_string(c.held.size() - 1));
    CL_ClearKeys();
    memset(&cl.viewangles, 0, sizeof(cl.viewangles));
    Set("cl_anglespeedkey", c.angleSpeedKey);
    HoldAll(c.held);
    Frame();
    EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-4);
    EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-4);
  }
}

TEST_F(InputMoves, DoubleTaps) {
  struct {
    const char *button;
    const char *delay;  // cl_doubletapdelay
    // With n idle frames the second press's command comes (n + 1) x 16 ms after the release's
    // command: 10 gives 176, 20 gives 336.
    int gapFrames;      // idle frames between the release and the second press
    int doubleTap;      // of the second press's command
  } cases[] = {
      {"moveleft", "250", 0, DT_MOVELEFT},
      {"moveright", "250", 0, DT_MOVERIGHT},
      {"forward", "250", 0, DT_FORWARD},
      {"back", "250", 0, DT_BACK},
      {"moveup", "250", 0, DT_UP},
      {"forward", "250", 10, DT_FORWARD},  // 176 ms later: inside 250 + 16
      {"forward", "250", 20, DT_NONE},     // 336 ms later: outside
      {"forward", "20", 0, DT_FORWARD},    // window 36 ms: the taps are 32 ms apart
      {"forward", "0", 0, DT_NONE},        // window 16 ms: the release is already too late
      {"movedown", "250", 0, DT_NONE},     // not a double-tap direction
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.button) + " delay " + c.delay + " gap " + std::to_string(c.gapFrames));
    CL_ClearKeys();
    // Game time runs on from case to case, so a double tap remembered from the last case could
    // still block this one.
    memset(&cl.doubleTap, 0, sizeof(cl.doubleTap));
    Set("cl_doubletapdelay", c.delay);
    std::string press = std::string("+") + c.button, release = std::string("-") + c.button;
    // Button instead of Hold, because the release has to name the same key and Hold offers no
    // release.
    Button(press.c_str(), 30, com_frameTime);
    EXPECT_EQ(Frame().doubleTap, DT_NONE);
    // One millisecond into the next frame, so press and release reach the builder in separate
    // commands.
    Button(release.c_str(), 30, com_frameTime + 1);
    EXPECT_EQ(Frame().doubleTap, DT_NONE);
    for (int i = 0; i < c.gapFrames; i++) EXPECT_EQ(Frame().doubleTap, DT_NONE);
    Button(press.c_str(), 30, com_frameTime + 1);
    EXPECT_EQ(Frame().doubleTap, c.doubleTap);
    EXPECT_EQ(Frame().doubleTap, DT_NONE);  // reported once
  }
}

TEST_F(InputMoves, NoDoubleTapAgainUntilItsWindowHasPassed) {
  // One press and one release, each in a command of its own, 32 ms in all. The two results are
  // or-ed so that a single check against DT_NONE covers both commands.
  auto tap = [&] {
    Button("+forward", 30, com_frameTime);
    int first = Frame().doubleTap;
    Button("-forward", 30, com_frameTime + 1);
    int second = Frame().doubleTap;
    return first | second;
  };
  tap();
  Button("+forward", 30, com_frameTime);
  EXPECT_EQ(Frame().doubleTap, DT_FORWARD);
  Button("-forward", 30, com_frameTime + 1);
  Frame();
  // Two more taps right away: still inside the window of the last double tap.
  EXPECT_EQ(tap(), DT_NONE);
  // This press is built 64 ms after the reported double tap: one frame for its release, two for
  // the tap above and one for this press. Without the block it would pair with that tap.
  Button("+forward", 30, com_frameTime);
  EXPECT_EQ(Frame().doubleTap, DT_NONE);
  Button("-forward", 30, com_frameTime + 1);
  Frame();
  for (int i = 0; i < 20; i++) Frame();  // 320 ms: the window (266 ms) has passed
  // A fresh first tap is needed, since the earlier ones are by now too old to pair with the next
  // press.
  tap();
  Button("+forward", 30, com_frameTime);
  EXPECT_EQ(Frame().doubleTap, DT_FORWARD);
}

TEST_F(InputMoves, AnotherDirectionBetweenTwoTapsCancelsTheDoubleTap) {
  Button("+forward", 30, com_frameTime);
  Frame();
  Button("-forward", 30, com_frameTime + 1);
  // Pressed after the forward release but in the same frame. The two forward presses stay 32 ms
  // apart, as in the plain double tap above, so only this key can be what cancels it.
  Button("+moveleft", 31, com_frameTime + 2);
  Frame();
  Button("-moveleft", 31, com_frameTime + 1);
  Button("+forward", 30, com_frameTime + 2);
  EXPECT_EQ(Frame().doubleTap, DT_NONE);
}

// ---- mouse

TEST_F(InputMoves, MouseLooksOrMoves) {
  // Motion 10, 4 at sensitivity 5: 50, 20 before the m_ factors.
  struct {
    const char *name;
    const char *freelook;
    std::vector<const char *> held;
    float cgameSensitivity;
    // Angles use 0.022: 20 x 0.022 = 0.44 and 50 x -0.022 = -1.1. Moves use 0.25: 20 gives -5, as
    // motion towards the player walks back, and 50 gives 12.5, cut to 12.
    float pitch, yaw;
    Moves moves;
  } cases[] = {
      {"freelook", "1", {}, 1, 0.44f, -1.1f, {0, 0, 0}},
      {"no freelook: vertical motion moves", "0", {}, 1, 0, -1.1f, {-5, 0, 0}},
      {"mouse look key", "0", {"mlook"}, 1, 0.44f, -1.1f, {0, 0, 0}},
      {"strafe: both axes move", "1", {"strafe"}, 1, 0, 0, {-5, 12, 0}},
      {"strafe wins over mouse look", "1", {"strafe", "mlook"}, 1, 0, 0, {-5, 12, 0}},
      {"zoomed view", "1", {}, 0.5f, 0.22f, -0.55f, {0, 0, 0}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    CL_ClearKeys();
    memset(&cl.viewangles, 0, sizeof(cl.viewangles));
    Set("cl_freelook", c.freelook);
    cl.cgameSensitivity = c.cgameSensitivity;
    HoldAll(c.held);
    CL_MouseEvent(6, 1, 0);
    CL_MouseEvent(4, 3, 0);  // motion adds up until the command
    usercmd_t cmd = Frame();
    EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-4);
    EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-4);
    ExpectMoves(cmd, c.moves);
  }
}

TEST_F(InputMoves, MouseMoveClampsToASignedByte) {
  Set("cl_freelook", "0");
  // 200 x 5 x 0.25 is 250 either way, far enough past both ends of the byte to show the clamp.
  CL_MouseEvent(0, -200, 0);
  EXPECT_EQ(Frame().forwardmove, 127);
  CL_MouseEvent(0, 200, 0);
  EXPECT_EQ(Frame().forwardmove, -128);
}

TEST_F(InputMoves, MouseFilterAveragesTheLastTwoFrames) {
  // Yaw change per frame for motion 10, 20, 0 (sensitivity 5, m_yaw 0.022).
  struct {
    const char *filter;
    // With the filter, each frame averages its motion with the one before: (0 + 10) / 2 = 5, (10 +
    // 20) / 2 = 15, (20 + 0) / 2 = 10. Times 5 and 0.022 that is 0.55, 1.65 and 1.1, so the view
    // still turns in the frame without motion.
    float yaw[3];
  } cases[] = {
      {"0", {-1.1f, -2.2f, 0}},
      {"1", {-0.55f, -1.65f, -1.1f}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.filter);
    // The first filtered value counts on an empty previous frame, so motion left in either history
    // slot would spoil it.
    memset(cl.mouseDx, 0, sizeof(cl.mouseDx));
    memset(cl.mouseDy, 0, sizeof(cl.mouseDy));
    Set("m_filter", c.filter);
    const int motion[3] = {10, 20, 0};
    for (int i = 0; i < 3; i++) {
      // Zeroed before each frame so that the check sees that frame's change and not the running
      // sum.
      cl.viewangles[1] = 0;
      if (motion[i]) CL_MouseEvent(motion[i], 0, 0);
      Frame();
      EXPECT_NEAR(cl.viewangles[1], c.yaw[i], 1e-4) << i;
    }
  }
}

TEST_F(InputMoves, MouseAcceleration) {
  // Motion 32, -16 over 16 ms.
  struct {
    const char *name;
    // Style 0 multiplies the rate by this and adds it to the sensitivity; style 1 uses it as the
    // exponent of the power.
    const char *accel, *style;
    // Yaw worked through: off, 32 x 5 x 0.022 = 3.52; style 0, 32 x 6.118 x 5 x 0.022 = 21.5355;
    // style 1, (32 + 0.16 x 5) x 5 x 5 x 0.022 = 18.04. Pitch does the same with 16, and in style
    // 1 with power 0.04.
    float pitch, yaw;
    const char *printed;  // with cl_showmouserate 1
  } cases[] = {
      {"off: sensitivity once", "0", "0", -1.76f, -3.52f, ""},
      // rate sqrt(32² + 16²) / 16 = 2.236; factor 5 + 1.118 = 6.118, then 5 again.
      {"style 0: sensitivity twice", "0.5", "0", -10.7677f, -21.5355f,
       "rate: 2.236068, accelSensitivity: 6.118034\n"},
      // Per axis: rate 2 and 1, power (rate / 5)², then 5 x (v + sign x power x 5), then 5 again.
      {"style 1: sensitivity twice", "2", "1", -8.91f, -18.04f,
       "ratex: 2.000000, ratey: 1.000000, powx: 0.160000, powy: 0.040000\n"},
  };
  Set("cl_showmouserate", "1");
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    memset(&cl.viewangles, 0, sizeof(cl.viewangles));
    Set("cl_mouseAccel", c.accel);
    Set("cl_mouseAccelStyle", c.style);
    CL_MouseEvent(32, -16, 0);
    EXPECT_EQ(Printed([&] { Frame(); }), c.printed);
    EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-3);
    EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-3);
  }
}

TEST_F(InputMoves, ModulesHoldingTheKeyboardTakeTheMouse) {
  struct {
    // The console is the exception: it may hold the keyboard while the mouse still turns the view.
    int catchers;
    bool turns;
  } cases[] = {
      {0, true},
      {KCATCH_CONSOLE, true},
      {KCATCH_UI, false},
      {KCATCH_CGAME, false},
      {KCATCH_UI | KCATCH_CGAME, false},
  };
  for (auto &c : cases) {
    cl.viewangles[1] = 0;
    cls.keyCatchers = c.catchers;
    CL_MouseEvent(10, 0, 0);
    Frame();
    EXPECT_EQ(cl.viewangles[1] != 0, c.turns) << c.catchers;
  }
}

// ---- joystick and controller

TEST_F(InputMoves, JoystickAxisRoles) {
  // Axis values; the default roles: side 0, forward 1, pitch 3, yaw 4 (axis 2 is up).
  const int axes[6] = {100, 40, 30, 50, 60, 0};
  struct {
    const char *name;
    std::vector<const char *> held;
    std::vector<std::pair<const char *, const char *>> settings;
    float pitch, yaw;
    // Axis 2 goes into the up move unscaled, so 30 stays 30. In the last row forward reads axis 3,
    // -0.25 x 50 = -12.5, cut to -12, and pitch axis 6 does not exist, so pitch stays 0.
    Moves moves;
  } cases[] = {
      // yaw 0.016 x -0.022 x 60, side 0.25 x 100, pitch 0.016 x 0.022 x 50, forward -0.25 x 40
      {"plain", {}, {}, 0.0176f, -0.02112f, {-10, 25, 30}},
      // yaw 0.016 x 0.25 x 100, side int(-0.022 x 60)
      {"strafe swaps yaw and side", {"strafe"}, {}, 0.0176f, 0.4f, {-10, -1, 30}},
      // pitch 0.016 x -0.25 x 40, forward int(0.022 x 50)
      {"mouse look swaps pitch and forward", {"mlook"}, {}, -0.16f, -0.02112f, {1, 25, 30}},
      {"speed key turns faster", {"speed"}, {}, 0.0264f, -0.03168f, {-10, 25, 30}},
      {"axis settings outside the axes count nothing", {}, {{"j_side_axis", "7"}, {"j_yaw_axis", "-1"}},
       0.0176f, 0, {-10, 0, 30}},
      {"forward from axis 3", {}, {{"j_forward_axis", "3"}, {"j_pitch_axis", "6"}}, 0, -0.02112f, {-12, 25, 30}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    CL_ClearKeys();
    memset(&cl.viewangles, 0, sizeof(cl.viewangles));
    for (auto &s : c.settings) Set(s.first, s.second);
    for (int i = 0; i < 6; i++) CL_JoystickEvent(i, axes[i], 0);
    HoldAll(c.held);
    usercmd_t cmd = Frame();
    EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-5);
    EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-5);
    ExpectMoves(cmd, c.moves);
    // TearDown resets settings only after the whole table. Left at "7", j_side_axis would take
    // away the 25 to the side that the next row expects.
    for (auto &s : c.settings) Set(s.first, Cvar_Get(s.first, "", 0)->resetString);
  }
}

TEST_F(InputMoves, JoystickAddsToKeysAndClampsToASignedByte) {
  struct {
    const char *held;
    // The side axis adds a quarter of its value to the key: 127 + 25 is cut to 127, -127 - 25 to
    // -128, and -127 + 25 = -102 fits.
    int side, up;
    Moves moves;
  } cases[] = {
      {"moveright", 100, 500, {0, 127, 127}},
      {"moveleft", -100, -500, {0, -128, -128}},
      {"moveleft", 100, 0, {0, -102, 0}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.held);
    CL_ClearKeys();
    CL_JoystickEvent(0, c.side, 0);
    // Sent even when it is 0, so that the -500 of the second case cannot reach the third.
    CL_JoystickEvent(2, c.up, 0);
    Hold(c.held);
    ExpectMoves(Frame(), c.moves);
  }
}

TEST_F(InputMoves, ControllerUsesItsOwnAxes) {
  Set("in_xbox360ControllerAvailable", "1");
  Set("j_side_axis", "5");  // the joystick roles do not apply
  const int axes[6] = {100, -40, 30, 0, -127, 127};
  for (int i = 0; i < 6; i++) CL_JoystickEvent(i, axes[i], 0);
  Hold("moveright");
  usercmd_t cmd = Frame();
  // Full throw, 127, turns as fast as a held key: 140 degrees per second for 16 ms is 2.24.
  EXPECT_NEAR(cl.viewangles[0], 2.24f, 1e-4);
  EXPECT_NEAR(cl.viewangles[1], -2.24f, 1e-4);
  // Forward and up are the raw values of axes 1 and 2, without the joystick's 0.25. The key alone
  // already gives 127 to the right, so more from an axis would be clamped.
  ExpectMoves(cmd, {-40, 127, 30});
  EXPECT_EQ(cmd.buttons[0] & 0x10, 0);
}

TEST_F(InputMoves, BadJoystickAxisIsADropError) {
  // Axes 0 to 5 exist, so the table tests both sides of each end. The lowest int is written as a
  // difference because 2147483648 does not fit an int before the minus applies.
  struct {
    int axis;
    bool bad;
  } cases[] = {{-1, true}, {6, true}, {-2147483647 - 1, true}, {0, false}, {5, false}};
  for (auto &c : cases) {
    Bad b{c.axis};
    testing::internal::CaptureStdout();
    bool raised = RaisesError(JoystickEventOf, &b);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(raised, c.bad) << c.axis;
    // The else branch indexes the axis array with the case's number, so only good axes may get
    // there.
    if (c.bad) EXPECT_EQ(std::string(com_errorMessage), "CL_JoystickEvent: bad axis " + std::to_string(c.axis));
    else EXPECT_EQ(cl.joystickAxis[c.axis], 100);
  }
}

// ---- the end of every command

TEST_F(InputMoves, PitchMovesAtMostNinetyDegreesPerCommand) {
  struct {
    float start;
    // 10000 gives 160 degrees in 16 ms, cut to 90; 5000 gives 80, which passes uncut. The cut is
    // measured from the starting pitch: from 10, looking up ends at 10 - 90 = -80.
    const char *pitchSpeed;  // 16 ms of it
    const char *held;
    float pitch;
  } cases[] = {
      {0, "10000", "lookdown", 90},
      {0, "10000", "lookup", -90},
      {10, "10000", "lookup", -80},
      {0, "5000", "lookdown", 80},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.held) + " " + c.pitchSpeed);
    CL_ClearKeys();
    cl.viewangles[0] = c.start;
    Set("cl_pitchspeed", c.pitchSpeed);
    Hold(c.held);
    Frame();
    EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-3);
  }
  // The limit is per command, not a range of the view.
  CL_ClearKeys();
  cl.viewangles[0] = 0;
  Set("cl_pitchspeed", "10000");
  Hold("lookdown");
  Frame();
  // The key is still down, so this command adds another 90 to the first one's.
  Frame();
  EXPECT_NEAR(cl.viewangles[0], 180, 1e-3);
}

TEST_F(InputMoves, RecoilIsAppliedOnce) {
  // The recoil is added to the pitch and kept only if the sum stays within 40 degrees either way:
  // 38 - 5 = 33 counts, 38 + 5 = 43 and -30 - 12 = -42 do not.
  struct {
    float start;
    const char *recoil;
    float pitch;
  } cases[] = {
      {0, "-5", -5},
      {38, "-5", 33},
      {38, "5", 38},  // past 40 degrees: dropped, but still used up
      {-30, "-12", -30},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.recoil);
    cl.viewangles[0] = c.start;
    Set("cg_recoilPitch", c.recoil);
    Frame();
    EXPECT_FLOAT_EQ(cl.viewangles[0], c.pitch);
    Frame();
    EXPECT_FLOAT_EQ(cl.viewangles[0], c.pitch);
    EXPECT_EQ(Cvar_VariableValue("cg_recoilPitch"), 0.0f);
    EXPECT_STREQ(Cvar_VariableString("cg_recoilPitch"), c.recoil);  // only the value is consumed
    // The text still reads as it was set, and the first two cases both use "-5". Passing through
    // "0" makes the next Set a real change of text.
    Set("cg_recoilPitch", "0");
  }
}

TEST_F(InputMoves, CommandCarriesWireAnglesAndTheCgameValues) {
  // Degrees x 65536 / 360, cut towards zero, then the low 16 bits: 720.5 gives 131163, less 131072
  // is 91; -2.24 gives -407, which wraps to 65129.
  struct {
    float degrees;
    int wire;
  } cases[] = {
      {90, 16384}, {-90, 49152}, {1, 182}, {-1, 65354}, {360, 0}, {359.99f, 65534}, {720.5f, 91}, {-2.24f, 65129},
  };
  for (auto &c : cases) {
    // Set directly before the frame, so even a jump to 720.5 is the command's starting angle and
    // the 90 degree limit does not touch it.
    cl.viewangles[0] = cl.viewangles[1] = cl.viewangles[2] = c.degrees;
    usercmd_t cmd = Frame();
    for (int i = 0; i < 3; i++) EXPECT_EQ(cmd.angles[i], c.wire) << c.degrees << " angle " << i;
  }

  cl.serverTime = 123456;
  cl.cgameUserCmdValue = 7;
  cl.cgameFlags = 3;
  cl.cgameMpIdentClient = 12;
  usercmd_t cmd = Frame();
  EXPECT_EQ(cmd.serverTime, 123456);
  EXPECT_EQ(cmd.weapon, 7);
  EXPECT_EQ(cmd.flags, 3);
  EXPECT_EQ(cmd.identClient, 12);

  // The ring keeps the last 64: command n in slot n mod 64.
  int first = cl.cmdNumber + 1;
  // 70 commands are more than the 64 slots, so the first six are overwritten and the wrap is
  // really tested.
  for (int i = 0; i < 70; i++) {
    // Makes each command's server time equal its own number, which lets the loop below recognise
    // it in its slot.
    cl.serverTime = first + i;
    Frame();
  }
  // Starts 63 back because the command 64 back shared its slot with the newest one and is gone.
  for (int n = cl.cmdNumber - 63; n <= cl.cmdNumber; n++) EXPECT_EQ(cl.cmds[n & CMD_MASK].serverTime, n) << n;
}
