// frontend_test.cpp: the sound front end: start-up lines and back-end
// choice, the listing commands, running on without a device or with sound
// switched off, "play", and names that cannot be registered.
#include "snd_fixture.h"

#include "client/snd_openal.h"

namespace {

// The empty subclass gives these tests a suite name of their own and adds no set-up to the shared
// fixture.
class FrontEnd : public SoundTest {};

TEST_F(FrontEnd, StartsTheBuiltInMixerAndPrintsItsInfo) {
  std::string out = Boot();
  // Position 0 means nothing may be printed ahead of the banner, not even a warning.
  EXPECT_EQ(out.find("------ Initializing Sound -----\nUsing builtin sound backend\n"), 0u) << out;
  // The muted line belongs to start-up: ListingCommands asks again after Boot and finds the stereo
  // line directly under the heading.
  EXPECT_NE(out.find("----- Sound Info -----\nsound system is muted\n    1 stereo\n16384 samples\n   16 samplebits\n"
                     "    1 submission_chunk\n22050 speed\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" DMA buffer\nNo background file.\n----------------------\n"
                     "------------------------------------\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Sound memory manager started\n"), std::string::npos) << out;
  // No sound file was put in place, so even the default sound is missing; start-up must warn and
  // carry on.
  EXPECT_NE(out.find("^3WARNING: could not find sound/feedback/hit.wav – using default\n"), std::string::npos) << out;
  // With OpenAL asked for, its failed start falls back to the mixer as well
  // (whatever devices the machine has: the device seam refuses them all).
  S_Shutdown();
  Cvar_Set("s_usemodule", "1");
  // The driver table is global, so it is saved here and put back straight after S_Init. Otherwise
  // later tests would inherit the refusing OpenDevice.
  sndALOutput_t real = snd_alOutput;
  snd_alOutput.OpenDevice = [](const char *) -> ALCdevice * { return nullptr; };
  out = Output([] { S_Init(); });
  snd_alOutput = real;
  EXPECT_NE(out.find("Failed to open OpenAL device.\nUsing builtin sound backend\n"), std::string::npos) << out;
}

TEST_F(FrontEnd, ListingCommands) {
  Put("sound/feedback/hit.wav", Dc16(1, 22050, 1500, 100));
  // 100 frames at 11025 Hz become 200 samples at the mixer's 22050 Hz, which is the length listed
  // below.
  Put("sound/two.wav", Dc16(1, 11025, 100, 100));
  Boot();
  S_RegisterSound("sound/two.wav", brfalse);
  S_StartLocalSound(1, CHAN_LOCAL_SOUND);
  std::string out = Output([] { Cmd_ExecuteString("s_list"); });
  // 1500 samples take two blocks of 1024 and 200 samples take one. Three blocks of 2060 bytes make
  // the 6180 used, out of a store of 12288 blocks.
  EXPECT_EQ(out,
            "  1500[16bit] : sound/feedback/hit.wav[resident]\n"
            "   200[16bit] : sound/two.wav[resident]\n"
            "Total resident: 1700\n" +
                std::to_string(12288 * 2060 - 3 * 2060) + " bytes free sound buffer memory, 6180 total used\n");
  out = Output([] { Cmd_ExecuteString("s_info"); });
  EXPECT_EQ(out.find("----- Sound Info -----\n    1 stereo\n"), 0u) << out;
}

TEST_F(FrontEnd, WithoutADeviceEverythingIsHarmless) {
  // The refusal has to be set before Boot, because that is when the device is opened.
  sndtest::dev.fail = true;
  Put("sound/a.wav", Dc16(1, 22050, 100, 100));
  Put("music/m.wav", Dc16(2, 22050, 100, 100));
  std::string out = Boot();
  EXPECT_NE(out.find("Using builtin sound backend\n"), std::string::npos) << out;
  EXPECT_EQ(Output([] { Cmd_ExecuteString("s_info"); }),
            "----- Sound Info -----\nsound system not started\n----------------------\n");
  // The output is captured and ignored: these commands just have to return. "music music/m.wav"
  // names a file that exists, which gives the handle check at the end something to find.
  for (const char *cmd : {"play sound/a", "play sound/a.wav", "music a b", "music music/m.wav", "music", "s_list",
                          "s_stop"})
    Output([&] { Cmd_ExecuteString(cmd); });
  vec3_t o = {0, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(S_RegisterSound("sound/a.wav", brfalse), 0);
  S_StartSound(o, 1, 0, 0);
  S_StartLocalSound(0, 0);
  S_AddLoopingSound(1, o, o, 0);
  S_Respatialize(0, o, axis, 0);
  S_UpdateEntityPosition(1, o);
  byte pcm[8] = {};
  S_RawSamples(0, 2, 22050, 2, 2, pcm, 1, -1);
  Output([] { S_Update(); });
  S_ClearSoundBuffer();
  S_DisableSounds();
  S_StopAllSounds();
  EXPECT_EQ(S_GetSoundLength(0), -1);
  EXPECT_EQ(S_AvailableCaptureSamples(), 0);
  EXPECT_EQ(sndtest::dev.begins, 0) << "nothing touches a ring that does not exist";
  // The music file opened without a device is closed with the back end.
  S_Shutdown();
  int open = 0;
  // Counts the slots that still hold an open file; slot 0 is skipped, as handle 0 stands for a
  // failed open.
  for (int i = 1; i < MAX_FILE_HANDLES; i++) open += fsh[i].handleFiles.file.o != nullptr;
  EXPECT_EQ(open, 0);
}

TEST_F(FrontEnd, SwitchedOffSoundIsNoCommandAndNoOp) {
  Start();
  Cvar_Get("s_initsound", "1", 0);
  Cvar_Set("s_initsound", "0");
  std::string out = Output([] { S_Init(); });
  EXPECT_EQ(out, "------ Initializing Sound -----\nSound Disabled\n");
  // Start-up stops before the commands are added, so the console does not know s_list, and the
  // calls below must cope without a back end.
  EXPECT_EQ(Cmd_FindCommand("s_list"), nullptr);
  EXPECT_EQ(S_RegisterSound("sound/a.wav", brfalse), 0);
  EXPECT_EQ(S_GetCurrentSoundTime(), 0);
  S_Update();
  S_StopAllSounds();
  // A restart with sound on again brings the commands back; off again removes them.
  S_Shutdown();
  Cvar_Set("s_initsound", "1");
  Cvar_Set("s_usemodule", "0");
  Output([] { S_Init(); });
  EXPECT_NE(Cmd_FindCommand("s_list"), nullptr);
  S_Shutdown();
  Cvar_Set("s_initsound", "0");
  Output([] { S_Init(); });
  EXPECT_EQ(Cmd_FindCommand("play"), nullptr);
  // Of the three S_Init calls in this test, just the one with sound switched on may reach the
  // device.
  EXPECT_EQ(sndtest::dev.inits, 1);
}

TEST_F(FrontEnd, PlayAddsWavToNamesWithoutADot) {
  Put("sound/a.wav", Dc16(1, 22050, 3000, 100));
  Put("sound/b.wav", Dc16(1, 22050, 3000, 100));
  Put("sound/c.ogg", oggw::Encode(22050, 1, 3000, 5));
  Boot();
  // Four names in one command: two lack a dot and get ".wav", while "b.wav" and "c.ogg" stay as
  // typed.
  Output([] { Cmd_ExecuteString("play sound/a sound/b.wav sound/c.ogg sound/missing"); });
  std::vector<std::string> names;
  for (int i = 0; i < s_numSfx; i++) names.push_back(s_knownSfx[i].soundName);
  // The default sound is registered first and holds slot 0. The missing file still gets an entry,
  // under its completed name.
  EXPECT_EQ(names, (std::vector<std::string>{"sound/feedback/hit.wav", "sound/a.wav", "sound/b.wav", "sound/c.ogg",
                                             "sound/missing.wav"}));
  int playing = 0;
  for (auto &ch : s_channels) playing += ch.thesfx != nullptr;
  // sound/missing takes no channel, so four names give three playing sounds.
  EXPECT_EQ(playing, 3);
}

TEST_F(FrontEnd, NamesThatCannotBeRegisteredAnswerTheDefault) {
  Boot();
  struct {
    const char *name;
    const char *printed;
  } cases[] = {
      {nullptr, "^3WARNING: S_FindName: NULL\n"},
      {"", "^3WARNING: S_FindName: empty name\n"},
      {"sound/0123456789012345678901234567890123456789012345678901234.wav", "Sound name exceeds MAX_BRPATH\n"},
      {"sound/none.wav", "^3WARNING: could not find sound/none.wav – using default\n"},
      {"*player.wav", "^3WARNING: could not find *player.wav – using default\n"},
  };
  for (auto &c : cases) {
    // Starting from -1 proves that the 0 checked below was returned by the call.
    sfxHandle_t h = -1;
    std::string out = Output([&] { h = S_RegisterSound(c.name, brfalse); });
    EXPECT_EQ(h, 0) << (c.name ? c.name : "(null)");
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
  }
  // Out-of-range handles: messages as the interface has always printed them.
  EXPECT_EQ(Output([] { EXPECT_EQ(S_GetSoundLength(999), -1); }), "^3S_StartSound: handle 999 out of range\n");
  EXPECT_EQ(Output([] { EXPECT_EQ(S_SoundDuration(-2), 0); }), "^3S_Base_SoundDuration: handle -2 out of range\n");
  EXPECT_EQ(Output([] { S_StartLocalSound(77, 0); }), "^3S_StartLocalSound: handle 77 out of range\n");
  vec3_t o = {0, 0, 0};
  // Entity 1 is valid, so the message can come from the handle check alone.
  EXPECT_EQ(Output([&] { S_AddLoopingSound(1, o, o, 4096); }), "^3S_AddLoopingSound: handle 4096 out of range\n");
}

}  // namespace
