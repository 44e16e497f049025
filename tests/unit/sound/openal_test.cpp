// openal_test.cpp: the OpenAL back end on OpenAL's loopback device: start
// lines and pool sizes, registration and the default sound, lengths,
// one-shots and their distance fade, the player's own sounds, priorities
// in a full pool, eviction, loops kept in phase and resumed in phase, bad
// numbers from modules.
#include "openal_fixture.h"

#include <cmath>

namespace {

using altest::RATE;

// The output level of frame `frame`, channel `c`.
float At(const std::vector<float> &out, int frame, int c = 0) { return out[(size_t)frame * 2 + c]; }

TEST_F(OpenAlTest, StartLinesAndPoolSizes) {
  PutHit();
  struct {
    const char *sources;
    int created;
  } cases[] = {{nullptr, 96}, {"8", 16}, {"16", 16}, {"500", 128}, {"128", 128}};
  for (auto &c : cases) {
    std::vector<std::pair<const char *, std::string>> sets;
    if (c.sources) sets.push_back({"s_alSources", c.sources});
    std::string out = BootAl(sets);
    EXPECT_EQ(srcCount, c.created) << (c.sources ? c.sources : "default");
    EXPECT_NE(out.find("------ Initializing Sound -----\nAllocated " + std::to_string(c.created) + " sources.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Using OpenAL sound backend\n------------------------------------\n"), std::string::npos)
        << out;
    // Every start after a restart registers and locks the default sound again.
    ASSERT_GE(default_sfx, 0);
    EXPECT_STREQ(knownSfx[default_sfx].filename, "sound/feedback/hit.wav");
    EXPECT_TRUE(knownSfx[default_sfx].inMemory && knownSfx[default_sfx].isLocked);
    EXPECT_EQ(S_RegisterSound("sound/feedback/hit.wav", brfalse), default_sfx);
    S_Shutdown();
    EXPECT_EQ(numSfx, 0);
    EXPECT_EQ(srcCount, 0);
  }
}

TEST_F(OpenAlTest, NamedDeviceFallsBackToTheDefault) {
  PutHit();
  static int opens;
  snd_alOutput.OpenDevice = [](const char *name) -> ALCdevice * {
    opens++;
    return name ? nullptr : altest::LoopbackOpen(nullptr);
  };
  std::string out = BootAl({{"s_alDevice", "no such device"}});
  EXPECT_EQ(opens, 2);
  EXPECT_NE(out.find("Failed to open OpenAL device 'no such device', trying default.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Using OpenAL sound backend\n"), std::string::npos) << out;
  S_Shutdown();
  // No device at all: the built-in mixer takes over.
  snd_alOutput.OpenDevice = [](const char *) -> ALCdevice * { return nullptr; };
  out = BootAl();
  EXPECT_NE(out.find("Failed to open OpenAL device.\nUsing builtin sound backend\n"), std::string::npos) << out;
  S_Shutdown();
  snd_alOutput.OpenDevice = altest::LoopbackOpen;
  snd_alOutput.CreateContext = [](ALCdevice *) -> ALCcontext * { return nullptr; };
  out = BootAl();
  EXPECT_NE(out.find("Failed to create OpenAL context.\nUsing builtin sound backend\n"), std::string::npos) << out;
}

TEST_F(OpenAlTest, MissingDefaultSoundIsFatal) {
  // Not through BootAl: its capture of the output would swallow the message.
  Start();
  Cvar_Get("s_usemodule", "1", CVF_ARCHIVED);
  BR_EXPECT_FATAL(S_Init(), "Can't load default sound effect sound/feedback/hit.wav");
}

TEST_F(OpenAlTest, RegistrationAndLengths) {
  PutHit();
  Put("sound/long.wav", Dc16(1, RATE, RATE * 3 / 2, 100));   // 1.5 s
  Put("sound/stereo.wav", Dc16(2, 11025, 11025 * 5 / 2, 100));  // 2.5 s
  Put("sound/lazy.wav", Dc16(1, RATE, RATE * 2, 100));
  BootAl();
  sfxHandle_t longSfx = S_RegisterSound("sound/long.wav", brfalse);
  EXPECT_GT(longSfx, 0);
  EXPECT_EQ(S_RegisterSound("SOUND/LONG.WAV", brfalse), longSfx) << "names are found without regard to case";
  EXPECT_EQ(S_GetSoundLength(longSfx), 1) << "whole seconds, truncated";
  EXPECT_EQ(S_GetSoundLength(S_RegisterSound("sound/stereo.wav", brfalse)), 2);

  // Only checked, never loaded: the length comes from what the check decoded.
  Cvar_Set("s_alPrecache", "0");
  sfxHandle_t lazy = S_RegisterSound("sound/lazy.wav", brfalse);
  EXPECT_FALSE(knownSfx[lazy].inMemory);
  EXPECT_TRUE(knownSfx[lazy].isDefaultChecked);
  EXPECT_EQ(S_GetSoundLength(lazy), 2);
  S_StartLocalSound(lazy, 0);
  EXPECT_TRUE(knownSfx[lazy].inMemory) << "the first play loads it";

  struct {
    const char *name;
    const char *printed;
  } refused[] = {
      {nullptr, "^3WARNING: S_AL_RegisterSound: NULL\n"},
      {"", "^3WARNING: S_AL_RegisterSound: empty name\n"},
      {"sound/none.wav", "^3WARNING: Using default sound for sound/none.wav\n"},
      {"sound/nothing", "Unknown extension for sound/nothing\n^3WARNING: Using default sound for sound/nothing\n"},
  };
  for (auto &r : refused) {
    sfxHandle_t h = 99;
    std::string out = Output([&] { h = S_RegisterSound(r.name, brfalse); });
    EXPECT_EQ(h, 0) << r.printed;
    EXPECT_NE(out.find(r.printed), std::string::npos) << out;
  }
  std::string longName(64, 'a');
  EXPECT_EQ(Output([&] { S_RegisterSound(longName.c_str(), brfalse); }), "Sound name exceeds MAX_BRPATH\n");
  // A default entry plays the default sound's buffer, and its length.
  sfxHandle_t none = -1;
  for (int i = 0; i < numSfx; i++)
    if (!strcmp(knownSfx[i].filename, "sound/none.wav")) none = i;
  ASSERT_GT(none, 0);
  EXPECT_EQ(knownSfx[none].buffer, knownSfx[default_sfx].buffer);
  EXPECT_EQ(S_GetSoundLength(none), 0);
  EXPECT_EQ(Output([] { EXPECT_EQ(S_GetSoundLength(4000), 1); }),
            "^1ERROR: S_AL_CheckInput: handle 4000 out of range\n");
  EXPECT_EQ(S_GetSoundLength(-1), 1);
  EXPECT_EQ(S_SoundDuration(longSfx), 0);
  Cvar_Set("s_alPrecache", "1");
}

TEST_F(OpenAlTest, OneShotsPlayAtTheirGainAndFadeBeyondTheMaximumDistance) {
  PutHit();
  Put("sound/dc.wav", Dc16(1, RATE, RATE, 16384));
  BootAl();
  sfxHandle_t h = S_RegisterSound("sound/dc.wav", brfalse);
  vec3_t zero = {0, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_Respatialize(0, zero, axis, 0);

  // Local sounds: the level follows s_volume x s_alGain exactly.
  struct {
    const char *volume, *gain;
    float expected;
  } levels[] = {{"0.8", "1", 0.8f}, {"0.4", "1", 0.4f}, {"0.8", "0.5", 0.4f}, {"1", "0.25", 0.25f}};
  float unit = 0;
  for (auto &l : levels) {
    Cvar_Set("s_volume", l.volume);
    Cvar_Set("s_alGain", l.gain);
    S_StartLocalSound(h, CHAN_LOCAL_SOUND);
    std::vector<float> out = Run(5);
    float level = At(out, 1000);
    EXPECT_EQ(level, At(out, 1000, 1)) << "a centred sound is heard alike on both channels";
    if (!unit) unit = level / l.expected;
    EXPECT_NEAR(level / l.expected, unit, unit * 1e-5) << l.volume << " x " << l.gain;
    S_StopAllSounds();
    Run(1);
  }
  EXPECT_GT(unit, 0.2f);

  // Positioned one-shots: the extra fade past s_alMaxDistance over s_alGraceDistance.
  Cvar_Set("s_volume", "0.8");
  Cvar_Set("s_alGain", "1");
  struct {
    float distance, fade;
  } fades[] = {{100, 1}, {1024, 1}, {1280, 0.5f}, {1408, 0.25f}, {1536, 0}, {5000, 0}};
  for (auto &f : fades) {
    vec3_t at = {f.distance, 0, 0};
    S_StartSound(at, 7, CHAN_BODY, h);
    int src = SourceOf(h);
    ASSERT_GE(src, 0);
    EXPECT_FLOAT_EQ(Gain(src), 0.8f * f.fade) << f.distance;
    EXPECT_EQ(srcList[src].priority, SRCPRI_ONESHOT);
    EXPECT_FALSE(srcList[src].isTracking) << "a fixed origin";
    EXPECT_EQ(State(src), AL_PLAYING) << "far sounds are started all the same";
    S_StopAllSounds();
  }

  // A finished one-shot is reaped by the next update.
  S_StartLocalSound(h, 0);
  EXPECT_EQ(srcActiveCnt, 1);
  Run(60);
  EXPECT_EQ(srcActiveCnt, 0);
  EXPECT_EQ(SourceOf(h), -1);
}

TEST_F(OpenAlTest, ThePlayersOwnSoundsCloseToTheListenerAreLocal) {
  PutHit();
  Put("sound/dc.wav", Dc16(1, RATE, RATE, 16384));
  BootAl();
  sfxHandle_t h = S_RegisterSound("sound/dc.wav", brfalse);
  clc.clientNum = 5;
  vec3_t listener = {100, 100, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_Respatialize(5, listener, axis, 0);
  struct {
    int entity;
    float offset;
    bool local;
  } cases[] = {{5, 48, true}, {5, 0, true}, {5, 49, false}, {6, 0, false}};
  for (auto &c : cases) {
    vec3_t at = {100 + c.offset, 100, 0};
    S_UpdateEntityPosition(c.entity, at);
    S_StartSound(nullptr, c.entity, CHAN_BODY, h);
    int src = SourceOf(h);
    ASSERT_GE(src, 0);
    EXPECT_EQ(srcList[src].local, c.local) << c.entity << " at " << c.offset;
    EXPECT_EQ(srcList[src].priority, c.local ? SRCPRI_LOCAL : SRCPRI_ONESHOT);
    EXPECT_EQ(srcList[src].isTracking, !c.local);
    ALint relative = -1;
    float rolloff = -1;
    alGetSourcei(srcList[src].alSource, AL_SOURCE_RELATIVE, &relative);
    alGetSourcef(srcList[src].alSource, AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_EQ(relative, c.local ? AL_TRUE : AL_FALSE);
    EXPECT_FLOAT_EQ(rolloff, c.local ? 0.0f : 2.0f);
    S_StopAllSounds();
  }
  // A tracking one-shot follows its entity and fades with it.
  vec3_t near = {200, 100, 0}, far = {100 + 1024 + 256, 100, 0};
  S_UpdateEntityPosition(6, near);
  S_StartSound(nullptr, 6, CHAN_BODY, h);
  int src = SourceOf(h);
  S_UpdateEntityPosition(6, far);
  Run(1);
  float pos[3];
  alGetSourcefv(srcList[src].alSource, AL_POSITION, pos);
  EXPECT_FLOAT_EQ(pos[0], far[0]);
  EXPECT_FLOAT_EQ(Gain(src), 0.4f);
}

TEST_F(OpenAlTest, PrioritiesWhenThePoolIsFull) {
  PutHit();
  Put("sound/a.wav", Dc16(1, RATE, RATE * 10, 1000));
  Put("sound/b.wav", Dc16(1, RATE, RATE * 10, 1000));
  BootAl({{"s_alSources", "16"}});
  ASSERT_EQ(srcCount, 16);
  sfxHandle_t a = S_RegisterSound("sound/a.wav", brfalse), b = S_RegisterSound("sound/b.wav", brfalse);
  vec3_t at = {10, 0, 0};
  for (int i = 0; i < 16; i++) {
    S_StartSound(at, 100 + i, CHAN_BODY, a);
    sndtest::dev.ms += 10;  // source 0 is the oldest
  }
  EXPECT_EQ(srcActiveCnt, 16);

  // An equal priority finds nothing to take: the new sound is dropped.
  S_StartSound(at, 200, CHAN_BODY, b);
  EXPECT_EQ(SourceOf(b), -1);
  // Loops are weaker still: nothing, and a developer line.
  EXPECT_EQ(Output([&] { S_AddRealLoopingSound(300, at, at, b); }),
            "^3WARNING: Failed to allocate source for loop sfx " + std::to_string(b) + " on entity 300\n");
  // A local sound takes the oldest one-shot.
  S_StartLocalSound(b, 0);
  EXPECT_EQ(srcList[0].sfx, b);
  EXPECT_EQ(srcList[0].priority, SRCPRI_LOCAL);
  EXPECT_EQ(srcActiveCnt, 16);
  // Among playing ones, the quietest goes first.
  vec3_t far = {1024 + 400, 0, 0};
  srcList[7].scaleGain = 0.01f;
  S_StartLocalSound(b, 0);
  EXPECT_EQ(srcList[7].sfx, b);
  // Music takes a source and locks it; no later sound can take that one.
  Put("music/m.wav", Dc16(2, RATE, RATE * 10, 1000));
  S_StartBackgroundTrack("music/m.wav", nullptr);
  ASSERT_TRUE(musicPlaying);
  ASSERT_GE(musicSourceHandle, 0);
  EXPECT_TRUE(srcList[musicSourceHandle].isLocked);
  for (int i = 0; i < 20; i++) S_StartLocalSound(a, 0);
  EXPECT_TRUE(musicPlaying);
  EXPECT_TRUE(srcList[musicSourceHandle].isLocked);
  // A source that has stopped is taken before any playing one, whatever its priority.
  S_StopAllSounds();
  EXPECT_EQ(srcActiveCnt, 1) << "the music's source waits for the next update";
  S_Update();
  EXPECT_EQ(srcActiveCnt, 0);
  for (int i = 0; i < 16; i++) S_StartSound(far, 100 + i, CHAN_BODY, a);
  alSourceStop(srcList[9].alSource);
  srcList[9].isPlaying = brfalse;
  S_StartSound(at, 50, CHAN_BODY, b);
  EXPECT_EQ(srcList[9].sfx, b);
}

TEST_F(OpenAlTest, EvictionSparesTheDefaultSound) {
  // The default sound is the oldest in memory, and still never evicted.
  Put("sound/feedback/hit.wav", Dc16(1, RATE, 1000, 1000));  // 2000 bytes
  for (const char *n : {"sound/a.wav", "sound/b.wav", "sound/c.wav"}) Put(n, Dc16(1, RATE, 3000, 1000));  // 6000 bytes
  Put("sound/huge.wav", Dc16(1, RATE, 20000, 1000));
  altest::budget.limit = 2000 + 2 * 6000;
  BootAl();
  sndtest::dev.ms += 100;
  sfxHandle_t a = S_RegisterSound("sound/a.wav", brfalse);
  sndtest::dev.ms += 100;
  sfxHandle_t b = S_RegisterSound("sound/b.wav", brfalse);
  sndtest::dev.ms += 100;
  sfxHandle_t c = S_RegisterSound("sound/c.wav", brfalse);
  EXPECT_GT(c, 0);
  EXPECT_TRUE(knownSfx[default_sfx].inMemory);
  EXPECT_FALSE(knownSfx[a].inMemory) << "the least recently used sound made room";
  EXPECT_TRUE(knownSfx[b].inMemory);
  EXPECT_TRUE(knownSfx[c].inMemory);
  // Using a again reloads it, and the oldest other (b) goes.
  sndtest::dev.ms += 100;
  S_StartLocalSound(a, 0);
  EXPECT_TRUE(knownSfx[a].inMemory);
  EXPECT_FALSE(knownSfx[b].inMemory);
  EXPECT_EQ(S_GetSoundLength(b), 0) << "from what was decoded: 3000 samples are no whole second";
  // Too big for what eviction can free: the default sound stands in.
  sndtest::dev.ms += 100;
  std::string out = Output([] { EXPECT_EQ(S_RegisterSound("sound/huge.wav", brfalse), 0); });
  EXPECT_NE(out.find("^3WARNING: Using default sound for sound/huge.wav\n^1ERROR: Out of memory loading sound/huge.wav\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(knownSfx[default_sfx].inMemory);
  // Playing the default entry plays the default sound's buffer.
  S_StopAllSounds();
  S_StartLocalSound(0, 0);
  ALint buffer = 0;
  alGetSourcei(srcList[SourceOf(0)].alSource, AL_BUFFER, &buffer);
  EXPECT_EQ((ALuint)buffer, knownSfx[default_sfx].buffer);
}

// A ramp of `frames` frames: frame i holds (i + 1) x 4, so a rendered level
// tells where in the sound the source is.
std::string Ramp(int frames) { return wavw::Wav16(1, RATE, frames, [](int i, int) { return (i + 1) * 4; }); }

// The ramp frame the output started at: the level grows by one step per
// frame, whatever the gain and however many sources in phase add to it.
// Read in the second step: OpenAL fades a restarted source in over the first.
constexpr int RAMP_PROBE = 450;
double RampPosition(const std::vector<float> &out) {
  return out[RAMP_PROBE * 2] / (out[RAMP_PROBE * 2 + 2] - out[RAMP_PROBE * 2]) - 1 - RAMP_PROBE;
}

// Offsets within `slack` frames of each other on a loop of `length` frames.
::testing::AssertionResult NearOnLoop(int got, int expected, int length, int slack = 2) {
  int d = std::abs(got - expected) % length;
  if (std::min(d, length - d) <= slack) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is not within " << slack << " of " << expected;
}

TEST_F(OpenAlTest, AmbientLoopsOfOneSoundPlayInPhase) {
  PutHit();
  Put("sound/ramp.wav", Ramp(2205));  // 0.1 s
  BootAl();
  sfxHandle_t h = S_RegisterSound("sound/ramp.wav", brfalse);
  vec3_t here = {0, 0, 0}, far = {5000, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_Respatialize(0, here, axis, 0);
  auto frame = [&](bool first, bool second) {
    S_ClearLoopingSounds(brfalse);
    if (first) S_AddRealLoopingSound(1, here, here, h);
    if (second) S_AddRealLoopingSound(2, here, here, h);
  };

  frame(true, false);
  Run(1);
  int first = entityList[1].srcIndex;
  ASSERT_GE(first, 0);
  EXPECT_EQ(knownSfx[h].masterLoopSrc, first);
  for (int i = 0; i < 49; i++) {
    frame(true, false);
    Run(1);
  }
  // A second loop of the same sound, a second later, copies the first's offset.
  frame(true, true);
  S_Update();
  int second = entityList[2].srcIndex;
  ASSERT_GE(second, 0);
  EXPECT_EQ(SampleOffset(second), SampleOffset(first));
  EXPECT_EQ(knownSfx[h].loopCnt, 2);
  EXPECT_EQ(knownSfx[h].loopActiveCnt, 2);

  // Neither added for 720 ms: both wait, and come back where they would have been.
  int before = SampleOffset(first);
  for (int i = 0; i < 36; i++) {
    frame(false, false);
    Run(1);
  }
  EXPECT_EQ(State(first), AL_STOPPED);
  EXPECT_TRUE(srcList[first].isActive) << "ambient loops keep their source while away";
  EXPECT_EQ(knownSfx[h].loopActiveCnt, 0);
  frame(false, true);
  S_Update();
  int expected = (before + 441 * 36) % 2205;
  EXPECT_TRUE(NearOnLoop(SampleOffset(second), expected, 2205));
  frame(true, true);
  S_Update();
  EXPECT_EQ(SampleOffset(first), SampleOffset(second));
  // What is heard is the ramp from that place on.
  std::vector<float> out = Run(2);
  if (expected < 2205 - RAMP_PROBE - 2) EXPECT_NEAR(RampPosition(out), expected, 2);

  // Out of hearing range for a while: paused, and resumed in phase.
  S_StopLoopingSound(2);
  EXPECT_EQ(knownSfx[h].loopCnt, 1);
  frame(true, false);
  S_Respatialize(0, far, axis, 0);
  S_Update();
  EXPECT_EQ(State(first), AL_STOPPED);
  EXPECT_EQ(Gain(first), 0.0f);
  int paused = (int)lroundf(srcList[first].lastTimePos * RATE);
  for (int i = 0; i < 13; i++) {
    frame(true, false);
    Run(1);
  }
  S_Respatialize(0, here, axis, 0);
  frame(true, false);
  S_Update();
  EXPECT_EQ(State(first), AL_PLAYING);
  expected = (paused + 441 * 13) % 2205;
  EXPECT_TRUE(NearOnLoop(SampleOffset(first), expected, 2205));
  out = Run(2);
  if (expected < 2205 - RAMP_PROBE - 2) EXPECT_NEAR(RampPosition(out), expected, 2);
}

TEST_F(OpenAlTest, KillingTheMasterOfWaitingLoopsHandsOnItsPlace) {
  PutHit();
  Put("sound/ramp.wav", Ramp(2205));
  BootAl();
  sfxHandle_t h = S_RegisterSound("sound/ramp.wav", brfalse);
  vec3_t here = {0, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_Respatialize(0, here, axis, 0);
  auto frame = [&](bool first, bool second) {
    S_ClearLoopingSounds(brfalse);
    if (first) S_AddRealLoopingSound(1, here, here, h);
    if (second) S_AddRealLoopingSound(2, here, here, h);
  };
  for (int i = 0; i < 7; i++) {
    frame(true, true);
    Run(1);
  }
  int first = entityList[1].srcIndex, second = entityList[2].srcIndex;
  frame(false, false);
  S_Update();
  int master = knownSfx[h].masterLoopSrc;
  ASSERT_TRUE(master == first || master == second);
  int waiting = master == first ? 2 : 1;
  int place = (int)lroundf(srcList[master].lastTimePos * RATE);
  for (int i = 0; i < 3; i++) {
    frame(false, false);
    Run(1);
  }
  // The loop holding the place goes; the one still waiting takes over its place.
  S_StopLoopingSound(master == first ? 1 : 2);
  EXPECT_EQ(knownSfx[h].loopCnt, 1);
  EXPECT_EQ(knownSfx[h].masterLoopSrc, entityList[waiting].srcIndex);
  frame(waiting == 1, waiting == 2);
  S_Update();
  EXPECT_TRUE(NearOnLoop(SampleOffset(entityList[waiting].srcIndex), (place + 441 * 3) % 2205, 2205));
}

TEST_F(OpenAlTest, EntityLoopsResumeFromTheirOwnPlaceOrEnd) {
  PutHit();
  Put("sound/ramp.wav", Ramp(2205));
  Put("sound/other.wav", Ramp(1000));
  BootAl();
  sfxHandle_t h = S_RegisterSound("sound/ramp.wav", brfalse), o = S_RegisterSound("sound/other.wav", brfalse);
  vec3_t here = {0, 0, 0}, far = {3000, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_Respatialize(0, here, axis, 0);
  auto frame = [&](const float *at, sfxHandle_t sfx) {
    S_ClearLoopingSounds(brfalse);
    if (at) S_AddLoopingSound(3, at, here, sfx);
  };
  for (int i = 0; i < 10; i++) {
    frame(here, h);
    Run(1);
  }
  int src = entityList[3].srcIndex;
  ASSERT_GE(src, 0);
  EXPECT_EQ(srcList[src].priority, SRCPRI_ENTITY);
  // Faded to nothing: paused at its own position, resumed from it later.
  frame(far, h);
  S_Update();
  int paused = (int)lroundf(srcList[src].lastTimePos * RATE);
  EXPECT_EQ(State(src), AL_STOPPED);
  for (int i = 0; i < 4; i++) {
    frame(far, h);
    Run(1);
  }
  frame(here, h);
  S_Update();
  EXPECT_EQ(State(src), AL_PLAYING);
  EXPECT_TRUE(NearOnLoop(SampleOffset(src), (paused + 441 * 4) % 2205, 2205));
  // Another sound on the same entity replaces it on the same source.
  frame(here, o);
  S_Update();
  EXPECT_EQ(entityList[3].srcIndex, src);
  EXPECT_EQ(srcList[src].sfx, o);
  EXPECT_EQ(knownSfx[h].loopCnt, 0);
  EXPECT_EQ(knownSfx[o].loopCnt, 1);
  // Not added for one frame: released.
  frame(nullptr, o);
  S_Update();
  EXPECT_FALSE(srcList[src].isActive);
  EXPECT_FALSE(entityList[3].srcAllocated);
  EXPECT_EQ(knownSfx[o].loopCnt, 0);
  // Added again: a new start from the beginning.
  frame(here, o);
  S_Update();
  ASSERT_GE(entityList[3].srcIndex, 0);
  EXPECT_LT(SampleOffset(entityList[3].srcIndex), 5);
  S_StopLoopingSound(3);
  EXPECT_FALSE(entityList[3].srcAllocated);
  EXPECT_EQ(srcActiveCnt, 0);
}

TEST_F(OpenAlTest, NumbersFromModulesAreChecked) {
  PutHit();
  Put("sound/a.wav", Dc16(1, RATE, 2000, 100));
  BootAl();
  static sfxHandle_t h;
  h = S_RegisterSound("sound/a.wav", brfalse);
  struct {
    void (*call)(void *);
    int entity;
    const char *message;
  } cases[] = {
      {[](void *e) { S_StartSound(nullptr, *(int *)e, 0, h); }, -1, "ERROR: S_AL_CheckInput: bad entitynum -1"},
      {[](void *e) { S_StartSound(nullptr, *(int *)e, 0, h); }, 1024, "ERROR: S_AL_CheckInput: bad entitynum 1024"},
      {[](void *e) { vec3_t o = {0, 0, 0}; S_AddLoopingSound(*(int *)e, o, o, h); }, -3,
       "ERROR: S_AL_CheckInput: bad entitynum -3"},
      {[](void *e) { vec3_t o = {0, 0, 0}; S_AddRealLoopingSound(*(int *)e, o, o, h); }, 5000,
       "ERROR: S_AL_CheckInput: bad entitynum 5000"},
      {[](void *e) { vec3_t o = {0, 0, 0}; S_UpdateEntityPosition(*(int *)e, o); }, 1024,
       "S_UpdateEntityPosition: bad entitynum 1024"},
      {[](void *e) { vec3_t o = {0, 0, 0}; S_UpdateEntityPosition(*(int *)e, o); }, -1,
       "S_UpdateEntityPosition: bad entitynum -1"},
  };
  for (auto &c : cases) {
    int e = c.entity;
    testing::internal::CaptureStdout();
    bool raised = RaisesError(c.call, &e);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(raised) << c.message;
    EXPECT_STREQ(com_errorMessage, c.message);
  }
  // Handles out of range print and play nothing.
  vec3_t o = {1, 2, 3};
  EXPECT_EQ(Output([&] { S_StartSound(o, 5000, 0, 77); }), "^1ERROR: S_AL_CheckInput: handle 77 out of range\n");
  EXPECT_EQ(Output([&] { S_StartLocalSound(-2, 0); }), "^1ERROR: S_AL_CheckInput: handle -2 out of range\n");
  EXPECT_EQ(Output([&] { S_AddLoopingSound(4, o, o, 77); }), "^1ERROR: S_AL_CheckInput: handle 77 out of range\n");
  EXPECT_EQ(srcActiveCnt, 0);
  // Stops outside the table are ignored; an origin needs no table slot.
  S_StopLoopingSound(-1);
  S_StopLoopingSound(1024);
  S_StartSound(o, 5000, 0, h);
  EXPECT_EQ(srcActiveCnt, 1);
  // NaN positions are zeroed, with a developer line.
  vec3_t bad = {NAN, 1, 2};
  std::string out = Output([&] { S_UpdateEntityPosition(9, bad); });
  EXPECT_NE(out.find("^3WARNING: vector with one or more NaN components being passed to OpenAL at snd_openal.cpp:"),
            std::string::npos)
      << out;
  EXPECT_EQ(entityList[9].origin[0], 0.0f);
  EXPECT_EQ(entityList[9].origin[1], 0.0f);
  vec3_t axis[3] = {{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Output([&] { S_Respatialize(0, bad, axis, 0); });
  float listener[3];
  alGetListenerfv(AL_POSITION, listener);
  EXPECT_EQ(listener[0], 0.0f);
  EXPECT_EQ(listener[2], 0.0f);
}

TEST_F(OpenAlTest, SettingsChangedDuringPlayReachTheSources) {
  PutHit();
  Put("sound/a.wav", Dc16(1, RATE, RATE * 5, 1000));
  BootAl();
  sfxHandle_t h = S_RegisterSound("sound/a.wav", brfalse);
  vec3_t at = {300, 0, 0}, zero = {0, 0, 0};
  S_StartSound(at, 1, 0, h);
  int oneShot = SourceOf(h);
  S_ClearLoopingSounds(brfalse);
  S_AddRealLoopingSound(2, at, zero, h);
  Run(1);
  int loop = entityList[2].srcIndex;
  ASSERT_GE(loop, 0);
  Cvar_Set2("s_alRolloff", "3", brtrue);
  Cvar_Set2("s_alMinDistance", "50", brtrue);
  Cvar_Set("s_volume", "0.5");
  Cvar_Set("s_doppler", "0");
  Cvar_Set("s_alDopplerSpeed", "1000");
  S_AddRealLoopingSound(2, at, zero, h);
  Run(1);
  for (int src : {oneShot, loop}) {
    float rolloff = 0, reference = 0;
    alGetSourcef(srcList[src].alSource, AL_ROLLOFF_FACTOR, &rolloff);
    alGetSourcef(srcList[src].alSource, AL_REFERENCE_DISTANCE, &reference);
    EXPECT_FLOAT_EQ(rolloff, 3.0f) << src;
    EXPECT_FLOAT_EQ(reference, 50.0f) << src;
    EXPECT_FLOAT_EQ(srcList[src].curGain, 0.5f) << src;
  }
  EXPECT_FLOAT_EQ(Gain(loop), 0.5f) << "a loop takes the new gain at once";
  EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 0.0f) << "s_doppler 0 switches Doppler off";
  EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_VELOCITY), 1000.0f);
  Cvar_Set("s_doppler", "1");
  Cvar_Set("s_alDopplerFactor", "2");
  S_AddRealLoopingSound(2, at, zero, h);
  Run(1);
  EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 2.0f);
  EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
  // The general stop releases everything but what is locked, then ends music and streams.
  S_DisableSounds();
  EXPECT_EQ(srcActiveCnt, 0);
  EXPECT_FALSE(entityList[2].srcAllocated);
}

TEST_F(OpenAlTest, TheTableAndTheInfoLines) {
  PutHit();
  BootAl();
  EXPECT_EQ(si.StartSoundEx, nullptr);
  EXPECT_EQ(si.GetVoiceAmplitude, S_Base_GetVoiceAmplitude);
  EXPECT_EQ(S_GetVoiceAmplitude(1), 0);
  int before = Sys_Milliseconds();
  int t = S_GetCurrentSoundTime();
  EXPECT_GE(t, before);
  EXPECT_LE(t, Sys_Milliseconds());
  S_MasterGain(0.5f);
  float gain = 0;
  alGetListenerf(AL_GAIN, &gain);
  EXPECT_FLOAT_EQ(gain, 0.5f);
  EXPECT_EQ(Output([] { Cmd_ExecuteString("s_list"); }), "");
  std::string out = Output([] { Cmd_ExecuteString("s_info"); });
  EXPECT_EQ(out.find("OpenAL info:\n  Vendor:         OpenAL Community\n  Version:        1.1 ALSOFT"), 0u) << out;
  for (const char *line : {"\n  Renderer:       OpenAL Soft\n", "\n  AL Extensions:  AL_", "\n  ALC Extensions: ALC_",
                           "\n  Device:         ", "\n  Available Devices:\n", "\n  Input Device:   first mic\n",
                           "\n  Available Input Devices:\nfirst mic\nsecond mic\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_STREQ(Cvar_VariableString("s_alAvailableInputDevices"), "first mic\nsecond mic\n");
  EXPECT_EQ(Cvar_Flags("s_alAvailableDevices"), CVF_READ_ONLY | CVF_KEEP_ON_RESTART);
  EXPECT_EQ(Cvar_Flags("s_alMinDistance"), CVF_CHEAT_GUARDED);
  EXPECT_EQ(Cvar_Flags("s_alDevice"), CVF_ARCHIVED | CVF_LATCHED);
}

}  // namespace
