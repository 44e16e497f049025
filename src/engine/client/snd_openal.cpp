// snd_openal.cpp: the OpenAL sound back end: the output device and context,
// one OpenAL buffer per registered sound (with the default sound and
// eviction when OpenAL runs out of memory), the pool of sources handed out
// by priority, one-shots, entity and ambient loops (ambient loops of one
// sound kept in phase), the listener, the per-frame update and s_info.
// Owns the sound table, the pool, the entity records and the device.
// Entity numbers and handles come from modules: each is checked where it
// enters. Main thread only.
#include "snd_openal.h"

#include "client/cl_public.h"
#include "sys/sys.h"

#include <math.h>

#include <initializer_list>

// ---- limits

#define AL_NO_PRIORITY 999     // weaker than any real priority
#define AL_NO_GAIN 1000.0f     // louder than any real gain

// ---- state

alSfx_t knownSfx[MAX_AL_SFX];
// One past the highest slot in use. A handle is valid when 0 <= handle < numSfx, which is what the
// range checks test. It grows in S_AL_BufferFindFree and returns to 0 when the table is cleared.
int numSfx;
// -1 while no table exists. S_AL_BufferInit registers the default sound first into an emptied
// table, so its handle becomes 0, and the 0 that S_AL_RegisterSound returns for a bad name or
// failed load selects the default sound.
sfxHandle_t default_sfx = -1;
// Lets S_AL_BufferInit be called from both S_AL_Init and S_AL_BeginRegistration without wiping a
// table already in use.
static brboolean alBuffersInitialised;

// The first srcCount entries hold a generated OpenAL source. An index into this array is what
// sentity_t.srcIndex and alSfx_t.masterLoopSrc store, so entries are reset in place and not moved.
src_t srcList[MAX_AL_SOURCES];
int srcCount;
// Number of entries with isActive set: raised in S_AL_SrcAlloc, lowered in S_AL_SrcKill.
int srcActiveCnt;
static brboolean alSourcesInitialised;

// Indexed by entity number. Besides the last reported origin, a record holds the loop asked for
// and the source that plays it; S_AL_SrcKill breaks that link when the source goes.
sentity_t entityList[MAX_AL_ENTITIES];
// Set by S_AL_Respatialize after the NaN check. The distance fade and the test for the player's
// own entity both measure from here.
vec3_t lastListenerOrigin;

ALCdevice *alDevice;
ALCcontext *alContext;
static brboolean enumeration_ext, enumeration_all_ext, capture_ext;

static cvar_t *s_alPrecache;
cvar_t *s_alGain;
static cvar_t *s_alSources;
static cvar_t *s_alDopplerFactor;
static cvar_t *s_alDopplerSpeed;
static cvar_t *s_alMinDistance;
static cvar_t *s_alMaxDistance;
static cvar_t *s_alRolloff;
static cvar_t *s_alGraceDistance;
static cvar_t *s_alDriver;
cvar_t *s_alInputDevice;
static cvar_t *s_alDevice;
static cvar_t *s_alAvailableDevices;
cvar_t *s_alCapture;
cvar_t *s_alAvailableInputDevices;

static ALCdevice *S_AL_OpenDefault(const char *name) { return alcOpenDevice(name); }
static ALCcontext *S_AL_CreateDefault(ALCdevice *device) { return alcCreateContext(device, nullptr); }
// The pending error is cleared first, so the code returned belongs to this upload. S_AL_BufferLoad
// relies on that to tell a lack of memory from other failures.
static ALenum S_AL_BufferDataDefault(ALuint buffer, ALenum format, const void *data, int size, int rate) {
  alGetError();
  alBufferData(buffer, format, data, size, rate);
  return alGetError();
}

// The device, context, buffer upload and clock are reached through this table and not by direct
// calls, so replacing an entry changes it for the whole back end.
sndALOutput_t snd_alOutput = {S_AL_OpenDefault, S_AL_CreateDefault, S_AL_BufferDataDefault, Com_Milliseconds};

// ---- small helpers

int S_AL_Now(void) { return snd_alOutput.Milliseconds(); }

static const struct {
  ALenum error;
  const char *name;
} alErrorNames[] = {
    {AL_NO_ERROR, "No error"},           {AL_INVALID_NAME, "Invalid name"},
    {AL_INVALID_ENUM, "Invalid enumerator"}, {AL_INVALID_VALUE, "Invalid value"},
    {AL_INVALID_OPERATION, "Invalid operation"}, {AL_OUT_OF_MEMORY, "Out of memory"},
};

// Linear search of the table above; a code not listed there gives a fixed text, so the result can
// go straight into a %s.
const char *S_AL_ErrorMsg(ALenum error) {
  for (auto &e : alErrorNames)
    if (e.error == error) return e.name;
  return "Unknown error";
}

ALenum S_AL_Format(int width, int channels) {
  // One-byte samples become an 8-bit format and two-byte stereo the 16-bit stereo one. All
  // remaining combinations end at 16-bit mono, so width 2 with 1 channel takes the last return.
  if (width == 1) return channels == 2 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
  if (width == 2 && channels == 2) return AL_FORMAT_STEREO16;
  return AL_FORMAT_MONO16;
}

// Positions come from modules: a NaN would poison OpenAL's mix.
#define S_AL_SanitiseVector(v) S_AL_SanitiseVector_(v, __LINE__)
// One bad component clears the whole vector: (NaN, 5, 7) becomes (0, 0, 0). The vector is changed
// in place, so callers pass a local copy of their const arguments. The macro supplies the caller's
// line for the message.
static void S_AL_SanitiseVector_(vec3_t v, int line) {
  if (!isnan(v[0]) && !isnan(v[1]) && !isnan(v[2])) return;
  Com_DPrintf("^3WARNING: vector with one or more NaN components being passed to OpenAL at %s:%d -- zeroing\n",
              "snd_openal.cpp", line);
  VectorClear(v);
}

// True after the message when the entity or the handle cannot be used; a
// bad entity is a drop error.
static brboolean S_AL_CheckInput(int entityNum, sfxHandle_t sfx) {
  // Callers that have no entity to check pass 0, which is in range, so that just the handle is
  // tested.
  if (entityNum < 0 || entityNum >= MAX_AL_ENTITIES)
    Com_Error(ERR_DROP, "ERROR: S_AL_CheckInput: bad entitynum %i", entityNum);
  // Compared with numSfx and not the table size: slots beyond it have no sound yet.
  if (sfx < 0 || sfx >= numSfx) {
    Com_Printf("^1ERROR: S_AL_CheckInput: handle %i out of range\n", sfx);
    return brtrue;
  }
  return brfalse;
}

// The player's own entity close to the listener is heard at the listener.
static brboolean S_AL_HearingThroughEntity(int entityNum) {
  // The cheap number test comes first; the distance is compared squared with a squared limit,
  // which saves the root.
  if (CL_GetClientNum() != entityNum) return brfalse;
  return DistanceSquared(entityList[entityNum].origin, lastListenerOrigin) <= AL_LOCAL_RANGE_SQ ? brtrue : brfalse;
}

// Seconds of one pass of a sound, 0 when unknown (a default entry plays the default sound).
static float S_AL_SfxSeconds(sfxHandle_t sfx) {
  const alSfx_t *s = &knownSfx[sfx];
  // A default entry may have no info of its own, since its file failed to load, so the length
  // comes from the sound really heard. 22050 samples at 44100 per second give 0.5.
  if (s->isDefault && default_sfx >= 0) s = &knownSfx[default_sfx];
  if (s->info.rate <= 0 || s->info.samples <= 0) return 0;
  return (float)s->info.samples / (float)s->info.rate;
}

// Where a loop stopped `lastSampleTime` ago would be now, wrapped to its length.
static float S_AL_ResumeOffset(const src_t *from, float length) {
  // Callers check that lastTimePos is not negative and that length is above 0, as fmodf by 0 gives
  // NaN. Stopped at 1.5 s, 2000 ms ago, with a length of 3 s: 1.5 + 2.0 = 3.5, wrapped to 0.5.
  float secofs = from->lastTimePos + (float)(S_AL_Now() - from->lastSampleTime) / 1000.0f;
  return fmodf(secofs, length);
}

// ---- the sound table

// The first entry without a name; fatal when all are taken.
static sfxHandle_t S_AL_BufferFindFree(void) {
  for (int i = 0; i < MAX_AL_SFX; i++) {
    if (knownSfx[i].filename[0]) continue;
    // Reusing a slot below numSfx leaves the count alone. The slot is not reserved until the
    // caller writes a name into it.
    if (i >= numSfx) numSfx = i + 1;
    return i;
  }
  // A fatal error does not come back, so no value is returned on this path.
  Com_Error(ERR_FATAL, "S_AL_BufferFindFree: No free sound handles");
}

// The entry of `name` (valid, under MAX_BRPATH), made when new.
static sfxHandle_t S_AL_BufferFind(const char *name) {
  // Names are compared without regard to case, so two spellings of one path share one entry and
  // one buffer.
  for (int i = 0; i < numSfx; i++)
    if (!Br_stricmp(knownSfx[i].filename, name)) return i;
  sfxHandle_t sfx = S_AL_BufferFindFree();
  alSfx_t *p = &knownSfx[sfx];
  memset(p, 0, sizeof(*p));
  // Index 0 is a real source, so the zeroed record needs -1 to say that no loop leads.
  p->masterLoopSrc = -1;
  Br_strncpyz(p->filename, name, sizeof(p->filename));
  return sfx;
}

static void S_AL_BufferUseDefault(sfxHandle_t sfx) {
  // There is nothing to fall back on when the fallback itself fails.
  if (sfx == default_sfx) Com_Error(ERR_FATAL, "Can't load default sound effect %s", knownSfx[sfx].filename);
  Com_Printf(Trans_Gettext("^3WARNING: Using default sound for %s\n"), knownSfx[sfx].filename);
  // The flag also makes S_AL_BufferLoad return early, so a failed file is not tried again at each
  // use. inMemory stays false because the buffer is borrowed: eviction and shutdown, which look at
  // inMemory, then delete it just once, through its owner.
  knownSfx[sfx].isDefault = brtrue;
  knownSfx[sfx].buffer = knownSfx[default_sfx].buffer;
}

// Deletes the buffer of the least recently used sound in memory; false when
// there is none. The default sound is spared: every default entry plays its buffer.
static brboolean S_AL_BufferEvict(void) {
  // The search starts from the present time and the comparison below is strict, so a sound used in
  // this very millisecond is not chosen.
  int oldest = -1, oldestTime = S_AL_Now();
  for (int i = 0; i < numSfx; i++) {
    const alSfx_t *s = &knownSfx[i];
    if (!s->filename[0] || !s->inMemory || s->isLocked) continue;
    if (s->lastUsedTime < oldestTime) {
      oldestTime = s->lastUsedTime;
      oldest = i;
    }
  }
  if (oldest < 0) return brfalse;
  alSfx_t *s = &knownSfx[oldest];
  alGetError();
  alDeleteBuffers(1, &s->buffer);
  if (alGetError() != AL_NO_ERROR) Com_Printf("^1ERROR: Can't delete sound buffer for %s\n", s->filename);
  // Cleared whether or not the deletion worked. Each successful call thus takes one candidate
  // away, and the retry loop in S_AL_BufferLoad must come to an end. The entry keeps its name and
  // info, so S_AL_SrcSetup can load it again.
  s->inMemory = brfalse;
  return brtrue;
}

// With cache set, the decoded sound ends up in an OpenAL buffer. Without it the file is decoded
// just to prove that it loads and to learn its size, and the buffer is made later by
// S_AL_SrcSetup. Every failure falls back to the default sound.
static void S_AL_BufferLoad(sfxHandle_t sfx, brboolean cache) {
  alSfx_t *curSfx = &knownSfx[sfx];
  // Names that begin with '*' are not looked up as files, so such an entry keeps buffer 0 and
  // plays nothing.
  if (!curSfx->filename[0] || curSfx->filename[0] == '*') return;
  // The last test keeps a check-only call from decoding the same file twice. A call with cache set
  // still goes through after such a check, and also after an eviction.
  if (curSfx->inMemory || curSfx->isDefault || (!cache && curSfx->isDefaultChecked)) return;

  snd_info_t info;
  // The samples are temporary hunk memory, so each path below has to free them before it returns.
  void *data = codec_load(curSfx->filename, &info);
  if (!data) {
    S_AL_BufferUseDefault(sfx);
    return;
  }
  curSfx->isDefaultChecked = brtrue;
  // The length query needs the decoded size even when nothing is kept.
  curSfx->info = info;
  if (!cache) {
    Hunk_FreeTempMemory(data);
    return;
  }

  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    S_AL_BufferUseDefault(sfx);
    Hunk_FreeTempMemory(data);
    Com_Printf("^1ERROR: Can't create a sound buffer for %s - %s\n", curSfx->filename, S_AL_ErrorMsg(error));
    return;
  }

  // OpenAL takes whole sample frames only.
  static const short silence = 0;
  int frameBytes = info.width * info.channels;
  // The claimed length is limited to the data present, rounded down to whole frames. 1000 frames
  // of 16-bit stereo claim 4000 bytes; with a size of 3998 the result is 3998 / 4 * 4 = 3996.
  int bytes = info.samples * frameBytes;
  if (bytes > info.size) bytes = info.size / frameBytes * frameBytes;
  ALenum format = S_AL_Format(info.width, info.channels);
  // Kept as one piece because it is repeated after each eviction. An empty sound is replaced by a
  // single silent sample, so the entry still gets a valid buffer.
  auto fill = [&]() {
    return bytes <= 0 ? snd_alOutput.BufferData(buffer, AL_FORMAT_MONO16, &silence, sizeof(silence), AL_SILENCE_RATE)
                      : snd_alOutput.BufferData(buffer, format, data, bytes, info.rate);
  };
  error = fill();
  // One sound is evicted per round and the upload tried again. The loop ends on success, on a
  // different error, or when no candidate is left; in that last case the new, still empty buffer
  // is deleted here because no entry owns it yet.
  while (error == AL_OUT_OF_MEMORY) {
    if (!S_AL_BufferEvict()) {
      alDeleteBuffers(1, &buffer);
      S_AL_BufferUseDefault(sfx);
      Hunk_FreeTempMemory(data);
      Com_Printf("^1ERROR: Out of memory loading %s\n", curSfx->filename);
      return;
    }
    error = fill();
  }
  if (error != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    S_AL_BufferUseDefault(sfx);
    Hunk_FreeTempMemory(data);
    Com_Printf("^1ERROR: Can't fill sound buffer for %s - %s\n", curSfx->filename, S_AL_ErrorMsg(error));
    return;
  }
  curSfx->buffer = buffer;
  Hunk_FreeTempMemory(data);
  // From here the entry owns the buffer, and eviction and shutdown may delete it. The flag is set
  // after a successful upload and nowhere else.
  curSfx->inMemory = brtrue;
}

static void S_AL_BufferInit(void) {
  if (alBuffersInitialised) return;
  memset(knownSfx, 0, sizeof(knownSfx));
  numSfx = 0;
  // The default sound must be known as such before its load, so that its failure is fatal.
  default_sfx = S_AL_BufferFind(DEFAULT_AL_SOUND_NAME);
  S_AL_BufferLoad(default_sfx, brtrue);
  // The lock keeps S_AL_BufferEvict away from the buffer that default entries borrow.
  knownSfx[default_sfx].lastUsedTime = S_AL_Now();
  knownSfx[default_sfx].isLocked = brtrue;
  alBuffersInitialised = brtrue;
}

static void S_AL_BufferShutdown(void) {
  if (!alBuffersInitialised) return;
  if (default_sfx >= 0) knownSfx[default_sfx].isLocked = brfalse;
  for (int i = 0; i < numSfx; i++) {
    alSfx_t *s = &knownSfx[i];
    // Skips entries never loaded, evicted ones and default entries. The last kind holds a copy of
    // the default sound's buffer name, which must not be deleted twice.
    if (!s->inMemory) continue;
    alGetError();
    alDeleteBuffers(1, &s->buffer);
    if (alGetError() != AL_NO_ERROR) Com_Printf("^1ERROR: Can't delete sound buffer for %s\n", s->filename);
  }
  memset(knownSfx, 0, sizeof(knownSfx));
  numSfx = 0;
  default_sfx = -1;
  alBuffersInitialised = brfalse;
}

static sfxHandle_t S_AL_RegisterSound(const char *name, brboolean compressed) {
  // Names come from modules and server strings: a bad one is no reason to end the process.
  if (!name) {
    Com_DPrintf("^3WARNING: S_AL_RegisterSound: NULL\n");
    return 0;
  }
  if (!name[0]) {
    Com_DPrintf("^3WARNING: S_AL_RegisterSound: empty name\n");
    return 0;
  }
  // A name cut short on storing would no longer match the full name at the next search, and every
  // registration would take another slot.
  if (strlen(name) >= MAX_BRPATH) {
    Com_Printf("%s", Trans_Gettext("Sound name exceeds MAX_BRPATH\n"));
    return 0;
  }
  sfxHandle_t sfx = S_AL_BufferFind(name);
  // With s_alPrecache at 0 this only checks the file; the buffer is then made when the sound is
  // first played.
  if (!knownSfx[sfx].inMemory && !knownSfx[sfx].isDefault) S_AL_BufferLoad(sfx, s_alPrecache->integer ? brtrue : brfalse);
  // Counts as a use, so a sound just registered is not the first to be evicted by those that
  // follow.
  knownSfx[sfx].lastUsedTime = S_AL_Now();
  // The failed entry keeps its own slot and name, so asking again finds it without a new load, but
  // the caller is given the default sound's handle.
  return knownSfx[sfx].isDefault ? 0 : sfx;
}

static void S_AL_BeginRegistration(void) { S_AL_BufferInit(); }

static void S_AL_ClearSoundBuffer(void) {}

// Whole seconds, rounded down. 16-bit stereo at 44100 takes 2 * 44100 * 2 = 176400 bytes per
// second, so 264600 bytes give 1. A bad handle gives 1, and a rate of zero bytes per second gives
// 0 in place of a division by zero.
static int S_AL_GetSoundLength(sfxHandle_t sfx) {
  if (sfx < 0 || sfx >= numSfx) {
    Com_Printf("^1ERROR: S_AL_CheckInput: handle %i out of range\n", sfx);
    return 1;
  }
  const alSfx_t *s = &knownSfx[sfx];
  // A default entry answers with the length of the default sound, whose buffer it shares.
  if (s->inMemory || s->isDefault) {
    ALint size = 0, bits = 0, channels = 0, freq = 0;
    alGetBufferi(s->buffer, AL_SIZE, &size);
    alGetBufferi(s->buffer, AL_BITS, &bits);
    alGetBufferi(s->buffer, AL_CHANNELS, &channels);
    alGetBufferi(s->buffer, AL_FREQUENCY, &freq);
    int bytesPerSecond = channels * freq * (bits / 8);
    return bytesPerSecond > 0 ? size / bytesPerSecond : 0;
  }
  // Only checked or evicted: there is no buffer to ask.
  int bytesPerSecond = s->info.channels * s->info.rate * s->info.width;
  return bytesPerSecond > 0 ? s->info.size / bytesPerSecond : 0;
}

static int S_AL_SoundDuration(sfxHandle_t sfx) { return 0; }
static void S_AL_SoundList(void) {}

// ---- the source pool

static void S_AL_SrcInit(void) {
  memset(srcList, 0, sizeof(srcList));
  srcCount = 0;
  srcActiveCnt = 0;
  // The setting is a wish, held between the two limits. The loop below stops at the first source
  // OpenAL refuses, and srcCount then tells how many there really are.
  int limit = s_alSources->integer;
  if (limit < MIN_AL_SOURCES) limit = MIN_AL_SOURCES;
  if (limit > MAX_AL_SOURCES) limit = MAX_AL_SOURCES;
  alGetError();
  for (int i = 0; i < limit; i++) {
    alGenSources(1, &srcList[i].alSource);
    if (alGetError() != AL_NO_ERROR) break;
    // 0 is a valid entity number, so unused is written as -1.
    srcList[i].entity = srcList[i].channel = -1;
    srcCount++;
  }
  alSourcesInitialised = brtrue;
  Com_Printf(Trans_Gettext("Allocated %d sources.\n"), srcCount);
}

static void S_AL_SrcShutdown(void) {
  if (!alSourcesInitialised) return;
  for (int i = 0; i < srcCount; i++) {
    if (srcList[i].isLocked) Com_DPrintf("^3WARNING: Source %d is locked\n", i);
    // Deleting the sources also releases the buffers attached to them, which is why S_AL_Shutdown
    // calls this before S_AL_BufferShutdown.
    alSourceStop(srcList[i].alSource);
    alDeleteSources(1, &srcList[i].alSource);
  }
  memset(srcList, 0, sizeof(srcList));
  srcCount = srcActiveCnt = 0;
  alSourcesInitialised = brfalse;
}

// The record written to and the source asked are separate arguments because a stopping loop may
// leave its position to another one. The position is stored with the time it was read, and
// S_AL_ResumeOffset needs both.
void S_AL_SaveLoopPos(src_t *dest, ALuint alSource) {
  alGetError();
  alGetSourcef(alSource, AL_SEC_OFFSET, &dest->lastTimePos);
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    // An invalid enumerator means the implementation cannot tell: not worth a warning.
    if (error != AL_INVALID_ENUM)
      Com_Printf("^3WARNING: Could not get time offset for alSource %d: %s\n", alSource, S_AL_ErrorMsg(error));
    // Negative means unknown: S_AL_StartLoop then begins at the start of the sound.
    dest->lastTimePos = -1;
  } else {
    dest->lastSampleTime = S_AL_Now();
  }
}

// A looping source stops (killed, or only paused): the loops of its sound
// that remain keep a master to follow, and the position lives on.
static void S_AL_NewLoopMaster(src_t *rsrc, brboolean iskilled) {
  // Callers must run this before they stop the source, clear isPlaying or change its sound, since
  // all three are read here.
  if (rsrc->sfx < 0 || rsrc->sfx >= numSfx) return;
  alSfx_t *curSfx = &knownSfx[rsrc->sfx];
  int rindex = (int)(rsrc - srcList);

  // loopActiveCnt counts the loops of this sound that are audible now, loopCnt also the paused
  // ones. A loop already paused was taken off the first count when it paused, so killing it lowers
  // just the second.
  if (rsrc->isPlaying) curSfx->loopActiveCnt--;
  if (iskilled) curSfx->loopCnt--;
  if (curSfx->loopCnt <= 0) {
    curSfx->masterLoopSrc = -1;
    return;
  }
  // Entity loops do not follow a master. Each keeps its own position, worth saving only if the
  // source lives on.
  if (rsrc->priority == SRCPRI_ENTITY) {
    if (!iskilled && rsrc->isPlaying) S_AL_SaveLoopPos(rsrc, rsrc->alSource);
    return;
  }
  // A follower leaves nothing behind: the master still holds the position.
  if (curSfx->masterLoopSrc != rindex) return;

  int firstInactive = -1;
  // When the master merely pauses and no other loop plays, the search is skipped and it stays
  // master, holding its own position.
  if (iskilled || curSfx->loopActiveCnt) {
    for (int i = 0; i < srcCount; i++) {
      const src_t *s = &srcList[i];
      if (i == rindex || s->sfx != rsrc->sfx || !s->isActive || !s->isLooping || s->priority != SRCPRI_AMBIENT)
        continue;
      // A playing ambient loop is the best successor, as its position can be read from OpenAL at
      // any time. The first paused one is remembered in case none plays.
      if (s->isPlaying) {
        curSfx->masterLoopSrc = i;
        break;
      }
      if (firstInactive < 0) firstInactive = i;
    }
  }
  // With a loop still playing no position has to be stored; S_AL_StartLoop asks the master's
  // source directly.
  if (curSfx->loopActiveCnt) return;

  src_t *heir;
  if (firstInactive >= 0) {
    heir = &srcList[firstInactive];
    // The position goes to the heir, so the heir must be the one followed.
    curSfx->masterLoopSrc = firstInactive;
  } else if (!iskilled) {
    heir = rsrc;
  } else {
    curSfx->masterLoopSrc = -1;
    return;
  }
  // A source that was playing is asked for its live position, which is why it must not be stopped
  // yet. A paused one hands over what it saved earlier, together with the old time stamp, so the
  // time passed since still counts.
  if (rsrc->isPlaying) {
    S_AL_SaveLoopPos(heir, rsrc->alSource);
  } else if (heir != rsrc) {
    heir->lastTimePos = rsrc->lastTimePos;
    heir->lastSampleTime = rsrc->lastSampleTime;
  }
}

// Returns a free source or takes over the weakest one. A playing source can be taken only for a
// strictly higher priority, a paused one for any. -1 means that all are locked or playing at the
// asked priority or above; callers then drop the sound. The result is active but not set up:
// S_AL_SrcSetup must follow.
int S_AL_SrcAlloc(alSrcPriority_t priority) {
  int now = S_AL_Now();
  int empty = -1, weakest = -1;
  int weakestTime = now, weakestPri = AL_NO_PRIORITY, weakestLoops = 0;
  float weakestGain = AL_NO_GAIN;
  brboolean weakestIsPlaying = brtrue;

  for (int i = 0; i < srcCount; i++) {
    const src_t *s = &srcList[i];
    if (s->isLocked) continue;
    // The first free slot ends the search, since nothing has to be silenced for it.
    if (!s->isActive) {
      empty = i;
      break;
    }
    if (s->isPlaying) {
      // Lower priority makes a playing source weaker. Apart from that, one that does not loop also
      // counts as weaker when it is quieter or was used longer ago than the candidate so far.
      if (weakestIsPlaying && s->priority < priority &&
          (s->priority < weakestPri ||
           (!s->isLooping && (s->scaleGain < weakestGain || s->lastUsedTime < weakestTime)))) {
        weakestPri = s->priority;
        weakestTime = s->lastUsedTime;
        weakestGain = s->scaleGain;
        weakest = i;
      }
    } else {
      // Once a paused source has been seen, no further playing one becomes a candidate: cutting
      // off something silent costs less.
      weakestIsPlaying = brfalse;
      // A stream source has no sound of its own.
      int loops = s->sfx >= 0 && s->sfx < numSfx ? knownSfx[s->sfx].loopCnt : 0;
      // A sound with many loops can spare one more easily than a sound with few, so a higher loop
      // count makes a candidate weaker, as do lower priority and older use.
      if (weakest < 0 || loops > weakestLoops || s->priority < weakestPri || s->lastUsedTime < weakestTime) {
        weakestPri = s->priority;
        weakestTime = s->lastUsedTime;
        weakestLoops = loops;
        weakest = i;
      }
    }
  }
  if (empty < 0) empty = weakest;
  if (empty < 0) return -1;
  // Run for a free slot too: it leaves the fields and the attached buffer in a known state. For a
  // stolen one it lowers srcActiveCnt, which the increment below balances.
  S_AL_SrcKill(empty);
  srcList[empty].isActive = brtrue;
  srcActiveCnt++;
  return empty;
}

void S_AL_SrcKill(int src) {
  src_t *curSource = &srcList[src];
  // A locked source is left exactly as it is, so callers cannot take for granted that the slot is
  // free afterwards.
  if (curSource->isLocked) return;

  if (curSource->isLooping) {
    curSource->isLooping = brfalse;
    // The entity forgets the source, so its next loop request allocates a new one and does not
    // write into a slot that may by then play something else.
    if (curSource->entity >= 0 && curSource->entity < MAX_AL_ENTITIES) {
      sentity_t *sent = &entityList[curSource->entity];
      sent->srcAllocated = brfalse;
      sent->srcIndex = -1;
      sent->loopAddedThisFrame = brfalse;
      sent->startLoopingSound = brfalse;
    }
    // Comes before the stop below because the position a successor inherits is read from the
    // source while it still plays.
    S_AL_NewLoopMaster(curSource, brtrue);
  }
  if (curSource->isPlaying) {
    alSourceStop(curSource->alSource);
    curSource->isPlaying = brfalse;
  }
  // A stream slot may still name this source: it must never queue on, or
  // stop, a source that another sound owns from now on.
  S_AL_StreamForget(src);
  // OpenAL refuses to change the buffer of a playing source, so this follows the stop. Detaching
  // also allows the buffer to be deleted later, as one in use cannot be.
  alSourcei(curSource->alSource, AL_BUFFER, 0);
  curSource->sfx = 0;
  curSource->lastUsedTime = 0;
  curSource->priority = SRCPRI_AMBIENT;
  curSource->entity = -1;
  curSource->channel = -1;
  // Idle slots are killed too, by S_AL_StopAllSounds and S_AL_SrcAlloc, and must not be counted
  // down again.
  if (curSource->isActive) {
    curSource->isActive = brfalse;
    srcActiveCnt--;
  }
  curSource->isLocked = brfalse;
  curSource->isTracking = brfalse;
  curSource->isStream = brfalse;
  curSource->local = brfalse;
}

// Prepares a source obtained from S_AL_SrcAlloc but does not start it: the caller sets isPlaying
// and plays. Everything is written anew, because a pooled source still carries the pitch, gain and
// position of its last sound.
void S_AL_SrcSetup(int src, sfxHandle_t sfx, alSrcPriority_t priority, int entity, int channel, brboolean local) {
  src_t *curSource = &srcList[src];
  curSource->lastUsedTime = S_AL_Now();
  curSource->sfx = sfx;
  curSource->priority = priority;
  curSource->entity = entity;
  curSource->channel = channel;
  curSource->isPlaying = brfalse;
  curSource->isLocked = brfalse;
  // Looping is switched off here in any case; S_AL_UpdateLoop sets the flag again after this call.
  curSource->isLooping = brfalse;
  curSource->isTracking = brfalse;
  curSource->isStream = brfalse;
  // curGain is the gain before any distance fade, scaleGain the one OpenAL was last given.
  // S_AL_ScaleGain works from the first and updates the second.
  curSource->curGain = curSource->scaleGain = s_volume->value * s_alGain->value;
  curSource->local = local;

  ALuint alSource = curSource->alSource;
  // A sfx outside the table leaves the source without a buffer.
  if (sfx >= 0 && sfx < numSfx && knownSfx[sfx].filename[0]) {
    alSfx_t *curSfx = &knownSfx[sfx];
    // The place where sounds that were only checked, or were evicted since, get their buffer.
    if (!curSfx->inMemory && !curSfx->isDefault) S_AL_BufferLoad(sfx, brtrue);
    curSfx->lastUsedTime = S_AL_Now();
    alSourcei(alSource, AL_BUFFER, (ALint)curSfx->buffer);
  }
  alSourcef(alSource, AL_PITCH, 1.0f);
  alSourcef(alSource, AL_GAIN, curSource->curGain);
  alSource3f(alSource, AL_POSITION, 0, 0, 0);
  alSource3f(alSource, AL_VELOCITY, 0, 0, 0);
  alSourcei(alSource, AL_LOOPING, AL_FALSE);
  alSourcef(alSource, AL_REFERENCE_DISTANCE, s_alMinDistance->value);
  // Relative to the listener, at position 0 and without rolloff, a local sound keeps its full gain
  // wherever the listener goes.
  if (local) {
    alSourcei(alSource, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(alSource, AL_ROLLOFF_FACTOR, 0.0f);
  } else {
    alSourcei(alSource, AL_SOURCE_RELATIVE, AL_FALSE);
    alSourcef(alSource, AL_ROLLOFF_FACTOR, s_alRolloff->value);
  }
}

// OpenAL's rolloff never reaches silence: past s_alMaxDistance the gain
// fades linearly to 0 over s_alGraceDistance.
void S_AL_ScaleGain(src_t *chksrc, const vec3_t origin) {
  float gain = chksrc->curGain;
  if (!chksrc->local) {
    // With a limit of 1024 and a grace distance of 512, a source 1280 away has an excess of 256
    // and plays at half of curGain; from 1536 on it is silent.
    float excess = Distance(origin, lastListenerOrigin) - s_alMaxDistance->value;
    if (excess > 0) {
      // Tested before the division, so a grace distance of 0 means a hard cut and not a division
      // by zero.
      if (excess >= s_alGraceDistance->value) gain = 0;
      else gain = chksrc->curGain * (1.0f - excess / s_alGraceDistance->value);
    }
  }
  // The result is always worked out from curGain, so repeated calls do not add up, and OpenAL is
  // told only about a change.
  if (chksrc->scaleGain != gain) {
    chksrc->scaleGain = gain;
    alSourcef(chksrc->alSource, AL_GAIN, gain);
  }
}

// ---- one-shots

static void S_AL_StartLocalSound(sfxHandle_t sfx, int channel) {
  if (S_AL_CheckInput(0, sfx)) return;
  int src = S_AL_SrcAlloc(SRCPRI_LOCAL);
  if (src < 0) return;
  // No entity belongs to a local sound, hence -1.
  S_AL_SrcSetup(src, sfx, SRCPRI_LOCAL, -1, channel, brtrue);
  srcList[src].isPlaying = brtrue;
  alSourcePlay(srcList[src].alSource);
}

static void S_AL_StartSound(const vec3_t origin, int entnum, int entchannel, sfxHandle_t sfx) {
  vec3_t sorigin;
  if (origin) {
    // With an origin given, entnum is merely stored with the source. It is not used as an index,
    // since isTracking stays off.
    if (S_AL_CheckInput(0, sfx)) return;
    VectorCopy(origin, sorigin);
  } else {
    if (S_AL_CheckInput(entnum, sfx)) return;
    if (S_AL_HearingThroughEntity(entnum)) {
      S_AL_StartLocalSound(sfx, entchannel);
      return;
    }
    VectorCopy(entityList[entnum].origin, sorigin);
  }
  S_AL_SanitiseVector(sorigin);

  // Far sounds are started like any other: the distance fade silences them.
  int src = S_AL_SrcAlloc(SRCPRI_ONESHOT);
  if (src < 0) return;
  S_AL_SrcSetup(src, sfx, SRCPRI_ONESHOT, entnum, entchannel, brfalse);
  src_t *curSource = &srcList[src];
  // Without a fixed origin the sound follows its entity: S_AL_SrcUpdate moves it and fades it
  // again at each update.
  if (!origin) curSource->isTracking = brtrue;
  alSourcefv(curSource->alSource, AL_POSITION, sorigin);
  // Done before playing, so a distant sound does not start at full gain and drop at the next
  // update.
  S_AL_ScaleGain(curSource, sorigin);
  curSource->isPlaying = brtrue;
  alSourcePlay(curSource->alSource);
}

// ---- looping sounds

static void S_AL_SrcLoop(alSrcPriority_t priority, sfxHandle_t sfx, const vec3_t origin, const vec3_t velocity,
                         int entityNum) {
  // Records the request and places the source, but starts nothing. Setup, gain and playing are
  // left to S_AL_UpdateLoop, so a call that repeats a running loop just moves it.
  if (S_AL_CheckInput(entityNum, sfx)) return;
  sentity_t *sent = &entityList[entityNum];
  src_t *curSource;
  if (!sent->srcAllocated) {
    int src = S_AL_SrcAlloc(priority);
    if (src < 0) {
      Com_DPrintf("^3WARNING: Failed to allocate source for loop sfx %d on entity %d\n", sfx, entityNum);
      return;
    }
    curSource = &srcList[src];
    // Tells S_AL_UpdateLoop that the new source still needs S_AL_SrcSetup. The -1 below means that
    // there is no position to resume from.
    sent->startLoopingSound = brtrue;
    sent->srcIndex = src;
    curSource->lastTimePos = -1;
    curSource->lastSampleTime = S_AL_Now();
  } else {
    // The source may still hold a different sound. S_AL_UpdateLoop notices that by comparing its
    // sfx with loopSfx.
    curSource = &srcList[sent->srcIndex];
  }
  sent->srcAllocated = brtrue;
  sent->loopSfx = sfx;
  sent->loopAddedThisFrame = brtrue;
  sent->loopPriority = priority;
  // Must be set at once: S_AL_SrcUpdate would otherwise find a source that never started and kill
  // it as finished.
  curSource->isLooping = brtrue;
  curSource->entity = entityNum;

  ALuint alSource = curSource->alSource;
  if (S_AL_HearingThroughEntity(entityNum)) {
    curSource->local = brtrue;
    alSource3f(alSource, AL_POSITION, 0, 0, 0);
    alSource3f(alSource, AL_VELOCITY, 0, 0, 0);
    // loopSpeakerPos keeps its old value here, which does no harm as S_AL_ScaleGain ignores the
    // distance of local sources.
    return;
  }
  curSource->local = brfalse;
  vec3_t sorigin, svelocity;
  // Without an origin the loop sits at the entity's last reported position.
  VectorCopy(origin ? origin : sent->origin, sorigin);
  S_AL_SanitiseVector(sorigin);
  // Remembered for the distance fade, which is worked out later, in the update.
  VectorCopy(sorigin, curSource->loopSpeakerPos);
  alSourcefv(alSource, AL_POSITION, sorigin);
  if (velocity) {
    VectorCopy(velocity, svelocity);
    S_AL_SanitiseVector(svelocity);
  } else {
    VectorClear(svelocity);
  }
  alSourcefv(alSource, AL_VELOCITY, svelocity);
}

// Differs from the next function in priority alone. That decides what happens when the loop is not
// asked for again: this kind is killed, an ambient one pauses and keeps its source.
static void S_AL_AddLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx) {
  S_AL_SrcLoop(SRCPRI_ENTITY, sfx, origin, velocity, entityNum);
}

static void S_AL_AddRealLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx) {
  S_AL_SrcLoop(SRCPRI_AMBIENT, sfx, origin, velocity, entityNum);
}

// Stops nothing by itself and does not read killall. It takes back the requests, so loops not
// added again before the next S_AL_Update pause or end there.
static void S_AL_ClearLoopingSounds(brboolean killall) {
  for (int i = 0; i < srcCount; i++) {
    const src_t *s = &srcList[i];
    if (s->isLooping && s->entity >= 0 && s->entity < MAX_AL_ENTITIES) entityList[s->entity].loopAddedThisFrame = brfalse;
  }
}

static void S_AL_StopLoopingSound(int entityNum) {
  // A bad number is ignored here, unlike in S_AL_SrcLoop, where it is a drop error.
  if (entityNum < 0 || entityNum >= MAX_AL_ENTITIES) return;
  if (entityList[entityNum].srcAllocated) S_AL_SrcKill(entityList[entityNum].srcIndex);
}

// ---- listener and positions

static void S_AL_Respatialize(int entityNum, const vec3_t origin, vec3_t axis[3], int inwater) {
  vec3_t sorigin, forward, left, up;
  VectorCopy(origin, sorigin);
  VectorCopy(axis[0], forward);
  VectorCopy(axis[1], left);
  VectorCopy(axis[2], up);
  S_AL_SanitiseVector(sorigin);
  S_AL_SanitiseVector(forward);
  S_AL_SanitiseVector(left);
  S_AL_SanitiseVector(up);
  // Stored after the check, because a NaN here would spread into each distance measured from the
  // listener.
  VectorCopy(sorigin, lastListenerOrigin);
  // OpenAL expects the forward vector followed by the up vector in one array; left is not part of
  // it.
  float orientation[6] = {forward[0], forward[1], forward[2], up[0], up[1], up[2]};
  alListenerfv(AL_POSITION, sorigin);
  // The listener counts as standing still, so the Doppler shift comes from the velocities of the
  // sources alone.
  alListener3f(AL_VELOCITY, 0, 0, 0);
  alListenerfv(AL_ORIENTATION, orientation);
}

static void S_AL_UpdateEntityPosition(int entityNum, const vec3_t origin) {
  vec3_t sanOrigin;
  VectorCopy(origin, sanOrigin);
  S_AL_SanitiseVector(sanOrigin);
  if (entityNum < 0 || entityNum >= MAX_AL_ENTITIES)
    Com_Error(ERR_DROP, "S_UpdateEntityPosition: bad entitynum %i", entityNum);
  VectorCopy(sanOrigin, entityList[entityNum].origin);
}

// ---- the per-frame update

// A loop that is to play again starts where it would be had it never stopped.
static void S_AL_StartLoop(int i) {
  src_t *curSource = &srcList[i];
  alSfx_t *curSfx = &knownSfx[curSource->sfx];
  // 0 when unknown; the position is then not restored and the loop begins at its start.
  float length = S_AL_SfxSeconds(curSource->sfx);

  if (curSource->priority == SRCPRI_AMBIENT) {
    // Another loop of this sound is audible: its sample offset is copied so that both run in
    // phase.
    if (curSfx->loopActiveCnt && curSfx->masterLoopSrc >= 0) {
      ALint offset = 0;
      alGetError();
      alGetSourcei(srcList[curSfx->masterLoopSrc].alSource, AL_SAMPLE_OFFSET, &offset);
      ALenum error = alGetError();
      if (error == AL_NO_ERROR) alSourcei(curSource->alSource, AL_SAMPLE_OFFSET, offset);
      else if (error != AL_INVALID_ENUM)
        Com_Printf("^3WARNING: Cannot get sample offset from source %d: %s\n", i, S_AL_ErrorMsg(error));
    } else if (!curSfx->loopActiveCnt) {
      // The first loop to become audible has nobody to copy. It takes the stored position of the
      // old master, moved on by the time passed, and then leads itself.
      if (curSfx->loopCnt && curSfx->masterLoopSrc >= 0) {
        const src_t *master = &srcList[curSfx->masterLoopSrc];
        if (master->lastTimePos >= 0 && length > 0)
          alSourcef(curSource->alSource, AL_SEC_OFFSET, S_AL_ResumeOffset(master, length));
      }
      curSfx->masterLoopSrc = i;
    }
  } else if (curSource->priority == SRCPRI_ENTITY) {
    if (curSource->lastTimePos >= 0 && length > 0)
      alSourcef(curSource->alSource, AL_SEC_OFFSET, S_AL_ResumeOffset(curSource, length));
  }
  // Raised after the tests above, which ask about the other loops and must not count this one.
  curSfx->loopActiveCnt++;
  // S_AL_SrcSetup switched looping off, so it is switched on here, before playing.
  alSourcei(curSource->alSource, AL_LOOPING, AL_TRUE);
  curSource->isPlaying = brtrue;
  alSourcePlay(curSource->alSource);
}

static void S_AL_PauseLoop(src_t *curSource) {
  // First, while the source still plays and isPlaying is set, so that the position can be read and
  // the count lowered. The source stays active and looping, ready for S_AL_StartLoop.
  S_AL_NewLoopMaster(curSource, brfalse);
  alSourceStop(curSource->alSource);
  curSource->isPlaying = brfalse;
}

static void S_AL_UpdateLoop(int i) {
  src_t *curSource = &srcList[i];
  if (curSource->entity < 0 || curSource->entity >= MAX_AL_ENTITIES) {
    S_AL_SrcKill(i);
    return;
  }
  sentity_t *sent = &entityList[curSource->entity];

  if (!sent->loopAddedThisFrame) {
    // Ambient loops wait, ready to resume in phase; entity loops end.
    if (curSource->priority == SRCPRI_AMBIENT) {
      if (curSource->isPlaying) S_AL_PauseLoop(curSource);
    } else {
      S_AL_SrcKill(i);
    }
    return;
  }

  // The entity now wants another sound on the same source. The old sound gives up its loop while
  // curSource->sfx still names it; after that the source goes through the same setup as a new one.
  if (!sent->startLoopingSound && curSource->sfx != sent->loopSfx) {
    S_AL_NewLoopMaster(curSource, brtrue);
    curSource->isPlaying = brfalse;
    alSourceStop(curSource->alSource);
    alSourcei(curSource->alSource, AL_BUFFER, 0);
    sent->startLoopingSound = brtrue;
  }
  if (sent->startLoopingSound) {
    // The present local flag is passed in because S_AL_SrcSetup overwrites it. A missing buffer is
    // loaded inside this call.
    S_AL_SrcSetup(i, sent->loopSfx, sent->loopPriority, curSource->entity, -1, curSource->local);
    curSource->isLooping = brtrue;
    // Counted for the new sound; S_AL_NewLoopMaster takes it off again when the loop is killed or
    // changes its sound.
    knownSfx[curSource->sfx].loopCnt++;
    sent->startLoopingSound = brfalse;
  }

  alSfx_t *curSfx = &knownSfx[curSource->sfx];
  S_AL_ScaleGain(curSource, curSource->loopSpeakerPos);
  // A loop faded to nothing is paused and not killed, so it can resume at the right place when the
  // listener returns. If it never played and its sound has no master, it takes that role.
  if (curSource->scaleGain == 0) {
    if (curSource->isPlaying) S_AL_PauseLoop(curSource);
    else if (!curSfx->loopActiveCnt && curSfx->masterLoopSrc < 0) curSfx->masterLoopSrc = i;
    return;
  }
  if (!curSource->isPlaying) S_AL_StartLoop(i);

  // Repeated at each update, as the player's own entity can move into or out of the range where it
  // is heard at the listener.
  if (curSource->local) {
    alSourcei(curSource->alSource, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(curSource->alSource, AL_ROLLOFF_FACTOR, 0.0f);
  } else {
    alSourcei(curSource->alSource, AL_SOURCE_RELATIVE, AL_FALSE);
    alSourcef(curSource->alSource, AL_ROLLOFF_FACTOR, s_alRolloff->value);
  }
}

static void S_AL_SrcUpdate(void) {
  for (int i = 0; i < srcCount; i++) {
    src_t *curSource = &srcList[i];
    // Locked sources are left to whoever locked them.
    if (curSource->isLocked || !curSource->isActive) continue;

    // The new base gain reaches OpenAL through S_AL_ScaleGain. The modified flags stay set until
    // the end of S_AL_Update, so all sources in this loop see the change.
    if (s_alGain->modified || s_volume->modified) curSource->curGain = s_volume->value * s_alGain->value;
    if (s_alRolloff->modified && !curSource->local)
      alSourcef(curSource->alSource, AL_ROLLOFF_FACTOR, s_alRolloff->value);
    if (s_alMinDistance->modified) alSourcef(curSource->alSource, AL_REFERENCE_DISTANCE, s_alMinDistance->value);

    if (curSource->isLooping) {
      S_AL_UpdateLoop(i);
      continue;
    }
    // Streams are exempt: a stopped state does not mean here that their sound is over.
    if (!curSource->isStream) {
      // Preset to stopped, so a failed query frees the source and does not keep it for good.
      ALint state = AL_STOPPED;
      alGetSourcei(curSource->alSource, AL_SOURCE_STATE, &state);
      // A source that never started (music freed before it played) is as finished as a stopped one.
      if (state == AL_STOPPED || state == AL_INITIAL) {
        curSource->isPlaying = brfalse;
        S_AL_SrcKill(i);
        continue;
      }
    }
    if (curSource->isTracking && !curSource->local && curSource->entity >= 0 &&
        curSource->entity < MAX_AL_ENTITIES) {
      const float *origin = entityList[curSource->entity].origin;
      alSourcefv(curSource->alSource, AL_POSITION, origin);
      S_AL_ScaleGain(curSource, origin);
    }
  }
}

static void S_AL_Update(void) {
  S_AL_SrcUpdate();
  S_AL_StreamUpdate();

  // Either setting changes the factor sent to OpenAL, so a change of s_doppler is passed on as one
  // of the factor. With s_doppler at 0 the factor is 0, which turns the effect off.
  if (s_doppler->modified) s_alDopplerFactor->modified = brtrue;
  if (s_alDopplerFactor->modified) alDopplerFactor(s_doppler->integer ? s_alDopplerFactor->value : 0.0f);
  if (s_alDopplerSpeed->modified) alDopplerVelocity(s_alDopplerSpeed->value);
  // Cleared last, after the sources and streams have been updated; earlier, a change of volume
  // would be lost on them.
  for (cvar_t *c : {s_doppler, s_alDopplerFactor, s_alDopplerSpeed, s_alGain, s_volume, s_musicVolume,
                    s_alMinDistance, s_alRolloff})
    c->modified = brfalse;
}

// ---- stopping

static void S_AL_StopAllSounds(void) {
  // Goes over all slots, idle ones included, which S_AL_SrcKill allows. Locked ones pass through
  // untouched, so the music and the streams are ended separately below.
  for (int i = 0; i < srcCount; i++) S_AL_SrcKill(i);
  S_AL_StopBackgroundTrack();
  for (int i = 0; i < MAX_AL_STREAMS; i++) S_AL_StreamDie(i);
}

static void S_AL_Shutdown(void) {
  // The order matters: streams and music let go of their sources first, then the sources go, then
  // the buffers they held. All of that needs the context, which is released before it is
  // destroyed, and the device is closed after it.
  for (int i = 0; i < MAX_AL_STREAMS; i++) S_AL_StreamDie(i);
  S_AL_StopBackgroundTrack();
  S_AL_SrcShutdown();
  S_AL_BufferShutdown();
  alcMakeContextCurrent(nullptr);
  if (alContext) alcDestroyContext(alContext);
  if (alDevice) alcCloseDevice(alDevice);
  alContext = nullptr;
  alDevice = nullptr;
  S_AL_CaptureShutdown();
  S_AL_StreamReset();
}

// ---- queries

static void S_AL_MasterGain(float gain) { alListenerf(AL_GAIN, gain); }

// Plain system time in milliseconds, not tied to how much the device has played.
static int S_AL_GetCurrentSoundtime(void) { return Sys_Milliseconds(); }

// A failed OpenAL string query returns null, which must not reach a %s.
static const char *S_AL_Str(const char *s) { return s ? s : ""; }

static void S_AL_SoundInfo(void) {
  Com_Printf("OpenAL info:\n");
  Com_Printf("  Vendor:         %s\n", S_AL_Str(alGetString(AL_VENDOR)));
  Com_Printf("  Version:        %s\n", S_AL_Str(alGetString(AL_VERSION)));
  Com_Printf("  Renderer:       %s\n", S_AL_Str(alGetString(AL_RENDERER)));
  Com_Printf("  AL Extensions:  %s\n", S_AL_Str(alGetString(AL_EXTENSIONS)));
  Com_Printf("  ALC Extensions: %s\n", S_AL_Str(alcGetString(alDevice, ALC_EXTENSIONS)));
  if (enumeration_all_ext || enumeration_ext) {
    // The longer list is preferred when both extensions exist, as in S_AL_Init, so the name shown
    // matches the list below it.
    ALCenum which = enumeration_all_ext ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER;
    Com_Printf("  Device:         %s\n", S_AL_Str(alcGetString(alDevice, which)));
    Com_Printf("  Available Devices:\n%s", s_alAvailableDevices->string);
  }
  if (capture_ext) {
    const char *input = alCaptureDevice ? snd_alCapture.GetString(alCaptureDevice, ALC_CAPTURE_DEVICE_SPECIFIER) : "";
    Com_Printf("  Input Device:   %s\n", S_AL_Str(input));
    Com_Printf("  Available Input Devices:\n%s", s_alAvailableInputDevices->string);
  }
}

// ---- start

// Joins a list of names (each ended by a zero, the list by an empty name)
// into `out`, each name followed by "\n", cut to the buffer.
void S_AL_JoinDeviceList(const char *list, char *out, int outSize) {
  // One byte is held back throughout for the final zero, so outSize must be at least 1. The names
  // "A" and "BC" give "A\nBC\n"; a null or empty list gives an empty string.
  int used = 0;
  for (const char *name = list; name && *name; name += strlen(name) + 1) {
    for (const char *c = name; *c && used < outSize - 1; c++) out[used++] = *c;
    if (used < outSize - 1) out[used++] = '\n';
  }
  out[used] = '\0';
}

// S_AL_Init walks this table to fill the pointers above, which are null until then. A new setting
// needs its variable and a row here.
static const struct {
  cvar_t **var;
  const char *name;
  const char *value;
  int flags;
} alSettings[] = {
    {&s_alPrecache, "s_alPrecache", "1", CVF_ARCHIVED},
    {&s_alGain, "s_alGain", "1.0", CVF_ARCHIVED},
    {&s_alSources, "s_alSources", "96", CVF_ARCHIVED},
    {&s_alDopplerFactor, "s_alDopplerFactor", "1.0", CVF_ARCHIVED},
    {&s_alDopplerSpeed, "s_alDopplerSpeed", "2200", CVF_ARCHIVED},
    {&s_alMinDistance, "s_alMinDistance", "120", CVF_CHEAT_GUARDED},
    {&s_alMaxDistance, "s_alMaxDistance", "1024", CVF_CHEAT_GUARDED},
    {&s_alRolloff, "s_alRolloff", "2", CVF_CHEAT_GUARDED},
    {&s_alGraceDistance, "s_alGraceDistance", "512", CVF_CHEAT_GUARDED},
    {&s_alDriver, "s_alDriver", "libopenal.so.1", CVF_ARCHIVED | CVF_LATCHED},
    {&s_alInputDevice, "s_alInputDevice", "", CVF_ARCHIVED | CVF_LATCHED},
    {&s_alDevice, "s_alDevice", "", CVF_ARCHIVED | CVF_LATCHED},
    {&s_alAvailableDevices, "s_alAvailableDevices", "", CVF_READ_ONLY | CVF_KEEP_ON_RESTART},
    {&s_alCapture, "s_alCapture", "1", CVF_ARCHIVED | CVF_LATCHED},
    {&s_alAvailableInputDevices, "s_alAvailableInputDevices", "", CVF_READ_ONLY | CVF_KEEP_ON_RESTART},
};

// On failure nothing stays open and *si is untouched, so the caller can still turn to another back
// end. The interface is filled in at the very end, when everything it calls is ready.
brboolean S_AL_Init(soundInterface_t *si) {
  if (!si) return brfalse;
  S_AL_StreamReset();
  for (auto &s : alSettings) *s.var = Cvar_Get(s.name, s.value, s.flags);
  (void)s_alDriver;  // the library is linked: the name is kept for configurations only

  // Asked with a null device, because the list is needed before one is opened.
  enumeration_all_ext = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") ? brtrue : brfalse;
  enumeration_ext = alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") ? brtrue : brfalse;
  const char *devices = nullptr;
  if (enumeration_all_ext) devices = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
  else if (enumeration_ext) devices = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
  static char deviceList[AL_DEVICE_LIST_SIZE];
  S_AL_JoinDeviceList(devices, deviceList, sizeof(deviceList));
  Cvar_Set2("s_alAvailableDevices", deviceList, brtrue);

  const char *device = s_alDevice->string;
  // An empty setting becomes null, which OpenAL reads as its default device. The second attempt
  // below is made only for a named device, as the default has otherwise just failed.
  alDevice = snd_alOutput.OpenDevice(device[0] ? device : nullptr);
  if (!alDevice && device[0]) {
    Com_Printf(Trans_Gettext("Failed to open OpenAL device '%s', trying default.\n"), device);
    alDevice = snd_alOutput.OpenDevice(nullptr);
  }
  if (!alDevice) {
    Com_Printf("%s", Trans_Gettext("Failed to open OpenAL device.\n"));
    return brfalse;
  }
  alContext = snd_alOutput.CreateContext(alDevice);
  if (!alContext) {
    alcCloseDevice(alDevice);
    alDevice = nullptr;
    Com_Printf("%s", Trans_Gettext("Failed to create OpenAL context.\n"));
    return brfalse;
  }
  // The al calls that follow, from the first buffer on, act on the current context, so this must
  // come before them.
  alcMakeContextCurrent(alContext);

  memset(entityList, 0, sizeof(entityList));
  // 0 would name a real source.
  for (auto &e : entityList) e.srcIndex = -1;
  VectorClear(lastListenerOrigin);
  S_AL_BufferInit();
  S_AL_SrcInit();

  // With this model the gain is ref / (ref + rolloff * (distance - ref)). At the default reference
  // distance of 120 and rolloff of 2, a source 360 away gets 120 / (120 + 480) = 0.2.
  // S_AL_ScaleGain adds the fade to silence that the formula lacks.
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alDopplerFactor(s_alDopplerFactor->value);
  alDopplerVelocity(s_alDopplerSpeed->value);

  capture_ext = S_AL_CaptureExtension();
  S_AL_CaptureInit();

  si->Shutdown = S_AL_Shutdown;
  si->StartSound = S_AL_StartSound;
  si->StartSoundEx = nullptr;  // nothing asks for more than StartSound gives
  si->StartLocalSound = S_AL_StartLocalSound;
  si->StartBackgroundTrack = S_AL_StartBackgroundTrack;
  si->StopBackgroundTrack = S_AL_StopBackgroundTrack;
  si->RawSamples = S_AL_RawSamples;
  si->ClearLoopingSounds = S_AL_ClearLoopingSounds;
  si->AddLoopingSound = S_AL_AddLoopingSound;
  si->AddRealLoopingSound = S_AL_AddRealLoopingSound;
  si->StopLoopingSound = S_AL_StopLoopingSound;
  si->Respatialize = S_AL_Respatialize;
  si->UpdateEntityPosition = S_AL_UpdateEntityPosition;
  si->Update = S_AL_Update;
  si->DisableSounds = S_AL_StopAllSounds;  // OpenAL has no muted state
  si->BeginRegistration = S_AL_BeginRegistration;
  si->RegisterSound = S_AL_RegisterSound;
  si->ClearSoundBuffer = S_AL_ClearSoundBuffer;
  si->StartCapture = S_AL_StartCapture;
  si->AvailableCaptureSamples = S_AL_AvailableCaptureSamples;
  si->Capture = S_AL_Capture;
  si->StopCapture = S_AL_StopCapture;
  si->MasterGain = S_AL_MasterGain;
  si->SoundDuration = S_AL_SoundDuration;
  si->GetVoiceAmplitude = S_Base_GetVoiceAmplitude;
  si->GetSoundLength = S_AL_GetSoundLength;
  si->GetCurrentSoundTime = S_AL_GetCurrentSoundtime;
  si->SoundList_f = S_AL_SoundList;
  si->SoundInfo_f = S_AL_SoundInfo;
  si->StopAllSounds = S_AL_StopAllSounds;
  return brtrue;
}
