// openal_stream_test.cpp: the streaming half of the OpenAL back end on the
// loopback device: raw streams and their numbers, positioned streams and a
// stream whose source another sound takes, music with its intro and loop
// file, and voice capture through the fake ALC capture calls.
#include "openal_fixture.h"

namespace {

using altest::RATE;

float At(const std::vector<float> &out, int frame, int c = 0) { return out[(size_t)frame * 2 + c]; }

std::string DcPcm16(int frames, int value) {
  std::string pcm;
  for (int i = 0; i < frames; i++) {
    pcm.push_back((char)(value & 0xff));
    pcm.push_back((char)((value >> 8) & 0xff));
  }
  return pcm;
}

int OpenFiles() {
  int open = 0;
  for (int i = 1; i < MAX_FILE_HANDLES; i++) open += fsh[i].handleFiles.file.o != nullptr;
  return open;
}

TEST_F(OpenAlTest, RawStreamsPlayAtTheirVolume) {
  PutHit();
  Put("sound/dc.wav", Dc16(1, RATE, RATE, 16384));
  BootAl();
  // The level of a local sound at s_volume 0.8 is the yardstick.
  S_StartLocalSound(S_RegisterSound("sound/dc.wav", brfalse), 0);
  float local = At(Run(2), 600);
  S_StopAllSounds();
  Run(1);

  std::string pcm = DcPcm16(4410, 16384);
  const byte *data = (const byte *)pcm.data();
  S_RawSamples(0, 4410, RATE, 2, 1, data, 0.5f, -1);
  int src = streamSourceHandles[0];
  ASSERT_GE(src, 0);
  EXPECT_TRUE(srcList[src].isLocked);
  EXPECT_EQ(srcList[src].priority, SRCPRI_STREAM);
  // The pool hands out the local sound's stopped source again: its first buffer must still play.
  std::vector<float> out = Run(4);
  EXPECT_NEAR(At(out, 600), local * 0.5f, local * 1e-5) << "s_alGain x s_volume x volume, against 0.8 for the local";
  EXPECT_EQ(At(out, 600), At(out, 600, 1));
  EXPECT_TRUE(streamPlaying[0]);
  // Played out: the stream ends and its source goes back to the pool.
  Run(10);
  EXPECT_EQ(streamSourceHandles[0], -1);
  EXPECT_EQ(streamSources[0], 0u);
  EXPECT_FALSE(srcList[src].isActive);
  EXPECT_FALSE(srcList[src].isLocked);

  // Numbers and formats nothing can play write nothing.
  struct {
    int stream, rate, width, channels;
    bool data;
  } refused[] = {{129, RATE, 2, 1, true}, {-1, RATE, 2, 1, true}, {MAX_AL_STREAMS + 1000, RATE, 2, 1, true},
                 {1, 0, 2, 1, true},      {1, -8000, 2, 1, true}, {1, RATE, 2, 1, false},
                 {1, RATE, 3, 1, true},   {1, RATE, 2, 3, true},  {1, RATE, 4, 2, true}};
  for (auto &r : refused) {
    Output([&] { S_RawSamples(r.stream, 100, r.rate, r.width, r.channels, r.data ? data : nullptr, 1, -1); });
    EXPECT_EQ(srcActiveCnt, 0) << r.stream << " " << r.rate << " " << r.width << " " << r.channels;
  }
  S_RawSamples(128, 100, RATE, 2, 1, data, 1, -1);
  EXPECT_GE(streamSourceHandles[128], 0) << "the last stream";
  // An entity past the table has no position: a plain stream.
  S_RawSamples(70, 100, RATE, 1, 2, data, 1, 5000);
  ASSERT_GE(streamSourceHandles[70], 0);
  EXPECT_TRUE(srcList[streamSourceHandles[70]].isLocked);
  EXPECT_FALSE(srcList[streamSourceHandles[70]].isStream);
  S_StopAllSounds();
  EXPECT_EQ(streamSourceHandles[128], -1);
  EXPECT_EQ(streamSourceHandles[70], -1);
  EXPECT_EQ(srcActiveCnt, 0);
}

TEST_F(OpenAlTest, PositionedStreamsFollowTheirSpeaker) {
  PutHit();
  Put("sound/long.wav", Dc16(1, RATE, RATE * 10, 1000));
  BootAl({{"s_alSources", "16"}});
  vec3_t here = {0, 0, 0}, near = {100, 0, 0}, far = {1024 + 256, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_Respatialize(0, here, axis, 0);
  std::string pcm = DcPcm16(RATE, 8000);
  const byte *data = (const byte *)pcm.data();

  S_UpdateEntityPosition(3, near);
  S_RawSamples(65, RATE, RATE, 2, 1, data, 1, 3);
  int src = streamSourceHandles[65];
  ASSERT_GE(src, 0);
  EXPECT_EQ(srcList[src].priority, SRCPRI_ENTITY);
  EXPECT_TRUE(srcList[src].isTracking && srcList[src].isStream);
  EXPECT_FALSE(srcList[src].isLocked);
  EXPECT_EQ(srcList[src].entity, 3);
  Run(1);
  EXPECT_TRUE(streamPlaying[65]);
  // It moves with the speaker and fades with distance like a one-shot.
  S_UpdateEntityPosition(3, far);
  Run(1);
  float pos[3];
  alGetSourcefv(srcList[src].alSource, AL_POSITION, pos);
  EXPECT_FLOAT_EQ(pos[0], far[0]);
  EXPECT_FLOAT_EQ(Gain(src), 0.4f);

  // Another sound takes the stream's source: the slot lets go of it, and
  // the stream's next samples look for a source of their own.
  sfxHandle_t h = S_RegisterSound("sound/long.wav", brfalse);
  for (int i = 0; i < 15; i++) S_StartSound(near, 100 + i, 0, h);
  EXPECT_EQ(srcActiveCnt, 16);
  S_StartLocalSound(h, 0);
  EXPECT_EQ(srcList[src].priority, SRCPRI_LOCAL);
  EXPECT_EQ(streamSourceHandles[65], -1);
  EXPECT_EQ(streamSources[65], 0u);
  EXPECT_EQ(Output([&] { S_RawSamples(65, 100, RATE, 2, 1, data, 1, 3); }),
            "^1ERROR: Can't allocate streaming streamSource\n");
  ALint buffer = -1;
  alGetSourcei(srcList[src].alSource, AL_BUFFER, &buffer);
  EXPECT_EQ((ALuint)buffer, knownSfx[h].buffer) << "nothing queued on the local sound's source";
  Run(1);
  EXPECT_EQ(State(src), AL_PLAYING) << "the stream never stops the local sound";
  S_StopAllSounds();
  S_RawSamples(65, 100, RATE, 2, 1, data, 1, 3);
  EXPECT_GE(streamSourceHandles[65], 0);
}

TEST_F(OpenAlTest, MusicPlaysItsIntroThenItsLoop) {
  PutHit();
  Put("music/intro.wav", Dc16(2, RATE, 750, 4000));  // exactly 3000 bytes of PCM
  Put("music/loop.wav", Dc16(2, RATE, 2000, 8000));
  Put("music/long.wav", Dc16(2, RATE, 20000, 8000));  // more than the four buffers hold
  BootAl({{"s_musicvolume", "0.25"}});
  int filesBefore = OpenFiles();
  // An intro and a loop are two files; the same name twice, or no loop, one.
  S_StartBackgroundTrack("music/long.wav", "music/loop.wav");
  EXPECT_EQ(OpenFiles(), filesBefore + 2);
  S_StartBackgroundTrack("music/long.wav", "music/long.wav");
  EXPECT_EQ(OpenFiles(), filesBefore + 1);
  S_StartBackgroundTrack("music/long.wav", nullptr);
  EXPECT_EQ(OpenFiles(), filesBefore + 1);
  S_StopBackgroundTrack();
  S_Update();
  EXPECT_EQ(OpenFiles(), filesBefore);
  EXPECT_EQ(srcActiveCnt, 0);

  S_StartBackgroundTrack("music/intro.wav", "music/loop.wav");
  ASSERT_TRUE(musicPlaying);
  int src = musicSourceHandle;
  ASSERT_GE(src, 0);
  EXPECT_TRUE(srcList[src].isLocked);
  EXPECT_EQ(srcList[src].priority, SRCPRI_STREAM);

  // 2 s: the intro's 750 frames, then the loop over and over with no gap.
  std::vector<float> out = Run(100);
  const float intro = 4000 / 32768.0f * 0.25f, loop = 8000 / 32768.0f * 0.25f;
  int wrong = 0;
  for (int f = 0; f < 100 * altest::FRAMES_PER_STEP; f++) {
    float want = f < 750 ? intro : loop;
    for (int c = 0; c < 2; c++) wrong += std::fabs(At(out, f, c) - want) > 1e-6f;
  }
  EXPECT_EQ(wrong, 0) << At(out, 0) << " " << At(out, 749) << " " << At(out, 750) << " " << At(out, 30000);

  // The music volume is read every update.
  Cvar_Set("s_musicvolume", "0.5");
  out = Run(3);
  EXPECT_NEAR(At(out, 1000) / loop, 2.0f, 1e-5);
  Cvar_Set("s_alGain", "0.5");
  out = Run(3);
  EXPECT_NEAR(At(out, 1000) / loop, 1.0f, 1e-5);

  // Stopping frees the source (reaped by the next update) and closes the files.
  S_StopBackgroundTrack();
  EXPECT_FALSE(musicPlaying);
  EXPECT_EQ(OpenFiles(), filesBefore);
  EXPECT_FALSE(srcList[src].isLocked);
  S_Update();
  EXPECT_FALSE(srcList[src].isActive);

  // No loop: the intro is the loop, played over and over.
  S_StartBackgroundTrack("music/intro.wav", "");
  out = Run(50);
  wrong = 0;
  for (int f = 0; f < 50 * altest::FRAMES_PER_STEP; f++) wrong += std::fabs(At(out, f) - intro) > 1e-6f;
  EXPECT_EQ(wrong, 0) << "s_musicvolume 0.5 x s_alGain 0.5 make the first 0.25 again";
  // A loop file that cannot be opened: no music, and the source is given back.
  S_StartBackgroundTrack("music/intro.wav", "music/missing.wav");
  EXPECT_FALSE(musicPlaying);
  EXPECT_EQ(OpenFiles(), filesBefore);
  S_Update();
  EXPECT_EQ(srcActiveCnt, 0);
  S_StartBackgroundTrack(nullptr, "");
  EXPECT_FALSE(musicPlaying);
}

TEST_F(OpenAlTest, MusicWithoutSamplesPlaysSilenceWithoutStalling) {
  PutHit();
  Put("music/empty.ogg", oggw::Encode(RATE, 2, 0, 7));
  BootAl();
  S_StartBackgroundTrack("music/empty.ogg", nullptr);
  ASSERT_TRUE(musicPlaying);
  std::vector<float> out = Run(20);
  EXPECT_TRUE(musicPlaying);
  float loudest = 0;
  for (float v : out) loudest = std::max(loudest, std::fabs(v));
  EXPECT_EQ(loudest, 0.0f);
  ALint queued = 0;
  alGetSourcei(srcList[musicSourceHandle].alSource, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(queued, AL_MUSIC_BUFFERS);
  S_StopAllSounds();
  EXPECT_FALSE(musicPlaying);
}

TEST_F(OpenAlTest, VoiceCaptureThroughTheAlcCalls) {
  PutHit();
  struct {
    const char *name;
    const char *capture, *device;
    bool extension, mumble;
    std::vector<std::string> refuse;
    const char *printed;
    std::vector<std::string> opened;
  } cases[] = {
      {"default device", "1", "", true, false, {}, "OpenAL default capture device is 'first mic'\nOpenAL capture device opened.\n", {""}},
      {"named device", "1", "usb mic", true, false, {}, "OpenAL capture device opened.\n", {"usb mic"}},
      {"named device missing", "1", "usb mic", true, false, {"usb mic"},
       "Failed to open OpenAL Input device 'usb mic', trying default.\nOpenAL capture device opened.\n", {"usb mic", ""}},
      {"nothing opens", "1", "usb mic", true, false, {"usb mic", ""},
       "Failed to open OpenAL Input device 'usb mic', trying default.\nOpenAL capture device failed to open.\n",
       {"usb mic", ""}},
      {"disabled", "0", "", true, false, {}, "OpenAL capture support disabled by user ('+set s_alCapture 1' to enable)\n", {}},
      {"no extension", "1", "", false, false, {}, "No ALC_EXT_capture support, can't record audio.\n", {}},
      {"positional link", "1", "", true, true, {}, "OpenAL capture support disabled for Mumble support\n", {}},
  };
  for (auto &c : cases) {
    altest::cap = altest::Capture();
    altest::cap.extension = c.extension;
    altest::cap.refuse = c.refuse;
    altest::cap.waiting.assign(300, 0);
    for (int i = 0; i < 300; i++) altest::cap.waiting[i] = (int16_t)(i * 7);
    cl_useMumble = c.mumble ? Cvar_Get("cl_useMumble", "1", 0) : nullptr;
    std::string out = BootAl({{"s_alCapture", c.capture}, {"s_alInputDevice", c.device}});
    cl_useMumble = nullptr;
    EXPECT_NE(out.find(c.printed), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(altest::cap.opened, c.opened) << c.name;
    bool open = alCaptureDevice != nullptr;
    EXPECT_EQ(open, std::string(c.printed).find("opened") != std::string::npos) << c.name;

    S_StartCapture();
    EXPECT_EQ(altest::cap.starts, open ? 1 : 0) << c.name;
    EXPECT_EQ(S_AvailableCaptureSamples(), open ? 300 : 0) << c.name;
    int16_t got[200] = {};
    S_Capture(200, (byte *)got);
    EXPECT_EQ(got[199], open ? 199 * 7 : 0) << c.name;
    EXPECT_EQ(S_AvailableCaptureSamples(), open ? 100 : 0) << c.name;
    S_StopCapture();
    if (open) {
      EXPECT_EQ(altest::cap.rate, (ALCuint)AL_CAPTURE_RATE);
      EXPECT_EQ(altest::cap.format, AL_FORMAT_MONO16);
      EXPECT_EQ(altest::cap.size, AL_CAPTURE_ROOM);
    }
    out = Output([] { S_Shutdown(); });
    EXPECT_EQ(out.find("OpenAL capture device closed.\n") != std::string::npos, open) << c.name << out;
    EXPECT_EQ(altest::cap.closes, open ? 1 : 0) << c.name;
  }
}

}  // namespace
