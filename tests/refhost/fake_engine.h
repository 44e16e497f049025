// fake_engine.h: a stand-in for the engine's side of the renderer binding,
// for the renderer host program and the renderer benchmark: it loads the
// renderer library with dlopen, fills refimport_t with fakes (printing,
// errors with a recovery point, tracked hunk and zone memory, settings with
// latching, a command table, files under a temporary home directory,
// controllable cinematics and video capture) and counts what the library
// asks of it. Single-threaded; one instance per process.
#pragma once

#include <setjmp.h>

#include "rendererGL/tr_public.h"

// The probe table a test build of the library exports as R_Probe (see
// probe.cpp); the shipped library has none.
typedef struct {
  int *numEntities, *numLights, *numPolys, *numPolyVerts, *numPolybuffers;
  int *polyCapacity, *polyVertCapacity;
  int *commandsUsed;  // bytes queued in the current frame's list
  int (*numDrawSurfs)(void);
  const float *sinTable, *squareTable, *triangleTable, *sawToothTable, *inverseSawToothTable;
  const float *clipRegion;
  int (*contextVersion)(void);
  glDriverType_t (*driverClass)(const char *vendor, const char *renderer);
  glHardwareType_t (*hardwareClass)(const char *renderer);
  int (*skinningBones)(int maxVertexUniforms);
  void (*buildGammaRamp)(const byte table[256], unsigned short ramp[256]);
  brboolean (*modeInfo)(int *width, int *height, float *aspect, int mode);
  void (*assertCvarRange)(cvar_t *cv, float minVal, float maxVal, brboolean integral);
  // the last stretched-picture record queued in the current list: x, y, w,
  // h, s1, t1, s2, t2; false when there is none
  brboolean (*lastPic)(float out[8]);
} refProbe_t;

typedef const refProbe_t *(*R_Probe_t)(void);

// ---- counters the fakes keep
typedef struct {
  int safeInit, inInit, inShutdown, inRestart;
  int inInitWithoutWindow;  // IN_Init before a window existed
  int videoFrames, lastVideoFrameSize;
  int zoneBlocks, hunkBlocks, tempBlocks;
  int tempOrderFaults;
  int execCalls;
  char lastExec[256];
} fakeCounts_t;

extern fakeCounts_t fake;
extern jmp_buf fakeDropJump;  // where ERR_DROP and the other non-fatal kinds return
extern brboolean fakeVideoRecording;
extern unsigned char *fakeLastVideoFrame;  // copy of the last frame handed over

// Fills imports; home is the directory the file services work under.
void Fake_InitImports(refimport_t *imports, const char *home);
// Loads the library and binds GetRefAPI; null with a message on failure.
void *Fake_LoadLibrary(const char *path, GetRefAPI_t *getRefAPI);

// Settings: a user's "set" (latched variables wait), and a look-up.
void Fake_CvarUserSet(const char *name, const char *value);
cvar_t *Fake_CvarFind(const char *name);
// Runs a registered console command line; false when none has that name.
brboolean Fake_ExecuteCommand(const char *line);
brboolean Fake_CommandExists(const char *name);
// Frees all hunk blocks (a map change).
void Fake_HunkClear(void);
void Fake_PumpEvents(void);
