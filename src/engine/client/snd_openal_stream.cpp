// snd_openal_stream.cpp: the streaming half of the OpenAL sound back end:
// raw PCM streams 0-128 (cinematics, plain and positioned voice), each on a
// pool source with one queued buffer per call; music on a locked source fed
// through four rotating buffers (an intro once, then the loop file again
// and again); and voice capture at 8000 Hz mono through the ALC capture calls.
// Owns the stream slots, the music state and the capture device. Stream
// numbers, rates and sizes come from modules and video files: checked at
// the door. Main thread only.
#include "snd_openal.h"

#include "client/cl_public.h"

#include <limits.h>

// ---- state

int streamSourceHandles[MAX_AL_STREAMS];
ALuint streamSources[MAX_AL_STREAMS];
brboolean streamPlaying[MAX_AL_STREAMS];

brboolean musicPlaying;
int musicSourceHandle = -1;
static ALuint musicSource;
static ALuint musicBuffers[AL_MUSIC_BUFFERS];
static snd_stream_t *intro_stream;
static snd_stream_t *mus_stream;
static char s_backgroundLoop[MAX_BRPATH];
static byte decode_buffer[AL_MUSIC_BUFFER_SIZE];

ALCdevice *alCaptureDevice;

static void S_AL_CaptureGetIntegerv(ALCdevice *device, ALCenum param, ALCsizei size, ALCint *values) {
  alcGetIntegerv(device, param, size, values);
}

sndALCapture_t snd_alCapture = {alcIsExtensionPresent, alcGetString,   alcCaptureOpenDevice,
                                alcCaptureCloseDevice, alcCaptureStart, alcCaptureStop,
                                alcCaptureSamples,     S_AL_CaptureGetIntegerv};

// ---- raw streams

void S_AL_StreamReset(void) {
  for (int i = 0; i < MAX_AL_STREAMS; i++) {
    streamSourceHandles[i] = -1;
    streamSources[i] = 0;
    streamPlaying[i] = brfalse;
  }
}

// Stops a source and deletes the buffers it has finished with (after the
// stop, all of them).
static void S_AL_DropQueue(ALuint source) {
  alSourceStop(source);
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0) {
    ALuint buffer;
    alSourceUnqueueBuffers(source, 1, &buffer);
    alDeleteBuffers(1, &buffer);
  }
}

void S_AL_StreamForget(int src) {
  for (int i = 0; i < MAX_AL_STREAMS; i++) {
    if (streamSourceHandles[i] != src) continue;
    S_AL_DropQueue(streamSources[i]);
    streamSourceHandles[i] = -1;
    streamSources[i] = 0;
    streamPlaying[i] = brfalse;
  }
}

void S_AL_StreamDie(int stream) {
  if (stream < 0 || stream >= MAX_AL_STREAMS) return;
  int src = streamSourceHandles[stream];
  if (src < 0) return;
  streamPlaying[stream] = brfalse;
  S_AL_DropQueue(streamSources[stream]);
  srcList[src].isLocked = brfalse;
  S_AL_SrcKill(src);
  streamSourceHandles[stream] = -1;
  streamSources[stream] = 0;
}

// Gives a stream its source: a locked listener-relative one without
// position, or a tracking one that follows the entity. False after the error line.
static brboolean S_AL_AllocateStreamChannel(int stream, int entityNum) {
  int src;
  if (entityNum >= 0) {
    src = S_AL_SrcAlloc(SRCPRI_ENTITY);
    if (src < 0) {
      Com_Printf("^1ERROR: Can't allocate streaming streamSource\n");
      return brfalse;
    }
    S_AL_SrcSetup(src, -1, SRCPRI_ENTITY, entityNum, 0, brfalse);
    srcList[src].isTracking = brtrue;
    srcList[src].isStream = brtrue;
    alSourcei(srcList[src].alSource, AL_BUFFER, 0);
  } else {
    src = S_AL_SrcAlloc(SRCPRI_STREAM);
    if (src < 0) {
      Com_Printf("^1ERROR: Can't allocate streaming streamSource\n");
      return brfalse;
    }
    ALuint alsrc = srcList[src].alSource;
    srcList[src].priority = SRCPRI_STREAM;
    srcList[src].isLocked = brtrue;
    srcList[src].scaleGain = 0.0f;
    alSourcei(alsrc, AL_BUFFER, 0);
    alSourcei(alsrc, AL_LOOPING, AL_FALSE);
    alSource3f(alsrc, AL_POSITION, 0, 0, 0);
    alSource3f(alsrc, AL_VELOCITY, 0, 0, 0);
    alSource3f(alsrc, AL_DIRECTION, 0, 0, 0);
    alSourcef(alsrc, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(alsrc, AL_SOURCE_RELATIVE, AL_TRUE);
  }
  // A source the pool hands out again may still be stopped, and a stopped
  // source counts every buffer queued on it as played: start it afresh.
  alSourceRewind(srcList[src].alSource);
  streamSourceHandles[stream] = src;
  streamSources[stream] = srcList[src].alSource;
  return brtrue;
}

void S_AL_RawSamples(int stream, int samples, int rate, int width, int channels, const byte *data, float volume,
                     int entityNum) {
  if (stream < 0 || stream >= MAX_AL_STREAMS) return;
  // The rate of cinematic audio comes from the video file.
  if (rate <= 0 || !data || samples < 1) {
    Com_DPrintf("S_AL_RawSamples: no data or bad rate %i\n", rate);
    return;
  }
  // No OpenAL format takes other layouts: they would play as noise of the wrong length.
  if ((width != 1 && width != 2) || (channels != 1 && channels != 2)) {
    Com_DPrintf("S_AL_RawSamples: unsupported format (%i bytes, %i channels)\n", width, channels);
    return;
  }
  int64_t bytes = (int64_t)samples * width * channels;
  if (bytes > INT_MAX) return;
  // Entities past the table have no position to follow.
  if (entityNum >= MAX_AL_ENTITIES) entityNum = -1;

  if (streamSourceHandles[stream] < 0 && !S_AL_AllocateStreamChannel(stream, entityNum)) return;
  ALuint source = streamSources[stream];

  ALuint buffer = 0;
  alGetError();
  alGenBuffers(1, &buffer);
  if (alGetError() != AL_NO_ERROR) return;
  if (snd_alOutput.BufferData(buffer, S_AL_Format(width, channels), data, (int)bytes, rate) != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    return;
  }
  alSourceQueueBuffers(source, 1, &buffer);

  // Positioned streams keep the gain of their setup and fade with distance.
  if (!srcList[streamSourceHandles[stream]].isStream)
    alSourcef(source, AL_GAIN, s_alGain->value * s_volume->value * volume);
}

static void S_AL_StreamUpdateOne(int stream) {
  if (streamSourceHandles[stream] < 0) return;
  ALuint source = streamSources[stream];
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0) {
    ALuint buffer;
    alSourceUnqueueBuffers(source, 1, &buffer);
    alDeleteBuffers(1, &buffer);
  }
  ALint state = AL_STOPPED, queued = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  if (state == AL_STOPPED) {
    streamPlaying[stream] = brfalse;
    if (!queued) {
      S_AL_StreamDie(stream);
      return;
    }
  }
  if (!streamPlaying[stream] && queued) {
    alSourcePlay(source);
    streamPlaying[stream] = brtrue;
  }
}

// ---- music

static void S_AL_MusicSourceGet(void) {
  musicSourceHandle = S_AL_SrcAlloc(SRCPRI_STREAM);
  if (musicSourceHandle < 0) return;
  src_t *s = &srcList[musicSourceHandle];
  s->priority = SRCPRI_STREAM;
  s->isLocked = brtrue;
  s->scaleGain = 0.0f;
  musicSource = s->alSource;
  alSource3f(musicSource, AL_POSITION, 0, 0, 0);
  alSource3f(musicSource, AL_VELOCITY, 0, 0, 0);
  alSource3f(musicSource, AL_DIRECTION, 0, 0, 0);
  alSourcef(musicSource, AL_ROLLOFF_FACTOR, 0.0f);
  alSourcei(musicSource, AL_SOURCE_RELATIVE, AL_TRUE);
}

// The source goes back to the pool unlocked; the next update reaps it.
static void S_AL_MusicSourceFree(void) {
  if (musicSourceHandle >= 0) srcList[musicSourceHandle].isLocked = brfalse;
  musicSourceHandle = -1;
  musicSource = 0;
}

static void S_AL_CloseMusicFiles(void) {
  if (intro_stream) codec_close(intro_stream);
  if (mus_stream) codec_close(mus_stream);
  intro_stream = mus_stream = nullptr;
}

void S_AL_StopBackgroundTrack(void) {
  if (!musicPlaying) return;
  alSourceStop(musicSource);
  // Detaching releases every queued buffer, whatever state the source reached.
  alSourcei(musicSource, AL_BUFFER, 0);
  alDeleteBuffers(AL_MUSIC_BUFFERS, musicBuffers);
  memset(musicBuffers, 0, sizeof(musicBuffers));
  S_AL_MusicSourceFree();
  S_AL_CloseMusicFiles();
  musicPlaying = brfalse;
}

// Fills one music buffer from the intro, else the loop (reopened at its
// end). False when the music had to stop.
static brboolean S_AL_MusicProcess(ALuint b) {
  snd_stream_t *curstream = intro_stream ? intro_stream : mus_stream;
  if (!curstream) return brtrue;
  int l = codec_read(curstream, AL_MUSIC_BUFFER_SIZE, decode_buffer);
  if (l <= 0) {
    if (curstream == intro_stream) {
      codec_close(intro_stream);
      intro_stream = nullptr;
    } else {
      codec_close(mus_stream);
      mus_stream = codec_open(s_backgroundLoop);
    }
    curstream = mus_stream;
    if (!curstream) {
      S_AL_StopBackgroundTrack();
      return brfalse;
    }
    l = codec_read(curstream, AL_MUSIC_BUFFER_SIZE, decode_buffer);
  }
  // OpenAL takes whole sample frames only; a file's ragged end is dropped.
  int frameBytes = curstream->info.width * curstream->info.channels;
  if (frameBytes > 0) l = l / frameBytes * frameBytes;
  ALenum error;
  if (l <= 0 || frameBytes <= 0 || curstream->info.rate <= 0) {
    // A loop without samples fills each refill with one silent sample instead of stalling.
    static const short silence = 0;
    error = snd_alOutput.BufferData(b, AL_FORMAT_MONO16, &silence, sizeof(silence), AL_SILENCE_RATE);
  } else {
    error = snd_alOutput.BufferData(b, S_AL_Format(curstream->info.width, curstream->info.channels), decode_buffer, l,
                                    curstream->info.rate);
  }
  if (error != AL_NO_ERROR) {
    S_AL_StopBackgroundTrack();
    Com_Printf("^1ERROR: while buffering data for music stream - %s\n", S_AL_ErrorMsg(error));
    return brfalse;
  }
  return brtrue;
}

void S_AL_StartBackgroundTrack(const char *intro, const char *loop) {
  // The loop name may be our own buffer (a restart): copy both first.
  char introName[MAX_BRPATH], loopName[MAX_BRPATH];
  Br_strncpyz(introName, intro ? intro : "", sizeof(introName));
  Br_strncpyz(loopName, loop ? loop : "", sizeof(loopName));

  S_AL_StopBackgroundTrack();
  if (!introName[0] && !loopName[0]) return;

  S_AL_MusicSourceGet();
  if (musicSourceHandle < 0) return;

  brboolean issame;
  if (!loopName[0]) {
    Br_strncpyz(loopName, introName, sizeof(loopName));
    issame = brtrue;
  } else {
    issame = introName[0] && !strcmp(introName, loopName) ? brtrue : brfalse;
  }
  Br_strncpyz(s_backgroundLoop, loopName, sizeof(s_backgroundLoop));
  // An empty intro with a loop is no intro at all.
  intro_stream = !issame && introName[0] ? codec_open(introName) : nullptr;

  mus_stream = codec_open(s_backgroundLoop);
  if (!mus_stream) {
    S_AL_CloseMusicFiles();
    S_AL_MusicSourceFree();
    return;
  }

  alGenBuffers(AL_MUSIC_BUFFERS, musicBuffers);
  musicPlaying = brtrue;
  for (int i = 0; i < AL_MUSIC_BUFFERS; i++)
    if (!S_AL_MusicProcess(musicBuffers[i])) return;
  alSourceQueueBuffers(musicSource, AL_MUSIC_BUFFERS, musicBuffers);
  alSourcef(musicSource, AL_GAIN, s_musicVolume->value * s_alGain->value);
  alSourcePlay(musicSource);
}

static void S_AL_MusicUpdate(void) {
  if (!musicPlaying) return;
  ALint processed = 0;
  alGetSourcei(musicSource, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0) {
    ALuint b;
    alSourceUnqueueBuffers(musicSource, 1, &b);
    if (!S_AL_MusicProcess(b)) return;
    alSourceQueueBuffers(musicSource, 1, &b);
  }
  ALint state = AL_STOPPED, queued = 0;
  alGetSourcei(musicSource, AL_SOURCE_STATE, &state);
  alGetSourcei(musicSource, AL_BUFFERS_QUEUED, &queued);
  if (state == AL_STOPPED && queued) {
    Com_DPrintf("^3Restarted OpenAL music\n");
    alSourcePlay(musicSource);
  }
  alSourcef(musicSource, AL_GAIN, s_musicVolume->value * s_alGain->value);
}

void S_AL_StreamUpdate(void) {
  for (int i = 0; i < MAX_AL_STREAMS; i++) S_AL_StreamUpdateOne(i);
  S_AL_MusicUpdate();
}

// ---- voice capture

brboolean S_AL_CaptureExtension(void) {
  return snd_alCapture.IsExtensionPresent(alDevice, "ALC_EXT_capture") ? brtrue : brfalse;
}

void S_AL_CaptureInit(void) {
  s_alCapture = Cvar_Get("s_alCapture", "1", CVF_ARCHIVED | CVF_LATCHED);
  if (!s_alCapture->integer) {
    Com_Printf("%s", Trans_Gettext("OpenAL capture support disabled by user ('+set s_alCapture 1' to enable)\n"));
    return;
  }
  if (CL_UseMumble()) {
    Com_Printf("%s", Trans_Gettext("OpenAL capture support disabled for Mumble support\n"));
    return;
  }
  if (!S_AL_CaptureExtension()) {
    Com_Printf("%s", Trans_Gettext("No ALC_EXT_capture support, can't record audio.\n"));
    return;
  }

  static char inputList[AL_DEVICE_LIST_SIZE];
  S_AL_JoinDeviceList(snd_alCapture.GetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER), inputList, sizeof(inputList));
  Cvar_Set2("s_alAvailableInputDevices", inputList, brtrue);

  const char *defaultDevice = snd_alCapture.GetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
  Com_Printf(Trans_Gettext("OpenAL default capture device is '%s'\n"), defaultDevice ? defaultDevice : "");

  const char *name = s_alInputDevice->string;
  alCaptureDevice = snd_alCapture.CaptureOpenDevice(name[0] ? name : nullptr, AL_CAPTURE_RATE, AL_FORMAT_MONO16,
                                                    AL_CAPTURE_ROOM);
  if (!alCaptureDevice && name[0]) {
    Com_Printf(Trans_Gettext("Failed to open OpenAL Input device '%s', trying default.\n"), name);
    alCaptureDevice = snd_alCapture.CaptureOpenDevice(nullptr, AL_CAPTURE_RATE, AL_FORMAT_MONO16, AL_CAPTURE_ROOM);
  }
  Com_Printf(Trans_Gettext("OpenAL capture device %s.\n"), alCaptureDevice ? "opened" : "failed to open");
}

void S_AL_CaptureShutdown(void) {
  if (!alCaptureDevice) return;
  snd_alCapture.CaptureStop(alCaptureDevice);
  snd_alCapture.CaptureCloseDevice(alCaptureDevice);
  alCaptureDevice = nullptr;
  Com_Printf("%s", Trans_Gettext("OpenAL capture device closed.\n"));
}

void S_AL_StartCapture(void) {
  if (alCaptureDevice) snd_alCapture.CaptureStart(alCaptureDevice);
}

void S_AL_StopCapture(void) {
  if (alCaptureDevice) snd_alCapture.CaptureStop(alCaptureDevice);
}

int S_AL_AvailableCaptureSamples(void) {
  if (!alCaptureDevice) return 0;
  ALCint samples = 0;
  snd_alCapture.GetIntegerv(alCaptureDevice, ALC_CAPTURE_SAMPLES, 1, &samples);
  return samples > 0 ? samples : 0;
}

// The caller's buffer holds `samples` 16-bit samples.
void S_AL_Capture(int samples, byte *buffer) {
  if (!alCaptureDevice || !buffer || samples <= 0) return;
  snd_alCapture.CaptureSamples(alCaptureDevice, buffer, samples);
}
