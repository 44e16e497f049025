// snd_openal.h: what the two files of the OpenAL sound back end share with
// each other and with their tests: the sound buffer table, the source pool,
// the per-entity loop records, the stream and music slots, the seams at the
// device and capture calls, and the operations both files use.
// Declarations only; the state lives in snd_openal.cpp (device, buffers,
// sources, loops) and snd_openal_stream.cpp (streams, music, capture).
// Main thread only: OpenAL's own mixing thread never calls back into us.
#pragma once

#include "snd_local.h"

#include <AL/al.h>
#include <AL/alc.h>

// ---- limits
#define MAX_AL_SFX MAX_SFX          // registered sounds
#define MAX_AL_SOURCES 128          // the pool never grows past this
#define MIN_AL_SOURCES 16           // ... and asks for at least this many
#define MAX_AL_ENTITIES MAX_LOOP_ENTITIES
#define MAX_AL_STREAMS MAX_RAW_STREAMS
#define AL_MUSIC_BUFFERS 4
#define AL_MUSIC_BUFFER_SIZE 4096   // bytes decoded per music buffer
#define AL_DEVICE_LIST_SIZE 16384   // a device list setting, terminator included
#define AL_CAPTURE_RATE 8000
#define AL_CAPTURE_ROOM 4096        // samples the capture device keeps
#define AL_LOCAL_RANGE_SQ (48 * 48) // the player's own sounds this close are played at the listener
#define AL_SILENCE_RATE 22050       // rate of the one silent sample of an empty buffer

#define DEFAULT_AL_SOUND_NAME "sound/feedback/hit.wav"

// ---- records

typedef enum {
  SRCPRI_AMBIENT,  // AddRealLoopingSound
  SRCPRI_ENTITY,   // AddLoopingSound, positioned raw streams
  SRCPRI_ONESHOT,  // StartSound
  SRCPRI_LOCAL,    // StartLocalSound
  SRCPRI_STREAM    // music, raw streams without position
} alSrcPriority_t;

typedef struct {
  char filename[MAX_BRPATH];
  ALuint buffer;          // the default sound's buffer when isDefault
  snd_info_t info;        // of the decoded data; kept also when only checked
  brboolean isDefault;    // loading failed: the default sound stands in
  brboolean isDefaultChecked;  // the file was found once
  brboolean inMemory;     // the buffer holds the data
  brboolean isLocked;     // the default sound: never evicted
  int lastUsedTime;       // milliseconds: eviction order
  int loopCnt;            // looping sources using this sound
  int loopActiveCnt;      // ... of those, the ones playing
  int masterLoopSrc;      // the source ambient loops follow, -1 none
} alSfx_t;

typedef struct {
  ALuint alSource;
  sfxHandle_t sfx;        // -1 for a stream
  int lastUsedTime;
  alSrcPriority_t priority;
  int entity;             // -1 none
  int channel;            // -1 none
  brboolean isActive;
  brboolean isPlaying;
  brboolean isLocked;     // never stolen nor released by the general stop
  brboolean isLooping;
  brboolean isTracking;   // follows its entity's position
  brboolean isStream;     // a positioned raw stream: not reaped when stopped
  float curGain;          // s_volume x s_alGain
  float scaleGain;        // the gain set, after the distance fade
  float lastTimePos;      // seconds where a stopped loop was, -1 unknown
  int lastSampleTime;     // ... and when
  vec3_t loopSpeakerPos;
  brboolean local;        // listener-relative, no rolloff
} src_t;

typedef struct {
  vec3_t origin;
  brboolean srcAllocated;
  int srcIndex;
  brboolean loopAddedThisFrame;
  alSrcPriority_t loopPriority;
  sfxHandle_t loopSfx;
  brboolean startLoopingSound;  // the source must be set up for loopSfx
} sentity_t;

// ---- state (snd_openal.cpp)
extern alSfx_t knownSfx[MAX_AL_SFX];
extern int numSfx;
extern sfxHandle_t default_sfx;
extern src_t srcList[MAX_AL_SOURCES];
extern int srcCount;
extern int srcActiveCnt;
extern sentity_t entityList[MAX_AL_ENTITIES];
extern vec3_t lastListenerOrigin;
extern ALCdevice *alDevice;
extern ALCcontext *alContext;
extern cvar_t *s_alGain;
extern cvar_t *s_alCapture;
extern cvar_t *s_alInputDevice;
extern cvar_t *s_alAvailableInputDevices;

// ---- state (snd_openal_stream.cpp)
extern int streamSourceHandles[MAX_AL_STREAMS];
extern ALuint streamSources[MAX_AL_STREAMS];
extern brboolean streamPlaying[MAX_AL_STREAMS];
extern brboolean musicPlaying;
extern int musicSourceHandle;
extern ALCdevice *alCaptureDevice;

// ---- seams
// What the back end reaches of the output device and the clock. Tests put
// a loopback device here to render exact output without real time.
typedef struct {
  ALCdevice *(*OpenDevice)(const char *name);  // null name: the default device
  ALCcontext *(*CreateContext)(ALCdevice *device);
  // Fills a buffer and answers OpenAL's error for it.
  ALenum (*BufferData)(ALuint buffer, ALenum format, const void *data, int size, int rate);
  int (*Milliseconds)(void);
} sndALOutput_t;
extern sndALOutput_t snd_alOutput;

// The ALC calls of voice capture; tests and the voice chat's tests fake them.
typedef struct {
  ALCboolean (*IsExtensionPresent)(ALCdevice *device, const ALCchar *name);
  const ALCchar *(*GetString)(ALCdevice *device, ALCenum param);
  ALCdevice *(*CaptureOpenDevice)(const ALCchar *name, ALCuint rate, ALCenum format, ALCsizei size);
  ALCboolean (*CaptureCloseDevice)(ALCdevice *device);
  void (*CaptureStart)(ALCdevice *device);
  void (*CaptureStop)(ALCdevice *device);
  void (*CaptureSamples)(ALCdevice *device, ALCvoid *buffer, ALCsizei samples);
  void (*GetIntegerv)(ALCdevice *device, ALCenum param, ALCsizei size, ALCint *values);
} sndALCapture_t;
extern sndALCapture_t snd_alCapture;

// ---- shared operations (snd_openal.cpp)
brboolean S_AL_Init(soundInterface_t *si);
// A pool index for a new sound of `priority`, stealing a weaker source when
// none is free; -1 when nothing may be taken.
int S_AL_SrcAlloc(alSrcPriority_t priority);
void S_AL_SrcKill(int src);
void S_AL_SrcSetup(int src, sfxHandle_t sfx, alSrcPriority_t priority, int entity, int channel, brboolean local);
void S_AL_ScaleGain(src_t *src, const vec3_t origin);
void S_AL_SaveLoopPos(src_t *dest, ALuint alSource);
ALenum S_AL_Format(int width, int channels);
const char *S_AL_ErrorMsg(ALenum error);
int S_AL_Now(void);
// Joins a zero-separated list of names (ended by an empty name) into `out`,
// each followed by "\n", cut to outSize - 1 characters.
void S_AL_JoinDeviceList(const char *list, char *out, int outSize);

// ---- streams, music and capture (snd_openal_stream.cpp)
void S_AL_StreamReset(void);           // every slot empty, without touching OpenAL
void S_AL_StreamDie(int stream);
void S_AL_StreamForget(int src);       // a released source: the slot naming it lets go
void S_AL_StreamUpdate(void);          // streams and music, every update
void S_AL_RawSamples(int stream, int samples, int rate, int width, int channels, const byte *data, float volume,
                     int entityNum);
void S_AL_StartBackgroundTrack(const char *intro, const char *loop);
void S_AL_StopBackgroundTrack(void);
void S_AL_CaptureInit(void);
void S_AL_CaptureShutdown(void);
brboolean S_AL_CaptureExtension(void);
void S_AL_StartCapture(void);
int S_AL_AvailableCaptureSamples(void);
void S_AL_Capture(int samples, byte *buffer);
void S_AL_StopCapture(void);
