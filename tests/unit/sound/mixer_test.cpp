// mixer_test.cpp: the built-in mixer on a fake device ring: levels, the test
// tone, output layouts and clipping, loops and block chains, the raw ring
// and music, channel rules, entity checks, eviction and the WAV recording.
#include "snd_fixture.h"

namespace {

// Finds the first one-shot channel that holds the sound, or null once it has ended. Loops live in
// loop_channels and are not searched. The pointer leads into s_channels, whose slots are reused,
// so it should be fetched again after the sound may have ended.
channel_t *ChannelOf(sfxHandle_t handle) {
  for (auto &ch : s_channels)
    if (ch.thesfx == &s_knownSfx[handle]) return &ch;
  return nullptr;
}

TEST_F(SoundTest, TestToneReplacesTheMix) {
  Put("sound/dc.wav", Dc16(1, 22050, 8000, 12000));
  Boot({{"s_testsound", "1"}});
  sfxHandle_t h = S_RegisterSound("sound/dc.wav", brfalse);
  // The sound is started so that there is a mix to replace: any trace of its level of 12000 would
  // break the exact comparison below.
  S_StartLocalSound(h, CHAN_LOCAL_SOUND);
  Advance(512);
  // Checking begins 0.05 s ahead of the clock, which is 1102 frames at 22050 Hz. Frames before
  // that point may still come from an earlier update.
  int from = s_soundtime + (int)(0.05f * 22050);
  // Without this bound the loop could run over no frames at all and the test would pass without
  // checking anything.
  ASSERT_GT(s_paintedtime - from, 1000);
  for (int t = from; t < s_paintedtime; t++) {
    // The tone depends on the absolute frame number, so it runs on without a jump between updates.
    // Its peak is 5120000 / 256 = 20000.
    int v = (int)(sin(t * 0.1) * 5120000) >> 8;
    ASSERT_EQ(Frame(t, 0), v) << t;
    ASSERT_EQ(Frame(t, 1), v) << t;
  }
}

TEST_F(SoundTest, DcSoundPlaysAtTheLevelRuleForTwoVolumes) {
  Put("sound/dc.wav", Dc16(1, 22050, 6000, 10000));
  for (float volume : {0.8f, 0.4f}) {
    Boot({{"s_volume", volume == 0.8f ? "0.8" : "0.4"}});
    sfxHandle_t h = S_RegisterSound("sound/dc.wav", brfalse);
    ASSERT_GT(h, 0);
    S_StartLocalSound(h, CHAN_LOCAL_SOUND);
    Advance(256);
    channel_t *ch = ChannelOf(h);
    ASSERT_TRUE(ch);
    int expected = Level(10000, 127, volume);
    // At volume 0.8 snd_vol is 0.8 x 255 = 204, and 10000 x 204 x 127 / 65536 gives 3953. At 0.4
    // it is 102, which gives 1976. The fixed numbers guard against an error inside Level itself.
    EXPECT_EQ(expected, volume == 0.8f ? 3953 : 1976);  // 10000 x snd_vol x 127 / 65536
    ASSERT_GT(s_paintedtime - ch->startSample, 1000);
    for (int t = ch->startSample; t < s_paintedtime; t++) {
      ASSERT_EQ(Frame(t, 0), expected) << t;
      ASSERT_EQ(Frame(t, 1), expected) << t;
    }
    // The frame just before the start must be silent, which pins the start to the exact frame.
    EXPECT_EQ(Frame(ch->startSample - 1, 0), 0);
    S_Shutdown();
  }
}

TEST_F(SoundTest, MusicPlaysAtItsOwnVolume) {
  Put("music/dc.wav", Dc16(2, 22050, 40000, 8000));
  // The effects volume is set low on purpose: if it had a say in the music, the level would fall
  // far below 4000.
  Boot({{"s_musicvolume", "0.5"}, {"s_volume", "0.1"}});
  S_StartBackgroundTrack("music/dc.wav", nullptr);
  Advance(256);
  int from = s_soundtime + (int)(0.05f * 22050);
  ASSERT_GT(s_paintedtime - from, 1000);
  for (int t = from; t < s_paintedtime; t++) {
    ASSERT_EQ(Frame(t, 0), 4000) << t;  // 8000 x (0.5 x 256) >> 8
    ASSERT_EQ(Frame(t, 1), 4000) << t;
  }
  std::string info = Output([] { S_SoundInfo_f(); });
  EXPECT_NE(info.find("Background stream: music/dc.wav\n"), std::string::npos) << info;
}

TEST_F(SoundTest, OutputLayouts) {
  // A DC sound through each ring layout; 8-bit silence is 0x80.
  const int level = Level(10000, 127, 0.8f);
  struct {
    int channels, bits;
    int left, right, silence;
  } cases[] = {
      {2, 16, level, level, 0},
      {1, 16, level, -1, 0},
      {2, 8, (level >> 8) + 128, (level >> 8) + 128, 0x80},
      {1, 8, (level >> 8) + 128, -1, 0x80},
  };
  Put("sound/dc.wav", Dc16(1, 22050, 6000, 10000));
  for (auto &c : cases) {
    // A fresh device for each case keeps the layout and position of the last one from leaking in;
    // it must be in place before Boot reads it.
    sndtest::dev = sndtest::Device();
    sndtest::dev.channels = c.channels;
    sndtest::dev.bits = c.bits;
    Boot();
    // Registration cleared the ring to silence.
    EXPECT_EQ(Frame(100, 0), c.silence) << c.channels << "/" << c.bits;
    sfxHandle_t h = S_RegisterSound("sound/dc.wav", brfalse);
    S_StartLocalSound(h, CHAN_LOCAL_SOUND);
    Advance(256);
    channel_t *ch = ChannelOf(h);
    ASSERT_TRUE(ch);
    // The ring holds 16384 samples, so a stereo frame costs two of them. A span longer than the
    // ring would have overwritten its own first frames before they are read.
    int frames = c.channels == 1 ? 16384 : 8192;
    ASSERT_LT(s_paintedtime - ch->startSample, frames);
    for (int t = ch->startSample; t < s_paintedtime; t++) {
      ASSERT_EQ(Frame(t, 0), c.left) << c.channels << "/" << c.bits << " frame " << t;
      if (c.channels == 2) {
        ASSERT_EQ(Frame(t, 1), c.right) << t;
      }
    }
    EXPECT_EQ(Frame(ch->startSample - 1, 0), c.silence);
    S_Shutdown();
  }
}

TEST_F(SoundTest, ClippingSaturatesWithoutWrapping) {
  // Raw samples at volume 1.0 reach the ring unchanged; louder ones saturate.
  struct {
    int bits;
    float volume;
    int in;
    int out;
  } cases[] = {
      {16, 1.0f, 32767, 32767}, {16, 1.0f, -32768, -32768}, {16, 4.0f, 32767, 32767},
      {16, 4.0f, -32768, -32768}, {16, 4.0f, 9000, 32767},  {16, 4.0f, -9000, -32768},
      {16, 1.0f, 0, 0},          {8, 1.0f, 0, 0x80},          {8, 4.0f, 32767, 255},
      {8, 4.0f, -32768, 0},
  };
  for (auto &c : cases) {
    sndtest::dev = sndtest::Device();
    sndtest::dev.bits = c.bits;
    Boot();
    // 4000 stereo frames need 8000 values, all alike, so that a frame's expected level does not
    // depend on its position.
    std::vector<int16_t> pcm(2 * 4000, (int16_t)c.in);
    S_RawSamples(0, 4000, 22050, 2, 2, (const byte *)pcm.data(), c.volume, -1);
    Advance(256);
    int from = s_soundtime + (int)(0.05f * 22050);
    ASSERT_GT(4000 - from, 1000);
    // The raw data starts at time 0 and runs out at frame 4000, while the mixer may have painted
    // past it; those later frames are left alone.
    for (int t = from; t < std::min(s_paintedtime, 4000); t++) {
      ASSERT_EQ(Frame(t, 0), c.out) << c.in << " x " << c.volume << " frame " << t;
      ASSERT_EQ(Frame(t, 1), c.out) << t;
    }
    S_Shutdown();
  }
}

TEST_F(SoundTest, SpatialisationVolumes) {
  struct {
    int channels;
    float x, y;  // source position; the listener is at the origin facing +x, left is +y
    int left, right;
  } cases[] = {
      {2, 50, 0, 63, 63}, {2, 0, 50, 127, 0}, {2, 0, -50, 0, 127}, {2, 1330, 0, 0, 0},
      {2, 2000, 0, 0, 0}, {1, 50, 0, 127, 127}, {1, 0, 70, 127, 127}, {1, 1330, 0, 0, 0},
  };
  for (auto &c : cases) {
    sndtest::dev = sndtest::Device();
    sndtest::dev.channels = c.channels;
    Boot();
    vec3_t origin = {0, 0, 0};
    vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // This sets the listener's position and axes, which S_SpatializeOrigin needs but does not take
    // as arguments, so it has to come first.
    S_Respatialize(0, origin, axis, 0);
    vec3_t at = {c.x, c.y, 0};
    int l, r;
    S_SpatializeOrigin(at, 127, &l, &r);
    EXPECT_EQ(l, c.left) << c.channels << " " << c.x << "," << c.y;
    EXPECT_EQ(r, c.right) << c.channels << " " << c.x << "," << c.y;
    S_Shutdown();
  }
}

TEST_F(SoundTest, LoopsStayInPhaseWithTheMixClockAcrossBlocks) {
  // A loop of 100 samples and a one-shot ramp over three blocks.
  Put("sound/loop.wav", wavw::Wav16(1, 22050, 100, [](int i, int) { return i * 300; }));
  Put("sound/ramp.wav", wavw::Wav16(1, 22050, 2500, [](int i, int) { return i * 12; }));
  Boot({{"s_volume", "1"}});
  sfxHandle_t loop = S_RegisterSound("sound/loop.wav", brfalse);
  sfxHandle_t ramp = S_RegisterSound("sound/ramp.wav", brfalse);
  EXPECT_EQ(s_knownSfx[ramp].soundLength, 2500);
  vec3_t origin = {0, 0, 0}, velocity = {0, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_AddRealLoopingSound(5, origin, velocity, loop);
  // Adding a loop makes no channel yet; S_Respatialize builds loop_channels from the registered
  // loops.
  S_Respatialize(0, origin, axis, 0);
  ASSERT_EQ(numLoopChannels, 1);
  int lv = loop_channels[0].leftvol;
  EXPECT_EQ(lv, 45);  // 90 x 0.5 straight ahead
  for (int round = 0; round < 3; round++) {
    Advance(700);
    S_Respatialize(0, origin, axis, 0);
    int from = s_soundtime + (int)(0.05f * 22050);
    // The loop position is the absolute frame number modulo 100, not the time since the loop was
    // added, so rebuilding the channels between rounds causes no jump.
    for (int t = from; t < s_paintedtime; t++) ASSERT_EQ(Frame(t, 0), Level((t % 100) * 300, lv, 1.0f)) << t;
  }

  S_StopLoopingSound(5);
  // The stopped loop keeps its channel until this call rebuilds the list. Left out, the loop would
  // be mixed into the ramp checked next.
  S_Respatialize(0, origin, axis, 0);
  EXPECT_EQ(numLoopChannels, 0);
  S_StartLocalSound(ramp, CHAN_LOCAL_SOUND);
  int painted = 0;
  // 2500 samples lie in blocks of 1024, 1024 and 452, so the checks cross two block borders. The
  // round limit keeps a sound that never advances from hanging the test.
  for (int round = 0; round < 8 && painted < 2500; round++) {
    Advance(600);
    channel_t *ch = ChannelOf(ramp);
    if (!ch) break;
    for (int t = s_soundtime + (int)(0.05f * 22050); t < s_paintedtime; t++) {
      int i = t - ch->startSample;
      if (i < 0 || i >= 2500) continue;
      ASSERT_EQ(Frame(t, 0), Level(i * 12, 127, 1.0f)) << "sample " << i;
      // painted is one past the highest sample compared so far, so 2500 at the end means that the
      // ramp's last sample reached the ring.
      if (i + 1 > painted) painted = i + 1;
    }
  }
  EXPECT_EQ(painted, 2500);
}

TEST_F(SoundTest, StoreBlocksAndResampling) {
  struct {
    int rate, frames, bits;
    int stored;  // samples at 22050 Hz
    int blocks;
    int first;   // the first stored sample
  } cases[] = {
      {22050, 1024, 16, 1024, 1, 1000}, {22050, 1025, 16, 1025, 2, 1000}, {11025, 600, 16, 1200, 2, 1000},
      {44100, 3000, 16, 1500, 2, 1000}, {22050, 10, 8, 10, 1, 18432},
  };
  Boot();
  int n = 0;
  for (auto &c : cases) {
    // Each case needs a new name, because a known name answers with its existing entry.
    std::string name = "sound/s" + std::to_string(n++) + ".wav";
    if (c.bits == 16) Put(name, wavw::Wav16(1, c.rate, c.frames, [](int i, int) { return 1000 + i; }));
    else Put(name, wavw::Wav8(1, c.rate, c.frames, [](int, int) { return 200; }));
    int before = SND_FreeBlocks();
    sfxHandle_t h = S_RegisterSound(name.c_str(), brfalse);
    ASSERT_GT(h, 0) << name;
    EXPECT_EQ(s_knownSfx[h].soundLength, c.stored) << name;
    EXPECT_EQ(before - SND_FreeBlocks(), c.blocks) << name;
    EXPECT_EQ(s_knownSfx[h].soundData->sndChunk[0], c.first) << name;
    if (c.rate == 11025) {
      EXPECT_EQ(s_knownSfx[h].soundData->sndChunk[1], 1000) << "each source sample twice";
    }
    if (c.rate == 44100) {
      EXPECT_EQ(s_knownSfx[h].soundData->sndChunk[1], 1002) << "every second one";
    }
  }
  // A stereo effect is the mean of its two channels, at its frame count.
  Put("sound/st.wav", wavw::Wav16(2, 22050, 50, [](int, int c) { return c ? 3000 : 1000; }));
  sfxHandle_t h = S_RegisterSound("sound/st.wav", brfalse);
  EXPECT_EQ(s_knownSfx[h].soundLength, 50);
  EXPECT_EQ(s_knownSfx[h].soundData->sndChunk[49], 2000);
}

TEST_F(SoundTest, RawRingRules) {
  Boot();
  int t0 = s_soundtime;
  // 11025 Hz into 22050 Hz writes each input frame twice.
  int16_t pcm[4] = {100, 200, 300, 400};
  S_RawSamples(1, 2, 11025, 2, 2, (const byte *)pcm, 1.0f, -1);
  EXPECT_EQ(s_rawend, t0 + 4);
  // Raw samples are stored at 256 times their value when the volume is 1.0. The index is the
  // absolute time masked to the ring, which works because the size is a power of two.
  EXPECT_EQ(s_rawsamples[t0 & (MAX_RAW_SAMPLES - 1)].left, 100 * 256);
  EXPECT_EQ(s_rawsamples[(t0 + 1) & (MAX_RAW_SAMPLES - 1)].right, 200 * 256);
  EXPECT_EQ(s_rawsamples[(t0 + 2) & (MAX_RAW_SAMPLES - 1)].left, 300 * 256);
  // One ring for every stream: a second stream is appended, not mixed.
  S_RawSamples(2, 2, 22050, 2, 2, (const byte *)pcm, 1.0f, -1);
  EXPECT_EQ(s_rawend, t0 + 6);
  // 8-bit 128 is silence in mono and stereo.
  byte silent[4] = {128, 128, 128, 128};
  // Both calls use the same four bytes: two stereo frames, then four mono ones. Together they fill
  // the six times from t0 + 6 that the loop checks.
  S_RawSamples(0, 2, 22050, 1, 2, silent, 1.0f, -1);
  S_RawSamples(0, 4, 22050, 1, 1, silent, 1.0f, -1);
  for (int t = t0 + 6; t < t0 + 12; t++) {
    EXPECT_EQ(s_rawsamples[t & (MAX_RAW_SAMPLES - 1)].left, 0);
    EXPECT_EQ(s_rawsamples[t & (MAX_RAW_SAMPLES - 1)].right, 0);
  }
  // No rate, a negative rate, no data, an unplayable layout: nothing is written.
  int end = s_rawend;
  S_RawSamples(0, 100, 0, 2, 2, (const byte *)pcm, 1.0f, -1);
  S_RawSamples(0, 100, -5, 2, 2, (const byte *)pcm, 1.0f, -1);
  S_RawSamples(0, 100, 22050, 2, 2, nullptr, 1.0f, -1);
  // A width of 3 bytes is the unplayable layout here; the rate and the data are valid.
  S_RawSamples(0, 1, 22050, 3, 2, (const byte *)pcm, 1.0f, -1);
  EXPECT_EQ(s_rawend, end);
}

TEST_F(SoundTest, MusicRefillAlwaysEnds) {
  // 22050 Hz music on a 48000 Hz device leaves gaps below one file frame;
  // a loop file without samples ends the music instead of reopening for ever.
  sndtest::dev.speed = 48000;
  Put("music/m.wav", Dc16(2, 22050, 30000, 1000));
  Put("music/empty.ogg", oggw::Encode(22050, 2, 0, 7));
  Put("music/short.wav", Dc16(2, 22050, 3, 1000));
  Boot();
  S_StartBackgroundTrack("music/m.wav", nullptr);
  for (int i = 0; i < 20; i++) Advance(1024);
  EXPECT_GT(s_rawend, s_soundtime);
  EXPECT_NE(Output([] { S_SoundInfo_f(); }).find("Background stream: music/m.wav"), std::string::npos);

  std::string out = Output([] {
    // Three frames are used up at once, so the updates soon reach the loop file, which opens but
    // yields no samples.
    S_StartBackgroundTrack("music/short.wav", "music/empty.ogg");
    for (int i = 0; i < 5; i++) S_Update();
  });
  EXPECT_NE(out.find("has no samples"), std::string::npos) << out;
  EXPECT_NE(Output([] { S_SoundInfo_f(); }).find("No background file.\n"), std::string::npos);
}

TEST_F(SoundTest, MusicWarningsAndChainedFiles) {
  std::string a = oggw::Encode(44100, 2, 2000, 1), b = oggw::Encode(44100, 2, 2000, 2);
  // Two complete Ogg streams joined end to end make a chained file, and the music player refuses
  // it at opening.
  Put("music/chained.ogg", a + b);
  Put("music/fast.ogg", a);
  Boot();
  std::string out = Output([] { S_StartBackgroundTrack("music/chained.ogg", ""); });
  EXPECT_NE(out.find("^3WARNING: couldn't open music file music/chained.ogg\n"), std::string::npos) << out;
  out = Output([] { S_StartBackgroundTrack("music/fast.ogg", nullptr); });
  // With no loop file given, the intro's own name stands in, which is why it is printed twice.
  EXPECT_NE(out.find("S_StartBackgroundTrack( music/fast.ogg, music/fast.ogg )\n"), std::string::npos) << out;
  EXPECT_NE(out.find("^3WARNING: music file music/fast.ogg is not 22k stereo\n"), std::string::npos) << out;
  for (int i = 0; i < 5; i++) Advance(512);
  // The wrong rate earns a warning and no refusal: data is still being queued ahead of the clock.
  EXPECT_GT(s_rawend, s_soundtime);
  out = Output([] { Cmd_ExecuteString("music"); });
  EXPECT_EQ(out, "music <musicfile> [loopfile]\n");
  out = Output([] { Cmd_ExecuteString("music a b c"); });
  EXPECT_EQ(out, "music <musicfile> [loopfile]\n");
  // The two malformed music commands print their usage line and leave the running track alone.
  EXPECT_NE(Output([] { S_SoundInfo_f(); }).find("Background stream: music/fast.ogg"), std::string::npos);
}

TEST_F(SoundTest, DuplicateAndCopyLimits) {
  Put("sound/a.wav", Dc16(1, 22050, 20000, 100));
  Boot();
  sfxHandle_t h = S_RegisterSound("sound/a.wav", brfalse);
  vec3_t at = {10, 0, 0};
  // Counts the channels that hold this sound, whichever entity owns them.
  auto count = [&] {
    int n = 0;
    for (auto &ch : s_channels) n += ch.thesfx == &s_knownSfx[h];
    return n;
  };
  S_StartSound(nullptr, 3, CHAN_BODY, h);
  sndtest::dev.ms += 49;
  S_StartSound(nullptr, 3, CHAN_BODY, h);
  EXPECT_EQ(count(), 1) << "within 50 ms";
  // Steps of 60 ms stay clear of the 50 ms rule, so the count alone decides: four of these six
  // starts bring it to five, and the last two are refused.
  for (int i = 0; i < 6; i++) {
    sndtest::dev.ms += 60;
    S_StartSound(nullptr, 3, CHAN_BODY, h);
  }
  EXPECT_EQ(count(), 5) << "five in play admit no sixth";
  // The listener's entity (0 at start) is cut off only above eight.
  for (int i = 0; i < 12; i++) {
    sndtest::dev.ms += 60;
    S_StartSound(at, 0, CHAN_BODY, h);
  }
  // Nine of the twelve starts get through, because the tenth finds more than eight in play. Entity
  // 3's five do not count against the listener.
  EXPECT_EQ(count(), 5 + 9);
}

TEST_F(SoundTest, StealingAndDropping) {
  Put("sound/a.wav", Dc16(1, 22050, 20000, 100));
  Boot();
  sfxHandle_t h = S_RegisterSound("sound/a.wav", brfalse);
  // Take every channel, then make none stealable: all the listener's (entity
  // 0) or announcers, with channel 0 an announcer of another entity.
  for (int i = 0; i < MAX_CHANNELS; i++) S_StartSound(nullptr, 100 + i, CHAN_BODY, h);
  for (auto &ch : s_channels) {
    ASSERT_EQ(ch.thesfx, &s_knownSfx[h]);
    ch.entnum = 0;
  }
  s_channels[0].entnum = 1;
  s_channels[0].entchannel = CHAN_ANNOUNCER;
  sndtest::dev.ms += 60;
  // No free channel and none that may be taken: the new sound is given up with a message and
  // nothing is cut off.
  EXPECT_EQ(Output([&] { S_StartSound(nullptr, 2, CHAN_BODY, h); }), "dropping sound\n");
  // Another entity's channel is taken before the listener's, the oldest first.
  s_channels[30].entnum = 9;
  s_channels[31].entnum = 9;
  // A time of -5 makes channel 31 older than channel 30, so the choice between the two depends on
  // age and not on their order in the table.
  s_channels[31].allocTime = -5;
  EXPECT_EQ(Output([&] { S_StartSound(nullptr, 2, CHAN_BODY, h); }), "");
  EXPECT_EQ(s_channels[31].entnum, 2);
  EXPECT_EQ(s_channels[31].allocTime, sndtest::dev.ms);
  EXPECT_EQ(s_channels[30].entnum, 9);
  // With channel 0 on the listener, the oldest channel of all is taken.
  for (auto &ch : s_channels) ch.entnum = 0;
  s_channels[40].allocTime = 1;
  sndtest::dev.ms += 60;
  EXPECT_EQ(Output([&] { S_StartSound(nullptr, 2, CHAN_BODY, h); }), "");
  EXPECT_EQ(s_channels[40].entnum, 2);
}

TEST_F(SoundTest, EntityNumbersOutsideTheTableAreRefused) {
  Put("sound/a.wav", Dc16(1, 22050, 2000, 100));
  Boot();
  // Lambdas without captures are needed to fit the plain function pointer below; they can reach a
  // static variable but not an ordinary local one.
  static sfxHandle_t h;
  h = S_RegisterSound("sound/a.wav", brfalse);
  struct {
    void (*call)(void *);
    int entity;
    const char *message;
  } cases[] = {
      {[](void *e) { S_StartSound(nullptr, *(int *)e, 0, h); }, -1, "S_StartSound: bad entitynum -1"},
      {[](void *e) { S_StartSound(nullptr, *(int *)e, 0, h); }, 1024, "S_StartSound: bad entitynum 1024"},
      {[](void *e) { vec3_t o = {0, 0, 0}; S_UpdateEntityPosition(*(int *)e, o); }, -1,
       "S_UpdateEntityPosition: bad entitynum -1"},
      {[](void *e) { vec3_t o = {0, 0, 0}; S_UpdateEntityPosition(*(int *)e, o); }, 1024,
       "S_UpdateEntityPosition: bad entitynum 1024"},
      {[](void *e) { vec3_t o = {0, 0, 0}; S_AddLoopingSound(*(int *)e, o, o, h); }, -3,
       "S_AddLoopingSound: bad entitynum -3"},
      {[](void *e) { vec3_t o = {0, 0, 0}; S_AddRealLoopingSound(*(int *)e, o, o, h); }, 5000,
       "S_AddRealLoopingSound: bad entitynum 5000"},
  };
  for (auto &c : cases) {
    int e = c.entity;
    // The error prints as it is raised, so the output is captured around the call to keep it out
    // of the test log.
    testing::internal::CaptureStdout();
    bool raised = RaisesError(c.call, &e);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(raised) << c.message;
    EXPECT_STREQ(com_errorMessage, c.message);
    S_BeginRegistration();  // a drop disconnects, which mutes sound until the next registration
  }
  // A start with an origin, a stop and a far listener need no table slot.
  vec3_t o = {1, 2, 3};
  S_StartSound(o, 5000, 0, h);
  S_StopLoopingSound(-1);
  S_StopLoopingSound(1024);
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_Respatialize(-7, o, axis, 0);
  vec3_t v = {100, 0, 0};
  // After the refused numbers a valid entity must still get its loop, so the table has stayed
  // usable.
  S_AddLoopingSound(3, o, v, h);
  EXPECT_TRUE(loopSounds[3].active);
}

TEST_F(SoundTest, DopplerOnTheEmitterIsOff) {
  Put("sound/a.wav", Dc16(1, 22050, 2000, 100));
  Boot();
  sfxHandle_t h = S_RegisterSound("sound/a.wav", brfalse);
  vec3_t o = {5, 5, 5}, v = {1000, 0, 0};
  // Puts the listener's entity, 0 at start, on the very spot of the emitter. At a distance of zero
  // there is no ratio to work out, so the scale has to stay 1.
  S_UpdateEntityPosition(0, o);
  S_AddLoopingSound(7, o, v, h);
  EXPECT_FALSE(loopSounds[7].doppler);
  EXPECT_EQ(loopSounds[7].dopplerScale, 1.0f);
  // Close by and moving fast: on, and capped.
  vec3_t near = {5.01f, 5, 5};
  S_AddLoopingSound(8, near, v, h);
  EXPECT_TRUE(loopSounds[8].doppler);
  EXPECT_EQ(loopSounds[8].dopplerScale, MAX_DOPPLER_SCALE);
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_Respatialize(0, o, axis, 0);
  for (int i = 0; i < 4; i++) Advance(512);  // a capped Doppler loop paints in bounded time
}

TEST_F(SoundTest, PlainLoopsLapseRealLoopsStay) {
  Put("sound/a.wav", Dc16(1, 22050, 500, 100));
  Put("sound/b.wav", Dc16(1, 22050, 500, 100));
  Boot();
  sfxHandle_t a = S_RegisterSound("sound/a.wav", brfalse), b = S_RegisterSound("sound/b.wav", brfalse);
  vec3_t o = {0, 0, 0}, z = {0, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  vec3_t p1 = {100, 0, 0}, p2 = {0, 300, 0}, p3 = {0, -200, 0};
  S_ClearLoopingSounds(brfalse);
  S_AddLoopingSound(1, p1, z, a);
  S_AddLoopingSound(2, p2, z, a);
  S_AddLoopingSound(3, p3, z, a);
  S_AddRealLoopingSound(4, p1, z, b);
  S_Respatialize(0, o, axis, 0);
  // Three emitters share sound a and are merged into one channel; the loop of sound b takes the
  // second.
  ASSERT_EQ(numLoopChannels, 2);
  int l = 0, r = 0;
  // The merged channel's volume is the sum over its emitters on each side, held to 255, since
  // three at 127 could reach 381.
  for (vec3_t *p : {&p1, &p2, &p3}) {
    int pl, pr;
    S_SpatializeOrigin(*p, 127, &pl, &pr);
    l += pl;
    r += pr;
  }
  EXPECT_EQ(loop_channels[0].leftvol, l > 255 ? 255 : l);
  EXPECT_EQ(loop_channels[0].rightvol, r > 255 ? 255 : r);
  // With brfalse the plain loops are dropped and must be added again to go on; the real loop
  // survives until brtrue clears it as well.
  S_ClearLoopingSounds(brfalse);
  S_Respatialize(0, o, axis, 0);
  ASSERT_EQ(numLoopChannels, 1);
  EXPECT_EQ(loop_channels[0].thesfx, &s_knownSfx[b]);
  S_ClearLoopingSounds(brtrue);
  S_Respatialize(0, o, axis, 0);
  EXPECT_EQ(numLoopChannels, 0);
}

TEST_F(SoundTest, EvictionNeverFreesTheSoundBeingLoaded) {
  // 1 MB of store: 1536 blocks of 1024 samples.
  Put("sound/a.wav", Dc16(1, 22050, 1000000, 100));
  Put("sound/b.wav", Dc16(1, 22050, 1000000, 200));
  Put("sound/huge.wav", Dc16(1, 22050, 2000000, 300));
  Boot({{"com_soundMegs", "1"}});
  sfxHandle_t a = S_RegisterSound("sound/a.wav", brfalse);
  ASSERT_GT(a, 0);
  EXPECT_EQ(s_knownSfx[a].soundLength, 1000000);
  // The clock moves on so that a is clearly the sound unused for longest when b looks for room.
  sndtest::dev.ms += 100;
  sfxHandle_t b = S_RegisterSound("sound/b.wav", brfalse);
  ASSERT_GT(b, 0);
  EXPECT_EQ(s_knownSfx[b].soundLength, 1000000);
  EXPECT_FALSE(s_knownSfx[a].inMemory) << "the older sound made room";
  EXPECT_EQ(s_knownSfx[a].soundData, nullptr);
  // Larger than the whole store: cut to what the store holds, without waiting for ever.
  sndtest::dev.ms += 100;
  std::string out = Output([] { S_RegisterSound("sound/huge.wav", brfalse); });
  EXPECT_NE(out.find("cut to"), std::string::npos) << out;
  // The handle was dropped inside the capturing call, so the entry is looked up by name.
  sfxHandle_t huge = 0;
  for (int i = 0; i < s_numSfx; i++)
    if (!strcmp(s_knownSfx[i].soundName, "sound/huge.wav")) huge = i;
  // 2000000 samples would need 1954 blocks; what remains is 1536 x 1024 = 1572864 samples.
  EXPECT_EQ(s_knownSfx[huge].soundLength, 1536 * 1024);
  // An evicted sound plays again after a reload on its next start.
  sndtest::dev.ms += 100;
  S_StartLocalSound(a, CHAN_LOCAL_SOUND);
  EXPECT_TRUE(s_knownSfx[a].inMemory);
  EXPECT_GT(s_knownSfx[a].soundLength, 0);
}

TEST_F(SoundTest, RestartKeepsHandlesAndReloadsAtTheNewRate) {
  Put("sound/a.wav", Dc16(1, 22050, 1000, 100));
  Boot();
  sfxHandle_t h = S_RegisterSound("sound/a.wav", brfalse);
  int numSfx = s_numSfx;
  S_Shutdown();
  sndtest::dev.speed = 44100;
  Boot();
  // Code that kept a handle across the restart must still mean the same sound, so the name table
  // has to outlive S_Shutdown.
  EXPECT_EQ(S_RegisterSound("sound/a.wav", brfalse), h);
  EXPECT_EQ(s_numSfx, numSfx);
  // 1000 samples at 22050 Hz become 2000 at 44100 Hz, which shows that the data was loaded anew
  // and not reused.
  EXPECT_EQ(s_knownSfx[h].soundLength, 2000);
}

TEST_F(SoundTest, WavRecordingGetsEachPaintedFrameOnce) {
  Put("sound/dc.wav", Dc16(1, 22050, 30000, 10000));
  Boot({{"s_volume", "1"}});
  sfxHandle_t h = S_RegisterSound("sound/dc.wav", brfalse);
  fileHandle_t f = FS_FOpenFileWrite("rec.raw");
  ASSERT_TRUE(f);
  // Moves the painted time off zero first, so that frames painted before the recording would show
  // up as a surplus in the count.
  Advance(300);
  S_WavRecordStart(f);
  int startEnd = s_paintedtime;
  S_StartLocalSound(h, CHAN_LOCAL_SOUND);
  // Each update paints ahead of the clock and covers part of the last one's range again. Frames
  // must be recorded when first painted, or the overlap would appear twice in the file.
  for (int i = 0; i < 6; i++) Advance(400);
  int frames = S_WavRecordStop();
  FS_FCloseFile(f);
  EXPECT_EQ(frames, s_paintedtime - startEnd);
  EXPECT_EQ(S_WavRecordingRate(), 22050);
  std::string raw = Read("rec.raw");
  // A frame is two 16-bit values, so 4 bytes. The file holds bare samples without a header.
  ASSERT_EQ((int)raw.size(), frames * 4);
  // The tail of the recording is the sound's plateau.
  int16_t last[2];
  memcpy(last, raw.data() + raw.size() - 4, 4);
  // 10000 x 255 x 127 / 65536 gives 4941. The sound's 30000 frames outlast the recording, so its
  // last frame is still at full level.
  EXPECT_EQ(last[0], Level(10000, 127, 1.0f));
  EXPECT_EQ(last[1], Level(10000, 127, 1.0f));
}

TEST_F(SoundTest, ClockFollowsTheDeviceAndVideoCapture) {
  Boot();
  Advance(1000);
  EXPECT_EQ(s_soundtime, 1000);
  // The reported time lies one second, or 22050 frames, ahead of the mix clock.
  EXPECT_EQ(S_GetCurrentSoundTime(), 1000 + 22050);
  // The ring wraps: the clock keeps counting.
  for (int i = 0; i < 10; i++) Advance(1000);
  EXPECT_EQ(s_soundtime, 11000);
  Cvar_Set("cl_aviFrameRate", "30");
  S_SetVideoRecording(brtrue);
  int before = s_soundtime;
  // The device position stands still here and just the milliseconds move, so the step of the clock
  // must come from the video frame rate.
  sndtest::dev.ms += 5;
  S_Update();
  EXPECT_EQ(s_soundtime - before, 735);  // ceil(22050 / 30)
  // the step is the rate the capture started with, whatever the setting says now
  Cvar_Set("cl_aviFrameRate", "0");
  before = s_soundtime;
  sndtest::dev.ms += 5;
  S_Update();
  EXPECT_EQ(s_soundtime - before, 735);
  // Switches capture off again, so that the clock goes back to following the device.
  S_SetVideoRecording(brfalse);
}

}  // namespace

namespace {

TEST_F(SoundTest, AnEvictedSoundIsSkippedAndItsChannelFreedAtItsEnd) {
  Put("sound/a.wav", Dc16(1, 22050, 3000, 10000));
  Boot();
  sfxHandle_t h = S_RegisterSound("sound/a.wav", brfalse);
  S_StartLocalSound(h, CHAN_LOCAL_SOUND);
  Advance(256);
  channel_t *ch = ChannelOf(h);
  ASSERT_TRUE(ch);
  int end = ch->startSample + 3000;
  sndtest::dev.ms += 100;
  // Null means that no sound is shielded from being freed, so the playing one can go.
  ASSERT_TRUE(S_FreeOldestSound(nullptr));
  EXPECT_FALSE(s_knownSfx[h].inMemory);
  Advance(256);
  ASSERT_TRUE(ChannelOf(h)) << "still busy until its end";
  // The channel is kept but adds nothing: frames mixed after the eviction are silent.
  for (int t = s_soundtime + (int)(0.05f * 22050); t < s_paintedtime; t++) ASSERT_EQ(Frame(t, 0), 0) << t;
  // Runs the clock past the sound's end; at most 40 steps of 256 frames, so a clock that stands
  // still fails the test and does not hang it.
  for (int i = 0; i < 40 && s_soundtime <= end; i++) Advance(256);
  EXPECT_EQ(ChannelOf(h), nullptr);
}

TEST_F(SoundTest, ALoopWithoutSamplesIsADropError) {
  // One frame at twice the output rate resamples to nothing.
  Put("sound/tiny.wav", Dc16(1, 44100, 1, 100));
  Boot();
  static sfxHandle_t h;
  h = S_RegisterSound("sound/tiny.wav", brfalse);
  // The file itself loads, so the handle is valid although nothing is stored: 1 frame x 22050 /
  // 44100 is half a sample, cut to 0.
  ASSERT_GT(h, 0);
  EXPECT_EQ(s_knownSfx[h].soundLength, 0);
  testing::internal::CaptureStdout();
  bool raised = RaisesError(
      [](void *) {
        vec3_t o = {0, 0, 0};
        S_AddLoopingSound(1, o, o, h);
      },
      nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(raised);
  EXPECT_STREQ(com_errorMessage, "sound/tiny.wav has length 0");
}

}  // namespace

namespace {

TEST_F(SoundTest, DopplerLoopsAverageTheSamplesTheyStepOver) {
  // A loop of two whole blocks; at a scale of 2 each output frame is the
  // mean of two stored samples, and the walk wraps from the last block to the first.
  const int len = 2 * SND_CHUNK_SIZE;
  Put("sound/ramp.wav", wavw::Wav16(1, 22050, len, [](int i, int) { return i * 10; }));
  Boot({{"s_volume", "1"}});
  sfxHandle_t h = S_RegisterSound("sound/ramp.wav", brfalse);
  vec3_t o = {0, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_AddRealLoopingSound(3, o, o, h);
  S_Respatialize(0, o, axis, 0);
  ASSERT_EQ(numLoopChannels, 1);
  channel_t *ch = &loop_channels[0];
  // The Doppler fields are written straight into the mixed channel. S_Respatialize must not run
  // again before the mix, since it would rebuild the channel and lose them.
  ch->doppler = brtrue;
  ch->dopplerScale = 2.0f;
  ch->oldDopplerScale = 1.0f;
  Advance(3000);
  int start = s_soundtime + (int)(0.05f * 22050);
  // The volume setting of 1 counts as 255, multiplied by the channel's own left volume.
  float lv = (float)ch->leftvol * 255;
  for (int t = start; t < s_paintedtime; t++) {
    // The mixer works in pieces that end where the frame number reaches a multiple of len. With
    // start = 3000 + 1102 = 4102 the first piece has 2042 frames, and the next begins at 6144.
    int pieceStart = t - start < len - start % len ? start : t - (t % len);
    int offset = pieceStart % len, i = t - pieceStart;
    // Inside a piece the walk moves two samples for each frame and wraps at len. From 4102 the
    // offset is 6, so frame 0 takes samples 6 and 7, and frame 1021 is the first to wrap, taking 0
    // and 1.
    int a = (offset + 2 * i) % len, b = (offset + 2 * i + 1) % len;
    // For the first frame, with a left volume of 45, (60 + 70) x 11475 / 512 is 2913, and shifting
    // by 8 leaves 11. The two divisions cut separately, so they must keep this order to match the
    // mixer exactly.
    int expected = (int)((a * 10 + b * 10) * lv / (2 * 256)) >> 8;
    ASSERT_EQ(Frame(t, 0), expected) << "frame " << t << " piece at " << pieceStart;
  }
}

}  // namespace
