// snd_dma.cpp: the built-in sound back end: the sound table, the 96
// one-shot channels with their stealing rules, the per-entity looping
// sounds merged into loop channels every frame, spatialisation, the single
// raw-sample ring that music, cinematics and voice write into, the music
// stream, and the clock that decides how far ahead to paint.
// Owns all of that state. Entity numbers, handles and stream parameters come
// from modules and files: each is checked where it enters. Main thread
// only; the device ring is written only between BeginPainting and Submit.
#include "snd_local.h"

#include <math.h>

// ---- limits

#define DUPLICATE_MSEC 50          // the same sound on the same entity again within this is dropped
#define MAX_SAME_SOUND_LISTENER 8  // copies of one sound in play on the listener's entity
#define MAX_SAME_SOUND_OTHER 4     // ... on any other entity
#define MIN_UPDATE_MSEC 11         // the shortest frame the look-ahead assumes
// A count of frames per channel: at 44100 frames a second it is passed after about 6.8 hours, well
// before a 32-bit count could overflow.
#define CLOCK_RESET_LIMIT 0x40000000
#define MUSIC_PIECE 30000          // bytes of music read per pass
#define MUSIC_MAX_PASSES 64        // passes of one refill; each adds frames or ends it
#define MAX_RAW_CALL_FRAMES (1 << 20)  // frames one raw call may write
#define MAX_RAW_VOLUME 1024        // raw volume x 256: keeps the paint sum inside 32 bits

// ---- state

channel_t s_channels[MAX_CHANNELS];
channel_t loop_channels[MAX_CHANNELS];
int numLoopChannels;
// Head of the unused channels, linked through nextFree. It stays null until S_ChannelSetup has
// run, and then S_ChannelMalloc finds nothing to hand out.
static channel_t *freelist;

// A sound handle is an index into this table, so entries are never moved; unloading a sound frees
// its blocks but keeps its slot and name.
sfx_t s_knownSfx[MAX_SFX];
int s_numSfx;
static sfx_t *sfxHash[SFX_HASH_SIZE];

// Indexed by entity number. The origin serves one-shots too: a channel without a fixed origin
// takes its position from here, even when the entity has no active loop.
loopSound_t loopSounds[MAX_LOOP_ENTITIES];
static int loopFrame;

// Stored as the module gave it, without a range check, so test it before using it as an index.
int listener_number;
vec3_t listener_origin;
vec3_t listener_axis[3];

portable_samplepair_t s_rawsamples[MAX_RAW_SAMPLES];
// Next frame to write, as a running count on the same scale as s_soundtime; it is masked only when
// the ring is indexed. Zero means nothing is queued, and writers lift it to s_soundtime first.
int s_rawend;

// Both clocks count frames, not single samples: s_soundtime is where the device plays,
// s_paintedtime where mixing stands.
int s_soundtime;
int s_paintedtime;
static int s_buffers;        // device-ring wraps
static int s_oldsamplepos;   // the device position read last
static float s_lastTime;     // milliseconds of the previous paint
// Starts at -1, which no clock value equals, so the first update after a start is not mistaken for
// a stalled device.
static int s_lastSoundtime = -1;
static brboolean s_videoRecording;
static int s_videoFrameRate = 1;  // frames per second of the capture, fixed when it starts

static snd_stream_t *s_backgroundStream;
static char s_backgroundLoop[MAX_BRPATH];
static float s_musicSmoothed = 0.5f;
static brboolean s_backgroundFresh;  // the loop was just reopened and has given nothing yet

brboolean s_soundStarted;
brboolean s_soundMuted;

// The back end reaches the device and the millisecond clock through this table, so replacing its
// entries redirects both together.
sndDevice_t snd_device = {SNDDMA_Init, SNDDMA_Shutdown, SNDDMA_GetDMAPos, SNDDMA_BeginPainting, SNDDMA_Submit,
                          Com_Milliseconds};

static const char *const compressionNames[] = {"16bit", "adpcm", "daub4", "mulaw"};

// ---- the sound table

static int S_HashSFXName(const char *name) {
  // The sum stops at the first dot and folds case and backslashes, so "Sound\Hit.wav" and
  // "sound/hit.ogg" land in one bucket; S_FindName then tells them apart by the whole name. The
  // single letter "a" gives 119 * 97 = 11543 before the mask. The mask needs SFX_HASH_SIZE to be a
  // power of two.
  int hash = 0;
  for (int i = 0; name[i] != '\0' && name[i] != '.'; i++) {
    int c = name[i];  // signed, as the names have always been hashed
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == '\\') c = '/';
    hash += (i + 119) * c;
  }
  return hash & (SFX_HASH_SIZE - 1);
}

// Rebuilds every chain from the table alone. Clearing the heads first matters: the next links are
// overwritten as entries are inserted, so old and new chains must not mix.
static void S_HashAll(void) {
  memset(sfxHash, 0, sizeof(sfxHash));
  for (int i = 0; i < s_numSfx; i++) {
    sfx_t *sfx = &s_knownSfx[i];
    if (!sfx->soundName[0]) continue;
    int h = S_HashSFXName(sfx->soundName);
    sfx->next = sfxHash[h];
    sfxHash[h] = sfx;
  }
}

// The entry of `name`, made when new; the name is valid and under 64 characters.
static sfx_t *S_FindName(const char *name) {
  // A new entry takes the first slot with an empty name, and the table grows only when there is
  // none. The slot is cleared before use, so it starts with no blocks, no length and inMemory
  // false; loading is left to the caller.
  int hash = S_HashSFXName(name);
  for (sfx_t *sfx = sfxHash[hash]; sfx; sfx = sfx->next)
    if (!Br_stricmp(sfx->soundName, name)) return sfx;

  int i;
  for (i = 0; i < s_numSfx; i++)
    if (!s_knownSfx[i].soundName[0]) break;
  if (i == s_numSfx) {
    if (s_numSfx == MAX_SFX) Com_Error(ERR_FATAL, "S_FindName: out of sfx_t");
    s_numSfx++;
  }
  sfx_t *sfx = &s_knownSfx[i];
  memset(sfx, 0, sizeof(*sfx));
  Br_strncpyz(sfx->soundName, name, sizeof(sfx->soundName));
  sfx->next = sfxHash[hash];
  sfxHash[hash] = sfx;
  return sfx;
}

static void S_FreeChain(sfx_t *sfx) {
  for (sndBuffer *b = sfx->soundData; b;) {
    // The link sits inside the block, so it is read before the block is given back.
    sndBuffer *next = b->next;
    SND_free(b);
    b = next;
  }
  sfx->soundData = nullptr;
}

// inMemory is set even when the load fails, so a missing file is not tried again on every start;
// defaultSound keeps the failure for S_Base_RegisterSound to report.
static void S_memoryLoad(sfx_t *sfx) {
  sfx->defaultSound = S_LoadSound(sfx) ? brfalse : brtrue;
  sfx->inMemory = brtrue;
}

// Gives back the blocks of the least recently used sound and tells whether anything was freed; on
// brfalse a caller must not simply try again. The entry keeps its name and handle, and its next
// use loads it again because inMemory is cleared.
brboolean S_FreeOldestSound(sfx_t *keep) {
  int now = snd_device.Milliseconds();
  int used = now;
  sfx_t *oldest = nullptr;
  // Only an entry holding blocks is worth evicting; the sound being loaded never is.
  for (int i = 1; i < s_numSfx; i++) {
    sfx_t *sfx = &s_knownSfx[i];
    if (sfx == keep || !sfx->inMemory || !sfx->soundData) continue;
    // The comparison is strict and begins at the present time, so a sound used in this very
    // millisecond is not picked.
    if (sfx->lastTimeUsed < used) {
      used = sfx->lastTimeUsed;
      oldest = sfx;
    }
  }
  // Entry 0 is normally the default sound, which is why the search starts at 1 and this slot is
  // given up only when nothing else qualifies.
  if (!oldest && s_numSfx > 0 && &s_knownSfx[0] != keep) oldest = &s_knownSfx[0];
  if (!oldest || !oldest->soundData) return brfalse;
  Com_DPrintf("S_FreeOldestSound: freeing sound %s\n", oldest->soundName);
  S_FreeChain(oldest);
  oldest->inMemory = brfalse;
  return brtrue;
}

// ---- channels

static void S_ChannelSetup(void) {
  memset(s_channels, 0, sizeof(s_channels));
  freelist = nullptr;
  // Channel 95 is handed out first, 0 last.
  for (int i = 0; i < MAX_CHANNELS; i++) {
    s_channels[i].nextFree = freelist;
    freelist = &s_channels[i];
  }
  Com_DPrintf("Channel memory manager started\n");
}

static channel_t *S_ChannelMalloc(void) {
  if (!freelist) return nullptr;
  channel_t *ch = freelist;
  freelist = ch->nextFree;
  ch->nextFree = nullptr;
  // This time drives both the duplicate test and the choice of a channel to steal, so every way of
  // taking a channel has to set it.
  ch->allocTime = snd_device.Milliseconds();
  return ch;
}

// A null thesfx is what marks a channel as free to the loops over s_channels. The other fields
// keep their old values, so entnum means nothing until thesfx has been checked.
static void S_ChannelFree(channel_t *ch) {
  ch->thesfx = nullptr;
  ch->nextFree = freelist;
  freelist = ch;
}

// ---- spatialisation

void S_SpatializeOrigin(const vec3_t origin, int master_vol, int *left_vol, int *right_vol) {
  vec3_t v;
  VectorSubtract(origin, listener_origin, v);
  // VectorNormalize returns the length and leaves v as a unit direction, so one call serves both
  // the fading and the panning below.
  float dist = VectorNormalize(v);
  dist -= SOUND_FULLVOLUME;
  if (dist < 0) dist = 0;
  dist *= SOUND_ATTENUATE;
  float side = DotProduct(v, listener_axis[1]);

  float lscale, rscale;
  if (dma.channels == 1) {
    lscale = rscale = 1.0f;
  } else {
    // A source straight along listener_axis[1] has side 1 and goes wholly to the left; one
    // straight ahead has side 0 and gives each ear half. Rounding can push side slightly past 1,
    // hence the clamps.
    rscale = 0.5f * (1.0f - side);
    lscale = 0.5f * (1.0f + side);
    if (rscale < 0) rscale = 0;
    if (lscale < 0) lscale = 0;
  }
  // With master_vol 127, no fading and side 0, each ear gets (int)63.5 = 63. Far away, 1 - dist
  // turns negative, and the clamp below makes that silence.
  int right = (int)(master_vol * (1.0f - dist) * rscale);
  int left = (int)(master_vol * (1.0f - dist) * lscale);
  *right_vol = right < 0 ? 0 : right;
  *left_vol = left < 0 ? 0 : left;
}

// ---- one-shots

static void S_Base_StartSound(const vec3_t origin, int entnum, int entchannel, sfxHandle_t sfxHandle) {
  if (!s_soundStarted || s_soundMuted) return;
  // Without an origin the entity number later indexes loopSounds in S_Base_Respatialize, so it
  // must be in range. With an origin it is only compared, and any number will do.
  if (!origin && (entnum < 0 || entnum >= MAX_LOOP_ENTITIES))
    Com_Error(ERR_DROP, "S_StartSound: bad entitynum %i", entnum);
  if (sfxHandle < 0 || sfxHandle >= s_numSfx) {
    Com_Printf("^3S_StartSound: handle %i out of range\n", sfxHandle);
    return;
  }

  sfx_t *sfx = &s_knownSfx[sfxHandle];
  // A valid handle may have lost its blocks through eviction or a device restart; this is where
  // they come back.
  if (!sfx->inMemory) S_memoryLoad(sfx);
  if (s_show->integer == 1) Com_Printf("%i : %s\n", s_paintedtime, sfx->soundName);

  int time = snd_device.Milliseconds();
  int inplay = 0;
  for (auto &ch : s_channels) {
    if (ch.entnum != entnum || ch.thesfx != sfx) continue;
    // Measured from the start of the earlier copy: one begun at 1000 ms blocks a repeat at 1049
    // but not at 1050. Freed channels do not count, because their thesfx is null.
    if (time - ch.allocTime < DUPLICATE_MSEC) return;
    inplay++;
  }
  if (inplay > (entnum == listener_number ? MAX_SAME_SOUND_LISTENER : MAX_SAME_SOUND_OTHER)) return;

  sfx->lastTimeUsed = time;
  channel_t *ch = S_ChannelMalloc();
  if (!ch) {
    // No channel is free, so one is taken over in three passes: the oldest of the same entity,
    // then the oldest of any entity, both sparing the listener and announcer channels, and last
    // the oldest of all. The limit starts at the present time with a strict test, so a channel
    // begun in this millisecond is never cut off.
    int limit = time, chosen = -1;
    for (int i = 0; i < MAX_CHANNELS; i++) {
      const channel_t &c = s_channels[i];
      if (c.entnum == entnum && c.allocTime < limit && c.entnum != listener_number && c.entchannel != CHAN_ANNOUNCER) {
        limit = c.allocTime;
        chosen = i;
      }
    }
    if (chosen == -1) {
      for (int i = 0; i < MAX_CHANNELS; i++) {
        const channel_t &c = s_channels[i];
        if (c.entnum != listener_number && c.allocTime < limit && c.entchannel != CHAN_ANNOUNCER) {
          limit = c.allocTime;
          chosen = i;
        }
      }
    }
    // The last resort may take the listener's own and announcer sounds, but it is tried only when
    // channel 0 belongs to the listener; otherwise the new sound is dropped.
    if (chosen == -1 && s_channels[0].entnum == listener_number) {
      for (int i = 0; i < MAX_CHANNELS; i++) {
        if (s_channels[i].allocTime < limit) {
          limit = s_channels[i].allocTime;
          chosen = i;
        }
      }
    }
    if (chosen == -1) {
      Com_Printf("%s", Trans_Gettext("dropping sound\n"));
      return;
    }
    ch = &s_channels[chosen];
    // A stolen channel has not passed through S_ChannelMalloc, so its time is set here; with the
    // old one it would be the first to be stolen again and would escape the duplicate test.
    ch->allocTime = time;
  }

  if (origin) {
    VectorCopy(origin, ch->origin);
    ch->fixed_origin = brtrue;
  } else {
    ch->fixed_origin = brfalse;
  }
  // Full volume on both sides holds only until the next S_Base_Respatialize works out the real
  // one.
  ch->master_vol = 127;
  ch->leftvol = ch->rightvol = 127;
  ch->entnum = entnum;
  ch->entchannel = entchannel;
  ch->thesfx = sfx;
  // The true start is filled in by S_ScanChannelStarts just before painting, so the sound begins
  // at the paint position of that moment.
  ch->startSample = START_SAMPLE_IMMEDIATE;
  ch->doppler = brfalse;
}

static void S_Base_StartLocalSound(sfxHandle_t sfxHandle, int channelNum) {
  if (!s_soundStarted || s_soundMuted) return;
  if (sfxHandle < 0 || sfxHandle >= s_numSfx) {
    Com_Printf("^3S_StartLocalSound: handle %i out of range\n", sfxHandle);
    return;
  }
  if (listener_number < 0 || listener_number >= MAX_LOOP_ENTITIES)
    Com_Error(ERR_DROP, "S_StartSound: bad entitynum %i", listener_number);
  // Playing on the listener's entity makes S_Base_Respatialize keep both sides at master_vol, so
  // the sound has no direction and does not fade.
  S_Base_StartSound(nullptr, listener_number, channelNum, sfxHandle);
}

// ---- looping sounds

// The loop of an add, or null after the handle message; raises on a bad entity.
static loopSound_t *S_LoopForAdd(const char *caller, int entityNum, sfxHandle_t sfxHandle) {
  if (!s_soundStarted || s_soundMuted) return nullptr;
  if (entityNum < 0 || entityNum >= MAX_LOOP_ENTITIES) Com_Error(ERR_DROP, "%s: bad entitynum %i", caller, entityNum);
  if (sfxHandle < 0 || sfxHandle >= s_numSfx) {
    Com_Printf("^3%s: handle %i out of range\n", caller, sfxHandle);
    return nullptr;
  }
  sfx_t *sfx = &s_knownSfx[sfxHandle];
  if (!sfx->inMemory) S_memoryLoad(sfx);
  if (!sfx->soundLength) Com_Error(ERR_DROP, "%s has length 0", sfx->soundName);
  loopSound_t *loop = &loopSounds[entityNum];
  loop->sfx = sfx;
  loop->active = brtrue;
  return loop;
}

static void S_Base_AddLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfxHandle) {
  loopSound_t *loop = S_LoopForAdd("S_AddLoopingSound", entityNum, sfxHandle);
  if (!loop) return;
  VectorCopy(origin, loop->origin);
  VectorCopy(velocity, loop->velocity);
  // A loop added here lasts until the next S_Base_ClearLoopingSounds, so the module must add it
  // again each frame. S_Base_AddRealLoopingSound sets brfalse, and its loops stay until they are
  // stopped or everything is cleared.
  loop->kill = brtrue;
  loop->doppler = brfalse;
  int frame = CL_GetFramecount();

  if (s_doppler->integer && DotProduct(velocity, velocity) > 0) {
    // A listener number outside the table is never an index: its own origin is the reference.
    const float *ref = listener_number >= 0 && listener_number < MAX_LOOP_ENTITIES
                           ? loopSounds[listener_number].origin
                           : listener_origin;
    // The scale compares squared distances now and after one step of velocity. A source 100 units
    // away moving off at 1000 gives a = 10000 and b = 1100 * 1100 = 1210000, so the scale is
    // 1210000 / 1000000 = 1.21 and doppler is on. One that barely moves gives about 0.01 and
    // leaves it off.
    vec3_t out, moved;
    VectorSubtract(ref, loop->origin, out);
    float a = DotProduct(out, out);
    VectorAdd(loop->origin, loop->velocity, moved);
    VectorSubtract(ref, moved, out);
    float b = DotProduct(out, out);
    // The previous scale is carried over only if the loop was also added in the frame just before;
    // after a gap it starts from 1. This must be read before dopplerScale is overwritten and
    // framenum set.
    loop->oldDopplerScale = loop->framenum + 1 == frame ? loop->dopplerScale : 1.0f;
    float scale = a > 0 ? b / (a * 100) : 0;
    // On the emitter the scale is unbounded; a huge one would sum billions of samples per frame.
    if (a <= 0 || !isfinite(scale)) {
      loop->dopplerScale = loop->oldDopplerScale = 1.0f;
    } else {
      if (scale > MAX_DOPPLER_SCALE) scale = MAX_DOPPLER_SCALE;
      loop->dopplerScale = scale;
      loop->doppler = scale > 1.0f ? brtrue : brfalse;
    }
  } else {
    loop->dopplerScale = loop->oldDopplerScale = 1.0f;
  }
  loop->framenum = frame;
}

static void S_Base_AddRealLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity,
                                       sfxHandle_t sfxHandle) {
  loopSound_t *loop = S_LoopForAdd("S_AddRealLoopingSound", entityNum, sfxHandle);
  if (!loop) return;
  VectorCopy(origin, loop->origin);
  VectorCopy(velocity, loop->velocity);
  loop->kill = brfalse;
  loop->doppler = brfalse;
}

static void S_Base_StopLoopingSound(int entityNum) {
  // A bad number is ignored here, while adding a loop or moving an entity with one raises an
  // error.
  if (entityNum < 0 || entityNum >= MAX_LOOP_ENTITIES) return;
  loopSounds[entityNum].active = brfalse;
  loopSounds[entityNum].kill = brfalse;
}

static void S_Base_ClearLoopingSounds(brboolean killall) {
  for (int i = 0; i < MAX_LOOP_ENTITIES; i++) {
    loopSound_t *loop = &loopSounds[i];
    // Without killall, the persistent loops survive, except those whose sound has no length.
    if (killall || loop->kill || (loop->sfx && loop->sfx->soundLength == 0)) {
      loop->kill = brfalse;
      S_StopLoopingSound(i);
    }
  }
  numLoopChannels = 0;
}

// Sets only the position. This is how one-shots without a fixed origin follow a moving entity,
// whether or not it also has a loop.
static void S_Base_UpdateEntityPosition(int entityNum, const vec3_t origin) {
  if (entityNum < 0 || entityNum >= MAX_LOOP_ENTITIES)
    Com_Error(ERR_DROP, "S_UpdateEntityPosition: bad entitynum %i", entityNum);
  VectorCopy(origin, loopSounds[entityNum].origin);
}

// Rebuilds the loop channels: loops of one sound merge into one channel
// whose volumes are the clamped sums.
static void S_AddLoopSounds(void) {
  numLoopChannels = 0;
  // A new number outdates all mergeFrame marks of the last rebuild, so they need no clearing.
  loopFrame++;
  int time = snd_device.Milliseconds();
  for (int i = 0; i < MAX_LOOP_ENTITIES; i++) {
    loopSound_t *loop = &loopSounds[i];
    // A loop already folded into an earlier one gets no channel of its own.
    if (!loop->active || loop->mergeFrame == loopFrame) continue;
    int leftTotal, rightTotal;
    S_SpatializeOrigin(loop->origin, loop->kill ? LOOP_MASTER_KILL : LOOP_MASTER_REAL, &leftTotal, &rightTotal);
    loop->sfx->lastTimeUsed = time;
    for (int j = i + 1; j < MAX_LOOP_ENTITIES; j++) {
      loopSound_t *other = &loopSounds[j];
      // A loop with doppler is left out of the merge, because a channel carries a single scale; it
      // gets its own channel when its turn comes.
      if (!other->active || other->doppler || other->sfx != loop->sfx) continue;
      other->mergeFrame = loopFrame;
      int left, right;
      S_SpatializeOrigin(other->origin, other->kill ? LOOP_MASTER_KILL : LOOP_MASTER_REAL, &left, &right);
      other->sfx->lastTimeUsed = time;
      leftTotal += left;
      rightTotal += right;
    }
    // Inaudible loops take no channel, which leaves room for those that can be heard.
    if (leftTotal == 0 && rightTotal == 0) continue;

    channel_t *ch = &loop_channels[numLoopChannels];
    // Three loops of 100 each add up to 300 and are held at 255.
    ch->leftvol = leftTotal > 255 ? 255 : leftTotal;
    ch->rightvol = rightTotal > 255 ? 255 : rightTotal;
    ch->master_vol = 127;
    ch->thesfx = loop->sfx;
    ch->doppler = loop->doppler;
    ch->dopplerScale = loop->dopplerScale;
    ch->oldDopplerScale = loop->oldDopplerScale;
    // Stopping here keeps the index inside loop_channels. Loops with higher entity numbers are
    // then silent for this frame.
    if (++numLoopChannels == MAX_CHANNELS) return;
  }
}

static void S_Base_Respatialize(int entityNum, const vec3_t head, vec3_t axis[3], int inwater) {
  if (!s_soundStarted || s_soundMuted) return;
  // The listener is stored before anything else, since the one-shots below and the loops merged by
  // S_AddLoopSounds are all measured against it.
  listener_number = entityNum;
  VectorCopy(head, listener_origin);
  VectorCopy(axis[0], listener_axis[0]);
  VectorCopy(axis[1], listener_axis[1]);
  VectorCopy(axis[2], listener_axis[2]);

  for (auto &ch : s_channels) {
    if (!ch.thesfx) continue;
    if (ch.entnum == listener_number) {
      ch.leftvol = ch.rightvol = ch.master_vol;
    } else {
      // Channels without a fixed origin were started with a checked entity number.
      const float *origin = ch.fixed_origin ? ch.origin : loopSounds[ch.entnum].origin;
      S_SpatializeOrigin(origin, ch.master_vol, &ch.leftvol, &ch.rightvol);
    }
  }
  S_AddLoopSounds();
}

// ---- the raw ring

static int RawShort(const byte *p) { return (short)(p[0] | p[1] << 8); }

// Converts any of the four sample layouts to stereo frames scaled by 256 times the volume and
// appends them at s_rawend. An unsupported layout returns with s_rawend unchanged, which
// S_UpdateBackgroundTrack takes as its sign to stop.
static void S_Base_RawSamples(int stream, int samples, int rate, int width, int channels, const byte *data,
                              float volume, int entityNum) {
  if (!s_soundStarted || s_soundMuted) return;
  if (rate <= 0 || !data || dma.speed <= 0) {
    Com_DPrintf("S_RawSamples: no data or bad rate %i\n", rate);
    return;
  }
  if (samples < 1) return;
  int iv = (int)(volume * 256);
  if (iv < 0) iv = 0;
  if (iv > MAX_RAW_VOLUME) iv = MAX_RAW_VOLUME;

  // After a gap the write position lies in the past, where frames would never be heard, so writing
  // resumes at the current sound time.
  if (s_rawend < s_soundtime) {
    Com_DPrintf("S_RawSamples: resetting minimum: %i < %i\n", s_rawend, s_soundtime);
    s_rawend = s_soundtime;
  }

  // Rates are matched by repeating or skipping source frames, without blending. At 22050 into a
  // 44100 device the scale is 0.5: output frames 0 and 1 both read source frame 0, and 100 source
  // frames fill 200.
  float scale = (float)rate / dma.speed;
  for (int i = 0; i < MAX_RAW_CALL_FRAMES; i++) {
    int src = (int)(i * scale);
    if (src >= samples) break;
    portable_samplepair_t &out = s_rawsamples[s_rawend & (MAX_RAW_SAMPLES - 1)];
    if (width == 2 && channels == 2) {
      out.left = RawShort(data + src * 4) * iv;
      out.right = RawShort(data + src * 4 + 2) * iv;
    } else if (width == 2 && channels == 1) {
      out.left = out.right = RawShort(data + src * 2) * iv;
    } else if (width == 1 && channels == 2) {
      // Unsigned 8-bit samples are centred on 128, and the extra 256 lifts them to the 16-bit
      // range: 255 at full volume becomes 127 * 256 * 256 = 8323072, the same as a 16-bit 32512.
      out.left = (data[src * 2] - 128) * iv * 256;
      out.right = (data[src * 2 + 1] - 128) * iv * 256;
    } else if (width == 1 && channels == 1) {
      out.left = out.right = (data[src] - 128) * iv * 256;
    } else {
      return;
    }
    s_rawend++;
  }

  // Overflow is only reported, after the newest frames have replaced queued ones. A writer that
  // must not lose any has to limit itself to the free space, as the music refill does.
  if (s_rawend > s_soundtime + MAX_RAW_SAMPLES)
    Com_DPrintf("S_RawSamples: overflowed %i > %i\n", s_rawend, s_soundtime);
}

// ---- music

static void S_CloseBackgroundTrack(void) {
  if (s_backgroundStream) codec_close(s_backgroundStream);
  s_backgroundStream = nullptr;
}

static void S_Base_StartBackgroundTrack(const char *intro, const char *loop) {
  // The loop name may be our own buffer (a restart of the loop): copy both first.
  char introName[MAX_BRPATH], loopName[MAX_BRPATH];
  Br_strncpyz(introName, intro ? intro : "", sizeof(introName));
  Br_strncpyz(loopName, loop && loop[0] ? loop : introName, sizeof(loopName));
  Com_DPrintf("S_StartBackgroundTrack( %s, %s )\n", introName, loopName);
  // An empty intro leaves the current track playing; silence needs S_Base_StopBackgroundTrack. An
  // empty loop name repeats the intro.
  if (!introName[0]) return;

  Br_strncpyz(s_backgroundLoop, loopName, sizeof(s_backgroundLoop));
  S_CloseBackgroundTrack();
  s_backgroundFresh = brfalse;
  s_backgroundStream = codec_open(introName);
  if (!s_backgroundStream) {
    Com_DPrintf("^3WARNING: couldn't open music file %s\n", introName);
    return;
  }
  // Only a warning: other rates and mono are converted on the way into the ring.
  if (s_backgroundStream->info.channels != 2 || s_backgroundStream->info.rate != 22050)
    Com_DPrintf("^3WARNING: music file %s is not 22k stereo\n", introName);
}

static void S_Base_StopBackgroundTrack(void) {
  S_CloseBackgroundTrack();
  // Throws away what is queued, so the music stops at once instead of playing the ring out.
  s_rawend = 0;
}

static void S_UpdateBackgroundTrack(void) {
  static byte raw[MUSIC_PIECE];
  if (!s_backgroundStream) return;
  // The smoothed value only decides whether the file is read at all; the samples are scaled by the
  // setting itself. With the setting at 0 it falls to a quarter each update: 0.5, 0.125, 0.03125.
  s_musicSmoothed = (2 * s_musicVolume->value + s_musicSmoothed) * 0.25f;
  if (s_musicSmoothed <= 0) return;
  if (s_rawend < s_soundtime) s_rawend = s_soundtime;

  // Every pass either adds frames to the ring or ends the refill, so the
  // update always returns (a gap smaller than one file frame, a stream the
  // ring cannot take, a loop file without samples).
  for (int pass = 0; pass < MUSIC_MAX_PASSES && s_rawend < s_soundtime + MAX_RAW_SAMPLES; pass++) {
    const snd_info_t &info = s_backgroundStream->info;
    int frameBytes = info.channels * info.width;
    if (frameBytes <= 0 || dma.speed <= 0) return;
    // The gap is counted in device frames and turned into file frames, in 64 bits because the
    // product can exceed an int. A gap of 16384 at 44100 needs 8192 frames of a 22050 file; in
    // 16-bit stereo that is 32768 bytes, over MUSIC_PIECE, so this pass reads 30000 / 4 = 7500.
    int64_t want = (int64_t)(s_soundtime + MAX_RAW_SAMPLES - s_rawend) * info.rate / dma.speed;
    if (want <= 0) return;
    if (want * frameBytes > MUSIC_PIECE) want = MUSIC_PIECE / frameBytes;
    int got = codec_read(s_backgroundStream, (int)want * frameBytes, raw);
    if (got > 0) {
      s_backgroundFresh = brfalse;
      int before = s_rawend;
      S_Base_RawSamples(0, got / frameBytes, info.rate, info.width, info.channels, raw, s_musicVolume->value, -1);
      if (s_rawend == before) return;
      continue;
    }
    // The file ended.
    if (s_backgroundFresh || !s_backgroundLoop[0]) {
      if (s_backgroundFresh) Com_DPrintf("^3WARNING: music file %s has no samples\n", s_backgroundLoop);
      S_CloseBackgroundTrack();
      s_rawend = 0;
      return;
    }
    char loop[MAX_BRPATH];
    Br_strncpyz(loop, s_backgroundLoop, sizeof(loop));
    S_Base_StartBackgroundTrack(loop, loop);
    if (!s_backgroundStream) return;
    // Set after the restart, which clears the flag. If the next read again gives nothing, the file
    // is empty and is closed instead of being reopened over and over.
    s_backgroundFresh = brtrue;
  }
}

// ---- the clock and the update

static void S_GetSoundtime(void) {
  if (s_videoRecording) {
    // During a capture the clock moves by one video frame per call, whatever the device does, so
    // sound stays in step with the pictures. The division rounds up: 22050 at 24 frames a second
    // gives 919, not 918.
    s_soundtime += (dma.speed + s_videoFrameRate - 1) / s_videoFrameRate;
    return;
  }

  // dma.samples counts every channel's samples, so this is the ring's length in frames.
  int fullsamples = dma.samples / dma.channels;
  int samplepos = snd_device.GetDMAPos();
  // A position lower than the last one means the ring has wrapped. Several wraps between two calls
  // look like one, so the clock relies on being read at least once per trip round the ring.
  if (samplepos < s_oldsamplepos) {
    s_buffers++;
    if (s_paintedtime > CLOCK_RESET_LIMIT) {
      s_buffers = 0;
      s_paintedtime = fullsamples;
      s_wavEnd = 0;
      // Channels hold start positions from the old count, which would lie far in the future after
      // the reset.
      S_StopAllSounds();
    }
  }
  s_oldsamplepos = samplepos;
  // With 2 wraps of 8192 frames and a stereo position of 1000, the time is 16384 + 500 = 16884.
  s_soundtime = s_buffers * fullsamples + samplepos / dma.channels;

  // Sets the paint position just ahead of the device on every call, so a sound started since the
  // last update need not wait behind everything already mixed. s_mixPreStep is in seconds here;
  // devices with larger chunks use one whole chunk.
  if (dma.submission_chunk < 256) s_paintedtime = (int)(s_soundtime + s_mixPreStep->value * dma.speed);
  else s_paintedtime = s_soundtime + dma.submission_chunk;
}

static void S_ScanChannelStarts(void) {
  for (auto &ch : s_channels) {
    if (!ch.thesfx) continue;
    // The start is stamped before the end test, which would otherwise work with the placeholder. A
    // sound of length 0 is freed in the same pass.
    if (ch.startSample == START_SAMPLE_IMMEDIATE) ch.startSample = s_paintedtime;
    if (ch.startSample + ch.thesfx->soundLength <= s_paintedtime) S_ChannelFree(&ch);
  }
}

static void S_Update_(void) {
  if (!s_soundStarted || s_soundMuted) return;
  int thisTime = snd_device.Milliseconds();
  S_GetSoundtime();
  // The device has not moved, so there is nothing new to paint.
  if (s_soundtime == s_lastSoundtime) return;
  s_lastSoundtime = s_soundtime;

  S_ScanChannelStarts();

  float elapsed = thisTime - s_lastTime;
  if (elapsed < MIN_UPDATE_MSEC) elapsed = MIN_UPDATE_MSEC;
  float mixahead = s_mixahead->value * dma.speed;
  // The look-ahead is about ten times the last frame's length: 11 ms at 44100 gives 4851 frames,
  // where 11 ms itself is 485. Slow frames therefore paint further ahead, up to s_mixahead.
  float prestep = elapsed * dma.speed * 0.01f + s_mixPreStep->value;
  float ahead = mixahead < prestep ? mixahead : prestep;
  int endtime = (int)(s_soundtime + ahead);
  // A device may report a chunk of 0, which must not become a divisor. Rounding goes up: 1000 with
  // chunks of 256 ends at 1024.
  int chunk = dma.submission_chunk > 0 ? dma.submission_chunk : 1;
  endtime = (endtime + chunk - 1) / chunk * chunk;
  // The shift turns samples into frames for one or two channels. The cap follows the rounding so
  // that painting never laps the device and overwrites what it has yet to play.
  int ring = dma.samples >> (dma.channels - 1);
  if (endtime - s_soundtime > ring) endtime = s_soundtime + ring;

  snd_device.BeginPainting();
  S_PaintChannels(endtime);
  snd_device.Submit();
  s_lastTime = (float)thisTime;
}

static void S_Base_Update(void) {
  if (!s_soundStarted || s_soundMuted) {
    Com_DPrintf("not started or muted\n");
    return;
  }
  if (s_show->integer == 2) {
    int total = 0;
    for (auto &ch : s_channels) {
      if (ch.thesfx && (ch.leftvol || ch.rightvol)) {
        Com_Printf("%i %i %s\n", ch.leftvol, ch.rightvol, ch.thesfx->soundName);
        total++;
      }
    }
    Com_Printf("----(%i)---- painted: %i\n", total, s_paintedtime);
  }
  // Music goes first, so its new frames are in the raw ring when S_Update_ paints.
  S_UpdateBackgroundTrack();
  S_Update_();
}

void S_SetVideoRecording(brboolean recording) {
  s_videoRecording = recording;
  // the rate is fixed for the whole capture: the setting may change (even
  // to 0) while it runs
  if (recording) {
    s_videoFrameRate = Cvar_VariableIntegerValue("cl_aviFrameRate");
    // The rate is a divisor in S_GetSoundtime.
    if (s_videoFrameRate < 1) s_videoFrameRate = 1;
  }
}

// ---- stopping

static void S_Base_ClearSoundBuffer(void) {
  if (!s_soundStarted) return;
  memset(loopSounds, 0, sizeof(loopSounds));
  memset(loop_channels, 0, sizeof(loop_channels));
  numLoopChannels = 0;
  // Also rebuilds the free list, so every channel is available again.
  S_ChannelSetup();
  s_rawend = 0;
  // Silence is the middle value 0x80 for unsigned 8-bit samples and 0 for signed 16-bit ones.
  int clear = dma.samplebits == 8 ? 0x80 : 0;
  snd_device.BeginPainting();
  if (dma.buffer) Snd_Memset(dma.buffer, clear, (size_t)dma.samples * (size_t)(dma.samplebits / 8));
  snd_device.Submit();
}

static void S_Base_StopAllSounds(void) {
  if (!s_soundStarted) return;
  S_Base_StopBackgroundTrack();
  S_Base_ClearSoundBuffer();
}

static void S_Base_DisableSounds(void) {
  S_Base_StopAllSounds();
  // Set after the stop. The mute stays until S_Base_BeginRegistration lifts it.
  s_soundMuted = brtrue;
}

static void S_Base_Shutdown(void) {
  // Music may have been opened without a device: its file must not outlive the back end.
  S_CloseBackgroundTrack();
  if (!s_soundStarted) return;
  snd_device.Shutdown();
  s_soundStarted = brfalse;
  s_wavFile = 0;
}

// ---- registration

#define DEFAULT_SOUND_NAME "sound/feedback/hit.wav"

// Every failure returns 0, the handle that normally belongs to the default sound, so a module can
// play the result without checking it.
static sfxHandle_t S_Base_RegisterSound(const char *name, brboolean compressed) {
  if (!s_soundStarted) return 0;
  // Names come from modules and server strings: a bad one is no reason to end the process.
  if (!name) {
    Com_DPrintf("^3WARNING: S_FindName: NULL\n");
    return 0;
  }
  if (!name[0]) {
    Com_DPrintf("^3WARNING: S_FindName: empty name\n");
    return 0;
  }
  if (strlen(name) >= MAX_BRPATH) {
    Com_Printf("%s", Trans_Gettext("Sound name exceeds MAX_BRPATH\n"));
    return 0;
  }
  sfx_t *sfx = S_FindName(name);
  // A sound without blocks is loaded again, so registering also retries a file that was missing
  // before.
  if (!sfx->soundData) {
    sfx->inMemory = brfalse;
    sfx->soundCompressed = brfalse;
    S_memoryLoad(sfx);
  }
  if (sfx->defaultSound) {
    Com_Printf(Trans_Gettext("^3WARNING: could not find %s – using default\n"), sfx->soundName);
    return 0;
  }
  return (sfxHandle_t)(sfx - s_knownSfx);
}

static void S_Base_BeginRegistration(void) {
  // Every call lifts the mute, but the table is set up only while it is empty; later calls keep
  // all handles valid.
  s_soundMuted = brfalse;
  if (s_numSfx) return;
  SND_setup();
  memset(s_knownSfx, 0, sizeof(s_knownSfx));
  memset(sfxHash, 0, sizeof(sfxHash));
  // Registered first so that it takes entry 0, the handle returned for sounds that cannot be
  // found.
  if (s_soundStarted) S_Base_RegisterSound(DEFAULT_SOUND_NAME, brfalse);
}

// ---- queries and listings

static int S_Base_SoundDuration(sfxHandle_t handle) {
  if (handle < 0 || handle >= s_numSfx) {
    Com_Printf("^3S_Base_SoundDuration: handle %i out of range\n", handle);
    return 0;
  }
  return s_knownSfx[handle].duration;
}

// Answers in milliseconds: 22050 frames at 44100 give 500. A bad handle gives -1, while 0 means
// that the device rate is not known.
static int S_Base_GetSoundLength(sfxHandle_t sfxHandle) {
  if (sfxHandle < 0 || sfxHandle >= s_numSfx) {
    Com_DPrintf("^3S_StartSound: handle %i out of range\n", sfxHandle);
    return -1;
  }
  if (dma.speed <= 0) return 0;
  return (int)((float)s_knownSfx[sfxHandle].soundLength / dma.speed * 1000);
}

// This lies one second of frames ahead of the play position.
static int S_Base_GetCurrentSoundTime(void) { return s_soundtime + dma.speed; }

static void S_Base_SoundInfo_f(void) {
  Com_Printf("----- Sound Info -----\n");
  if (!s_soundStarted) {
    Com_Printf("%s", Trans_Gettext("sound system not started\n"));
  } else {
    if (s_soundMuted) Com_Printf("%s", Trans_Gettext("sound system is muted\n"));
    Com_Printf("%5d stereo\n", dma.channels - 1);
    Com_Printf("%5d samples\n", dma.samples);
    Com_Printf("%5d samplebits\n", dma.samplebits);
    Com_Printf("%5d submission_chunk\n", dma.submission_chunk);
    Com_Printf("%5d speed\n", dma.speed);
    Com_Printf("%p DMA buffer\n", (void *)dma.buffer);
    if (s_backgroundStream) Com_Printf(Trans_Gettext("Background stream: %s\n"), s_backgroundLoop);
    else Com_Printf("%s", Trans_Gettext("No background file.\n"));
  }
  Com_Printf("----------------------\n");
}

static void S_Base_SoundList_f(void) {
  int total = 0;
  for (int i = 0; i < s_numSfx; i++) {
    const sfx_t *sfx = &s_knownSfx[i];
    int method = sfx->soundCompressionMethod;
    // The method indexes compressionNames, so an unknown one is listed as the first name.
    if (method < 0 || method >= ARRAY_LEN(compressionNames)) method = 0;
    total += sfx->soundLength;
    Com_Printf("%6i[%s] : %s[%s]\n", sfx->soundLength, compressionNames[method], sfx->soundName,
               sfx->inMemory ? "resident" : "paged out");
  }
  Com_Printf(Trans_Gettext("Total resident: %i\n"), total);
  S_DisplayFreeMemory();
}

// This back end cannot record. The empty functions fill the interface so that its callers need no
// null checks.
static void S_Base_StartCapture(void) {}
static int S_Base_AvailableCaptureSamples(void) { return 0; }
static void S_Base_Capture(int samples, byte *data) {}
static void S_Base_StopCapture(void) {}
static void S_Base_MasterGain(float gain) {}

// ---- start

brboolean S_Base_Init(soundInterface_t *si) {
  // The table is filled before the device is tried, so its functions exist even when the start
  // fails; most of them do nothing while s_soundStarted is false.
  si->Shutdown = S_Base_Shutdown;
  si->StartSound = S_Base_StartSound;
  si->StartSoundEx = S_Base_StartSound;
  si->StartLocalSound = S_Base_StartLocalSound;
  si->StartBackgroundTrack = S_Base_StartBackgroundTrack;
  si->StopBackgroundTrack = S_Base_StopBackgroundTrack;
  si->RawSamples = S_Base_RawSamples;
  si->ClearLoopingSounds = S_Base_ClearLoopingSounds;
  si->AddLoopingSound = S_Base_AddLoopingSound;
  si->AddRealLoopingSound = S_Base_AddRealLoopingSound;
  si->StopLoopingSound = S_Base_StopLoopingSound;
  si->Respatialize = S_Base_Respatialize;
  si->UpdateEntityPosition = S_Base_UpdateEntityPosition;
  si->Update = S_Base_Update;
  si->DisableSounds = S_Base_DisableSounds;
  si->BeginRegistration = S_Base_BeginRegistration;
  si->RegisterSound = S_Base_RegisterSound;
  si->ClearSoundBuffer = S_Base_ClearSoundBuffer;
  si->StartCapture = S_Base_StartCapture;
  si->AvailableCaptureSamples = S_Base_AvailableCaptureSamples;
  si->Capture = S_Base_Capture;
  si->StopCapture = S_Base_StopCapture;
  si->MasterGain = S_Base_MasterGain;
  si->SoundDuration = S_Base_SoundDuration;
  si->GetVoiceAmplitude = S_Base_GetVoiceAmplitude;
  si->GetSoundLength = S_Base_GetSoundLength;
  si->GetCurrentSoundTime = S_Base_GetCurrentSoundTime;
  si->SoundList_f = S_Base_SoundList_f;
  si->SoundInfo_f = S_Base_SoundInfo_f;
  si->StopAllSounds = S_Base_StopAllSounds;

  if (!snd_device.Init()) return brfalse;

  // Sounds stay registered across restarts: find them again, and reload
  // each at the new device rate on its next use.
  S_HashAll();
  for (int i = 0; i < s_numSfx; i++) {
    S_FreeChain(&s_knownSfx[i]);
    s_knownSfx[i].inMemory = brfalse;
  }

  s_soundStarted = brtrue;
  // Starts muted: nothing plays until S_Base_BeginRegistration.
  s_soundMuted = brtrue;
  s_soundtime = s_paintedtime = 0;
  s_buffers = s_oldsamplepos = 0;
  s_lastSoundtime = -1;
  s_wavEnd = 0;
  // Needs s_soundStarted already set, or it would return at once. It also builds the channel free
  // list for the first time and fills the device ring with silence.
  S_Base_StopAllSounds();
  S_Base_SoundInfo_f();
  return brtrue;
}
