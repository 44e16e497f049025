// snd_public.h: what the rest of the engine calls in the sound system: the
// start and shutdown of the chosen back end, the forwarding calls of the
// sound interface table, the sound channels, and the two hooks of the
// client's WAV recording and video capture.
// Owns nothing; the state lives in the front end (snd_main.cpp) and the back
// ends. Everything here runs on the main thread.
#pragma once

#include "br_types.h"

// ---- entity channels of StartSound
typedef enum {
  CHAN_AUTO,
  CHAN_LOCAL,
  CHAN_WEAPON,
  CHAN_VOICE,
  CHAN_ITEM,
  CHAN_BODY,
  CHAN_LOCAL_SOUND,  // a local sound of the menus and "play"
  CHAN_ANNOUNCER,    // never stolen by another sound
  CHAN_VOICE_BG
} soundChannel_t;

// ---- raw streams: 0 cinematics, 1-64 plain voice, 65-128 positioned voice
#define MAX_RAW_STREAMS 129

// ---- start and stop
// Starts the back end that s_usemodule and s_initsound ask for (the
// built-in mixer when OpenAL cannot start); called when the client's hunk
// users start and by "snd_restart" after S_Shutdown.
void S_Init(void);
// Shuts the back end down and removes the sound commands; every call below
// is a no-op (answering 0) until the next S_Init.
void S_Shutdown(void);

// ---- the interface table's calls (each a no-op answering 0 when its slot is empty)
void S_StartSound(const vec3_t origin, int entnum, int entchannel, sfxHandle_t sfx);
void S_StartSoundEx(const vec3_t origin, int entnum, int entchannel, sfxHandle_t sfx);
void S_StartLocalSound(sfxHandle_t sfx, int channelNum);
// Music: the intro once, then the loop file repeated (loop null or empty: the intro).
void S_StartBackgroundTrack(const char *intro, const char *loop);
void S_StopBackgroundTrack(void);
// Appends PCM (width 1 unsigned or 2 signed, 1 or 2 channels, interleaved)
// to raw stream `stream`; entityNum -1 for a stream without position.
void S_RawSamples(int stream, int samples, int rate, int width, int channels, const byte *data, float volume,
                  int entityNum);
void S_ClearLoopingSounds(brboolean killall);
void S_AddLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx);
void S_AddRealLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx);
void S_StopLoopingSound(int entityNum);
// axis: the listener's forward, left and up unit vectors.
void S_Respatialize(int entityNum, const vec3_t origin, vec3_t axis[3], int inwater);
void S_UpdateEntityPosition(int entityNum, const vec3_t origin);
void S_Update(void);
void S_DisableSounds(void);
void S_BeginRegistration(void);
// 0 (the default sound) when the name cannot be loaded; `compressed` is ignored.
sfxHandle_t S_RegisterSound(const char *name, brboolean compressed);
void S_ClearSoundBuffer(void);
void S_StartCapture(void);
int S_AvailableCaptureSamples(void);
void S_Capture(int samples, byte *data);
void S_StopCapture(void);
void S_MasterGain(float gain);
int S_SoundDuration(sfxHandle_t handle);
int S_GetVoiceAmplitude(int entityNum);
int S_GetSoundLength(sfxHandle_t sfxHandle);
int S_GetCurrentSoundTime(void);
void S_SoundList_f(void);
void S_SoundInfo_f(void);
void S_StopAllSounds(void);

// The position of the last '.' in the name, or null (also for cinematics).
char *findExtension(const char *fni);

// ---- WAV recording (built-in mixer only)
// From now on the paint loop appends every newly painted frame as 16-bit
// signed little-endian stereo at S_WavRecordingRate() to `f`; the caller
// owns the file and its header. Handle 0 stops. With the OpenAL back end
// nothing is written.
void S_WavRecordStart(fileHandle_t f);
// Stops appending; answers the frames written since the start.
int S_WavRecordStop(void);
int S_WavRecordedFrames(void);
// The mixer's output rate in Hz, 0 when the mixer is not playing.
int S_WavRecordingRate(void);

// ---- video capture
// While the client writes a video capture, the mixer's clock advances by
// ceil(rate / cl_aviFrameRate) per update instead of following the device
// (the setting as it was at the brtrue call):
// the capture code calls this with brtrue when it opens its file and with
// brfalse when it closes it.
void S_SetVideoRecording(brboolean recording);
