// snd_local.h: what the sound system's own files share: the interface table
// of the back ends, the codec records, and the built-in mixer's sounds,
// channels, loops, raw ring, clock and sample store.
// Declarations only; the state lives in snd_main.cpp (table, settings),
// snd_codec.cpp (codec list), snd_dma.cpp (mixer), snd_mem.cpp (store) and
// snd_mix.cpp (paint buffer). Main thread only.
#pragma once

#include "brcommon.h"
#include "snd_public.h"

// ---- the interface table: 30 slots in this order
typedef struct {
  void (*Shutdown)(void);
  void (*StartSound)(const vec3_t origin, int entnum, int entchannel, sfxHandle_t sfx);
  void (*StartSoundEx)(const vec3_t origin, int entnum, int entchannel, sfxHandle_t sfx);
  void (*StartLocalSound)(sfxHandle_t sfx, int channelNum);
  void (*StartBackgroundTrack)(const char *intro, const char *loop);
  void (*StopBackgroundTrack)(void);
  void (*RawSamples)(int stream, int samples, int rate, int width, int channels, const byte *data, float volume,
                     int entityNum);
  void (*ClearLoopingSounds)(brboolean killall);
  void (*AddLoopingSound)(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx);
  void (*AddRealLoopingSound)(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx);
  void (*StopLoopingSound)(int entityNum);
  void (*Respatialize)(int entityNum, const vec3_t origin, vec3_t axis[3], int inwater);
  void (*UpdateEntityPosition)(int entityNum, const vec3_t origin);
  void (*Update)(void);
  void (*DisableSounds)(void);
  void (*BeginRegistration)(void);
  sfxHandle_t (*RegisterSound)(const char *sample, brboolean compressed);
  void (*ClearSoundBuffer)(void);
  void (*StartCapture)(void);
  int (*AvailableCaptureSamples)(void);
  void (*Capture)(int samples, byte *data);
  void (*StopCapture)(void);
  void (*MasterGain)(float gain);
  int (*SoundDuration)(sfxHandle_t handle);
  int (*GetVoiceAmplitude)(int entityNum);
  int (*GetSoundLength)(sfxHandle_t sfxHandle);
  int (*GetCurrentSoundTime)(void);
  void (*SoundList_f)(void);
  void (*SoundInfo_f)(void);
  void (*StopAllSounds)(void);
} soundInterface_t;

extern soundInterface_t si;

// ---- front-end settings (snd_main.cpp)
extern cvar_t *s_volume;
extern cvar_t *s_musicVolume;
extern cvar_t *s_doppler;
extern cvar_t *s_mixahead;
extern cvar_t *s_mixPreStep;
extern cvar_t *s_show;
extern cvar_t *s_testsound;

// ---- codecs (snd_codec.cpp, snd_wav.cpp, snd_ogg.cpp)
#define MAX_CODEC_NAME 63     // a name handed to a codec, extension included
#define MAX_CODEC_PROBE 59    // an extension-less name probed with each extension

typedef struct {
  int rate;      // Hz
  int width;     // bytes per sample: 1 (unsigned) or 2 (signed)
  int channels;  // 1 or 2
  int samples;   // sample frames
  int size;      // bytes of PCM
  int dataofs;   // offset of the PCM in a loaded buffer: always 0
} snd_info_t;

struct snd_codec_s;

typedef struct {
  struct snd_codec_s *codec;
  fileHandle_t file;
  snd_info_t info;
  int pos;     // bytes of PCM already read (WAV)
  void *ptr;   // the codec's own state (the Ogg Vorbis decoder)
  int length;  // file length in bytes
} snd_stream_t;

typedef struct snd_codec_s {
  const char *ext;  // with its dot
  void *(*load)(const char *name, snd_info_t *info);
  snd_stream_t *(*open)(const char *name);
  int (*read)(snd_stream_t *stream, int bytes, void *buffer);
  void (*close)(snd_stream_t *stream);
  struct snd_codec_s *next;
} snd_codec_t;

void codec_init(void);
void codec_shutdown(void);
void codec_register(snd_codec_t *codec);
// The PCM of a whole file in temporary hunk memory (the caller frees it
// with Hunk_FreeTempMemory), or null with a message printed.
void *codec_load(const char *name, snd_info_t *info);
snd_stream_t *codec_open(const char *name);
int codec_read(snd_stream_t *stream, int bytes, void *buffer);
void codec_close(snd_stream_t *stream);
snd_stream_t *codec_util_open(const char *name, snd_codec_t *codec);
void codec_util_close(snd_stream_t *stream);

extern snd_codec_t wav_codec;
extern snd_codec_t ogg_codec;

// The header walk over a memory image, shared by the WAV reader and its
// tests: fills info from the first `length` bytes of `data`, answers the
// offset of the PCM, or -1 with the reason printed.
int S_ParseWavHeader(const byte *data, int length, snd_info_t *info);

// ---- the built-in mixer (snd_dma.cpp)
#define MAX_SFX 4096
#define SFX_HASH_SIZE 128
#define MAX_CHANNELS 96
#define MAX_LOOP_ENTITIES 1024   // one looping sound per entity number
#define MAX_RAW_SAMPLES 16384    // frames of the raw ring, a power of two
#define SND_CHUNK_SIZE 1024      // 16-bit samples per store block
#define START_SAMPLE_IMMEDIATE 0x7FFFFFFF
#define LOOP_MASTER_KILL 127     // master volume of a frame's looping sound
#define LOOP_MASTER_REAL 90      // master volume of an ambient looping sound
#define SOUND_FULLVOLUME 80      // units within which a sound is at full volume
#define SOUND_ATTENUATE 0.0008f  // volume lost per unit beyond that
#define MAX_DOPPLER_SCALE 16.0f  // bounds the samples summed per output frame

typedef struct {
  int left;   // 16-bit sample units x 256
  int right;
} portable_samplepair_t;

typedef struct {
  short sample;
  char index;
} adpcm_state_t;

typedef struct sndBuffer_s {
  short sndChunk[SND_CHUNK_SIZE];
  struct sndBuffer_s *next;
  int size;
  adpcm_state_t adpcm;
} sndBuffer;

typedef struct sfx_s {
  sndBuffer *soundData;
  brboolean defaultSound;
  brboolean inMemory;
  brboolean soundCompressed;
  int soundCompressionMethod;
  int soundLength;
  char soundName[MAX_BRPATH];
  int lastTimeUsed;
  int duration;
  struct sfx_s *next;
} sfx_t;

typedef struct channel_s {
  int allocTime;
  int startSample;
  int entnum;
  int entchannel;
  int leftvol;
  int rightvol;
  int master_vol;
  float dopplerScale;
  float oldDopplerScale;
  vec3_t origin;
  brboolean fixed_origin;
  sfx_t *thesfx;
  brboolean doppler;
  struct channel_s *nextFree;  // free-list link while the channel is free
} channel_t;

typedef struct {
  vec3_t origin;
  vec3_t velocity;
  sfx_t *sfx;
  int mergeFrame;
  brboolean active;
  brboolean kill;
  brboolean doppler;
  float dopplerScale;
  float oldDopplerScale;
  int framenum;
} loopSound_t;

extern channel_t s_channels[MAX_CHANNELS];
extern channel_t loop_channels[MAX_CHANNELS];
extern int numLoopChannels;
extern sfx_t s_knownSfx[MAX_SFX];
extern int s_numSfx;
extern loopSound_t loopSounds[MAX_LOOP_ENTITIES];
extern int listener_number;
extern vec3_t listener_origin;
extern vec3_t listener_axis[3];
extern portable_samplepair_t s_rawsamples[MAX_RAW_SAMPLES];
extern int s_rawend;
extern int s_soundtime;
extern int s_paintedtime;
extern brboolean s_soundStarted;
extern brboolean s_soundMuted;

brboolean S_Base_Init(soundInterface_t *si);
int S_Base_GetVoiceAmplitude(int entityNum);
// Evicts the least recently used resident sound other than `keep`; answers
// whether it freed any block.
brboolean S_FreeOldestSound(sfx_t *keep);
void S_SpatializeOrigin(const vec3_t origin, int master_vol, int *left_vol, int *right_vol);

// What the mixer reaches of the outside world: the audio device of the
// platform layer and the millisecond clock. Tests put a fake device here.
typedef struct {
  brboolean (*Init)(void);
  void (*Shutdown)(void);
  int (*GetDMAPos)(void);
  void (*BeginPainting)(void);
  void (*Submit)(void);
  int (*Milliseconds)(void);
} sndDevice_t;
extern sndDevice_t snd_device;

// ---- the sample store (snd_mem.cpp)
#define SND_BLOCKS_PER_MEG 1536

void SND_setup(void);
// A free block, evicting sounds other than `loading` as needed; null when
// nothing more can be freed.
sndBuffer *SND_malloc(sfx_t *loading);
void SND_free(sndBuffer *v);
void S_DisplayFreeMemory(void);
brboolean S_LoadSound(sfx_t *sfx);
int SND_FreeBlocks(void);  // blocks on the free list

// ---- the paint loop (snd_mix.cpp)
#define PAINTBUFFER_SIZE 4096

void S_PaintChannels(int endtime);
void S_PaintChannelFrom16(channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int bufferOffset);
// WAV recording: the file painted frames go to (0: none), the mix clock
// frame up to which frames were written, and the count written.
extern fileHandle_t s_wavFile;
extern int s_wavEnd;
extern int s_wavFrames;
