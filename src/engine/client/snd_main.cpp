// snd_main.cpp: the sound system's front end: starts the chosen back end
// (OpenAL first, the built-in mixer when that fails), owns the interface
// table `si` every sound call goes through, the sound settings and the
// commands "play", "music", "s_list", "s_info" and "s_stop".
// Owns si and the settings. An empty slot makes its call a no-op that
// answers 0, so nothing here fails. Main thread only.
#include "snd_local.h"

// ---- limits

#define MAX_PLAY_NAME 256  // a "play" argument, terminator included

// ---- state

soundInterface_t si;

// Null until S_Init gets past its s_initsound test, so code that reads these settings must run
// after that point. The back ends reach them through the externs in snd_local.h.
cvar_t *s_volume;
cvar_t *s_musicVolume;
cvar_t *s_doppler;
cvar_t *s_mixahead;
cvar_t *s_mixPreStep;
cvar_t *s_show;
cvar_t *s_testsound;
static cvar_t *s_initsound;
static cvar_t *s_separation;
static cvar_t *s_khz;
static cvar_t *s_usemodule;

// The OpenAL back end (snd_openal*.cpp): fills the table and answers true,
// or leaves it alone and answers false.
brboolean S_AL_Init(soundInterface_t *si);

// ---- forwarding

void S_StartSound(const vec3_t origin, int entnum, int entchannel, sfxHandle_t sfx) {
  // The slot is tested on every call because si starts zeroed and S_Shutdown zeroes it again.
  // Calls made before start, after stop or with sound disabled therefore fall through.
  if (si.StartSound) si.StartSound(origin, entnum, entchannel, sfx);
}

void S_StartSoundEx(const vec3_t origin, int entnum, int entchannel, sfxHandle_t sfx) {
  if (si.StartSoundEx) si.StartSoundEx(origin, entnum, entchannel, sfx);
}

void S_StartLocalSound(sfxHandle_t sfx, int channelNum) {
  if (si.StartLocalSound) si.StartLocalSound(sfx, channelNum);
}

void S_StartBackgroundTrack(const char *intro, const char *loop) {
  if (si.StartBackgroundTrack) si.StartBackgroundTrack(intro, loop);
}

void S_StopBackgroundTrack(void) {
  if (si.StopBackgroundTrack) si.StopBackgroundTrack();
}

void S_RawSamples(int stream, int samples, int rate, int width, int channels, const byte *data, float volume,
                  int entityNum) {
  if (si.RawSamples) si.RawSamples(stream, samples, rate, width, channels, data, volume, entityNum);
}

void S_ClearLoopingSounds(brboolean killall) {
  if (si.ClearLoopingSounds) si.ClearLoopingSounds(killall);
}

// entityNum is passed on unchecked, here and in the other forwarders, so keeping it in range is up
// to the back end or the caller.
void S_AddLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx) {
  if (si.AddLoopingSound) si.AddLoopingSound(entityNum, origin, velocity, sfx);
}

void S_AddRealLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx) {
  if (si.AddRealLoopingSound) si.AddRealLoopingSound(entityNum, origin, velocity, sfx);
}

void S_StopLoopingSound(int entityNum) {
  if (si.StopLoopingSound) si.StopLoopingSound(entityNum);
}

void S_Respatialize(int entityNum, const vec3_t origin, vec3_t axis[3], int inwater) {
  if (si.Respatialize) si.Respatialize(entityNum, origin, axis, inwater);
}

void S_UpdateEntityPosition(int entityNum, const vec3_t origin) {
  if (si.UpdateEntityPosition) si.UpdateEntityPosition(entityNum, origin);
}

void S_Update(void) {
  if (si.Update) si.Update();
}

void S_DisableSounds(void) {
  if (si.DisableSounds) si.DisableSounds();
}

void S_BeginRegistration(void) {
  if (si.BeginRegistration) si.BeginRegistration();
}

// The 0 answered without a back end is also what S_Play_f takes as "nothing to play", so callers
// can test the handle the same way in both cases.
sfxHandle_t S_RegisterSound(const char *name, brboolean compressed) {
  return si.RegisterSound ? si.RegisterSound(name, compressed) : 0;
}

void S_ClearSoundBuffer(void) {
  if (si.ClearSoundBuffer) si.ClearSoundBuffer();
}

void S_StartCapture(void) {
  if (si.StartCapture) si.StartCapture();
}

int S_AvailableCaptureSamples(void) { return si.AvailableCaptureSamples ? si.AvailableCaptureSamples() : 0; }

// With an empty slot, data is left untouched. S_AvailableCaptureSamples answers 0 in that state,
// so a caller that asks for no more than it reports never reads an unfilled buffer.
void S_Capture(int samples, byte *data) {
  if (si.Capture) si.Capture(samples, data);
}

void S_StopCapture(void) {
  if (si.StopCapture) si.StopCapture();
}

void S_MasterGain(float gain) {
  if (si.MasterGain) si.MasterGain(gain);
}

// A 0 here can mean that no back end is running, not just that the sound has no length.
int S_SoundDuration(sfxHandle_t handle) { return si.SoundDuration ? si.SoundDuration(handle) : 0; }

int S_GetVoiceAmplitude(int entityNum) { return si.GetVoiceAmplitude ? si.GetVoiceAmplitude(entityNum) : 0; }

int S_GetSoundLength(sfxHandle_t sfxHandle) { return si.GetSoundLength ? si.GetSoundLength(sfxHandle) : 0; }

int S_GetCurrentSoundTime(void) { return si.GetCurrentSoundTime ? si.GetCurrentSoundTime() : 0; }

void S_SoundList_f(void) {
  if (si.SoundList_f) si.SoundList_f();
}

void S_SoundInfo_f(void) {
  if (si.SoundInfo_f) si.SoundInfo_f();
}

void S_StopAllSounds(void) {
  if (si.StopAllSounds) si.StopAllSounds();
}

// ---- commands

static void S_Play_f(void) {
  // Starts at 1 because argument 0 is the command itself. Each further argument is a sound of its
  // own: "play hit door.ogg" registers "hit.wav", then "door.ogg".
  for (int i = 1; i < Cmd_Argc(); i++) {
    const char *arg = Cmd_Argv(i);
    char name[MAX_PLAY_NAME];
    if (strchr(arg, '.')) Br_strncpyz(name, arg, sizeof(name));
    else Com_sprintf(name, sizeof(name), "%s.wav", arg);
    if (!si.RegisterSound) continue;
    sfxHandle_t h = si.RegisterSound(name, brfalse);
    // Handle 0 is skipped, and the loop goes on with the next name.
    if (h && si.StartLocalSound) si.StartLocalSound(h, CHAN_LOCAL_SOUND);
  }
}

static void S_Music_f(void) {
  int c = Cmd_Argc();
  // The count includes the command name, so 2 means an intro alone, passed with a null loop for
  // the back end to interpret, and 3 means an intro and a loop.
  if (c == 2) {
    S_StartBackgroundTrack(Cmd_Argv(1), nullptr);
  } else if (c == 3) {
    if (si.StartBackgroundTrack) si.StartBackgroundTrack(Cmd_Argv(1), Cmd_Argv(2));
  } else {
    Com_Printf("%s", Trans_Gettext("music <musicfile> [loopfile]\n"));
  }
}

// S_Init and S_Shutdown both walk this table, so a command added here is registered and removed
// without further changes. The entries point at functions in this file, not at back-end slots, so
// they suit whichever back end fills si.
static const struct {
  const char *name;
  xcommand_t function;
} soundCommands[] = {
    {"play", S_Play_f},          {"music", S_Music_f},           {"s_list", S_SoundList_f},
    {"s_info", S_SoundInfo_f},   {"s_stop", S_StopAllSounds},
};

// ---- start and stop

void S_Init(void) {
  Com_Printf("%s", Trans_Gettext("------ Initializing Sound -----\n"));

  s_initsound = Cvar_Get("s_initsound", "1", 0);
  // Leaving here keeps si empty and registers no commands, so later sound calls do nothing.
  if (!s_initsound->integer) {
    Com_Printf("%s", Trans_Gettext("Sound Disabled\n"));
    return;
  }

  codec_init();

  // Fetched before a back end is started, so that its start-up code finds these pointers set.
  s_volume = Cvar_Get("s_volume", "0.8", CVF_ARCHIVED);
  s_musicVolume = Cvar_Get("s_musicvolume", "0.25", CVF_ARCHIVED);
  s_separation = Cvar_Get("s_separation", "0.5", CVF_ARCHIVED);
  s_doppler = Cvar_Get("s_doppler", "1", CVF_ARCHIVED);
  s_khz = Cvar_Get("s_khz", "22", CVF_ARCHIVED);
  s_mixahead = Cvar_Get("s_mixahead", "0.2", CVF_ARCHIVED);
  s_mixPreStep = Cvar_Get("s_mixPreStep", "0.05", CVF_ARCHIVED);
  s_show = Cvar_Get("s_show", "0", CVF_CHEAT_GUARDED);
  s_testsound = Cvar_Get("s_testsound", "0", CVF_CHEAT_GUARDED);
  s_usemodule = Cvar_Get("s_usemodule", "1", CVF_ARCHIVED);
  (void)s_separation;
  (void)s_khz;

  // S_AL_Init is tried only when s_usemodule is nonzero. When it answers false it has left si
  // alone, so the built-in mixer fills an untouched table.
  if (s_usemodule->integer && S_AL_Init(&si)) {
    Com_Printf("%s", Trans_Gettext("Using OpenAL sound backend\n"));
  } else {
    Com_Printf("%s", Trans_Gettext("Using builtin sound backend\n"));
    S_Base_Init(&si);
  }

  for (auto &c : soundCommands) Cmd_AddCommand(c.name, c.function);
  Com_Printf("%s", Trans_Gettext("------------------------------------\n"));
}

void S_Shutdown(void) {
  // Must come before the memset, which erases the pointer being called.
  if (si.Shutdown) si.Shutdown();
  memset(&si, 0, sizeof(si));
  for (auto &c : soundCommands) Cmd_RemoveCommand(c.name);
  // Runs after the back end has stopped, so the codecs are still there while it shuts down.
  codec_shutdown();
}

// ---- helpers

char *findExtension(const char *fni) {
  // The result points into the caller's own string, at the last dot and including it: "a.b.wav"
  // gives ".wav". It is null when there is no dot. The cast drops const, so writing through the
  // result changes the argument.
  if (!fni) return nullptr;
  return (char *)strrchr(fni, '.');
}
