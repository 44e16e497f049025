// sndhost.cpp: runs the sound system on the real SDL audio device without
// the client, for end-to-end checks through SDL's disk driver.
//   sndhost <base folder> <milliseconds> <mode> [name=value ...]
// Modes: "loop" plays sound/dc.wav as an ambient loop at the listener,
// "music" streams music/dc.wav, "tone" is the test tone, "silent" plays
// nothing. Capture runs all the while. Prints the sound system's lines, the
// captured samples waiting ("sndhost: capture samples %d") and
// "sndhost: done" at the end. The back end follows s_usemodule.
// Host code; never part of the engine.
#include "client/snd_openal.h"
#include "sys/con_local.h"

#include <unistd.h>

#define HOST_FRAME_MSEC 10

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: sndhost <base folder> <milliseconds> loop|music|tone|silent [name=value ...]\n");
    return 2;
  }
  CON_SetOutput(STDOUT_FILENO);  // the engine's lines are what the checks read
  Com_InitSmallZoneMemory();
  const int zoneSize = MIN_ZONE_MEGS * 1024 * 1024;
  mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
  if (!mainzone) return 1;
  Z_ClearZone(mainzone, zoneSize);
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
  Cvar_Set("fs_basepath", argv[1]);
  Cvar_Set("fs_homepath", argv[1]);
  Cvar_Set("fs_libpath", "");
  for (int i = 4; i < argc; i++) {
    char name[256];
    const char *eq = strchr(argv[i], '=');
    if (!eq || eq - argv[i] >= (int)sizeof(name)) continue;
    Br_strncpyz(name, argv[i], (int)(eq - argv[i]) + 1);
    Cvar_Set2(name, eq + 1, brtrue);
  }
  FS_InitFilesystem();
  // Without the core's event loop the platform clock is the mixer's clock.
  snd_device.Milliseconds = Sys_Milliseconds;
  snd_alOutput.Milliseconds = Sys_Milliseconds;

  S_Init();
  for (int i = 4; i < argc; i++) Cmd_ExecuteString(va("set %s", argv[i]));
  S_BeginRegistration();
  const char *mode = argv[3];
  vec3_t origin = {0, 0, 0};
  vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  sfxHandle_t h = 0;
  if (!strcmp(mode, "loop")) h = S_RegisterSound("sound/dc.wav", brfalse);
  if (!strcmp(mode, "music")) S_StartBackgroundTrack("music/dc.wav", nullptr);
  if (!strcmp(mode, "tone")) Cvar_Set2("s_testsound", "1", brtrue);
  Cmd_ExecuteString("s_info");
  S_StartCapture();

  int end = Sys_Milliseconds() + atoi(argv[2]);
  while (Sys_Milliseconds() < end) {
    if (h) S_AddRealLoopingSound(1, origin, origin, h);
    S_Respatialize(0, origin, axis, 0);
    S_Update();
    usleep(HOST_FRAME_MSEC * 1000);
  }
  printf("sndhost: capture samples %d\n", S_AvailableCaptureSamples());
  S_StopCapture();
  S_Shutdown();
  printf("sndhost: done\n");
  return 0;
}
