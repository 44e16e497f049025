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
#include "probe_gl.h"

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
  // the image test bench (see probe_images.cpp)
  const struct imageProbe_s *images;
  // the recording GL (see probe_gl.h)
  const struct glProbe_s *gl;
  // the GLSL program core (see probe_glsl.cpp)
  const struct glslProbe_s *glsl;
} refProbe_t;

// ---- the image test bench: forced capabilities, a GL that records
// instead of drawing, and the image code's entry points
typedef struct {
  char call[16];  // "TexImage2D", "TexSubImage2D", "TexImage3D", "Compressed", "TexParameter", "PixelStore",
                  // "GenerateMipmap", "BindTexture", "DeleteTextures"
  unsigned target;
  int level;
  unsigned internalFormat;
  int width, height, depth;
  unsigned format, type;
  unsigned pname;
  float value;
  int dataBytes;        // bytes copied into data (RGBA bytes, or a compressed level)
  unsigned char *data;  // owned by the record
} probeGLCall_t;

typedef struct {
  const char *name;
  unsigned type, texnum;
  int width, height, uploadWidth, uploadHeight;
  unsigned internalFormat, bits;
  int filterType, wrapType;
  int index;  // in the list of every image
} probeImage_t;

typedef struct imageProbe_s {
  // Replaces GL by the recorder, forces the capabilities, registers the
  // settings and opens an empty image cache (no built-in images).
  void (*bench)(const glconfig_t *config, const glconfig2_t *config2);
  void (*forceCaps)(const glconfig_t *config, const glconfig2_t *config2);  // only the records
  void (*initImages)(void);  // the renderer start's images (needs the start-up files)
  void (*shutdownImages)(void);
  int (*glCalls)(void);
  const probeGLCall_t *(*glCall)(int i);
  void (*clearGLCalls)(void);
  // the cache
  brboolean (*find)(const char *name, int bits, int filter, int wrap, const char *material, probeImage_t *out);
  brboolean (*findCube)(const char *name, int bits, int filter, int wrap, const char *material, probeImage_t *out);
  brboolean (*byName)(const char *name, probeImage_t *out);  // the built-in pointers of tr by image name
  long (*hash)(const char *name);
  int (*textureId)(const char *name);
  int (*usedTexels)(void);
  void (*textureMode)(const char *mode);
  const int *filterMin, *filterMax;
  // pixels: zone blocks the caller gives back with freePixels
  void (*loadProgram)(const char *program, int *bits, unsigned char **pic, int *width, int *height,
                      const char *material);
  void (*loadFile)(int loader, const char *name, unsigned char **pic, int *width, int *height,
                   unsigned char alphaByte);  // 0 TGA, 1 JPEG, 2 PNG
  void (*freePixels)(void *pic);
  brboolean (*loadDDS)(const char *name, int filter, probeImage_t *out);
  void (*decodeS3TC)(unsigned char out[4][4][4], int bx, int by, int format, int iw, int ih, const void *data);
  void (*loadRGBE)(const char *name, float **pic, int *width, int *height);  // free() the pixels
  void (*loadRGBEHalfs)(const char *name, unsigned short **pic, int *width, int *height);
  // pure rules
  void (*resample)(unsigned *in, int inw, int inh, unsigned *out, int outw, int outh, brboolean normalMap);
  void (*uploadSize)(int width, int height, int bits, brboolean cube, int *outw, int *outh);
  unsigned (*internalFormat)(const unsigned char *data, int width, int height, int bits);
  void (*mip)(int kind, unsigned char *data, int width, int height);  // 0 4x4, 1 box, 2 normal map
  void (*lightScale)(unsigned *in, int width, int height, brboolean onlyGamma);
  void (*colorMappings)(void);
  const unsigned char *gammaTable, *intensityTable;
  const float *identityLight;
  const int *overbrightBits, *mapOverBrightBits;
  void (*colorShift)(const unsigned char in[4], unsigned char out[4]);
  float (*fogFactor)(float s, float t);
  void (*flip)(unsigned char *in, int width, int height);
  void (*flop)(unsigned char *in, int width, int height);
  void (*rotate)(unsigned char *in, int width, int height, int degrees);
  void (*subImageCpy)(unsigned char *dest, size_t destx, size_t desty, size_t destw, size_t desth, unsigned char *src,
                      size_t srcw, size_t srch, size_t bytes, brboolean in);
  void (*savePNG)(const char *name, const unsigned char *pic, int width, int height, int numBytes, brboolean flip);
  int (*saveJPGToBuffer)(unsigned char *buffer, size_t size, int quality, int width, int height,
                         unsigned char *pixels);
  // the back end's recording buffers: the recorded size, or a drop error
  int (*createVBO)(const char *name, int size);
  int (*createIBO)(const char *name, int size);
  // the GL context's read-back (layer 3: a real context)
  brboolean (*readTexel)(const char *name, int face, int level, int x, int y, unsigned char out[4]);
} imageProbe_t;

// ---- the GLSL program core: the pure rules on bare programs (no GL), and
// drawing and binding with the built programs (a real context)
typedef struct glslProbe_s {
  void (*header)(char *out, int size);
  void (*progressBar)(unsigned numPermutations);  // prints the header and the whole bar
  // a bare program with the macros of these types (EGLCompileMacro values)
  int (*countBuilt)(const int *types, int n);     // permutations the rules allow
  brboolean (*macroString)(const int *types, int n, int permutation, char *out, int size);
  int (*selectIndex)(const int *types, int n, int activeMacros);
  unsigned (*requiredAttribs)(const int *types, int n, int activeMacros, unsigned fixedAttribs);
  void (*registerMacros)(int n);                  // n alpha-testing macros on one bare program
  // the built programs (layer 3)
  int *numCompiled, *numLoaded;                   // permutations compiled from source, taken from the cache
  brboolean (*drawQuad)(const float color[4], unsigned char out[4]);  // generic slot 0, read at the centre
  void (*bind)(const char *program, int activeMacros);
  int (*builtSlots)(const char *program);         // -1 when the program does not exist
  int (*buildProgram)(const char *program);       // builds one more and deletes it: its built slots
  // builds one more (forward and deferred alike) and prints one line per
  // built slot: its number, cache name, macro string and sampler units
  // as the GL reports them; -1 for an unknown program
  int (*describeProgram)(const char *program);
  // draws a named picture case (see probe_glsl.cpp) over the window with
  // solid textures and reads the pixel at (x, y)
  brboolean (*picture)(const char *name, int x, int y, unsigned char out[4]);
  // the benchmark: the program's permutation 0 over the whole window,
  // `quads` times, finished
  brboolean (*fullQuads)(const char *program, int quads);
} glslProbe_t;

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
// The clock the library reads (ri.Milliseconds): the time since start, or
// this value while fakeClockFixed is set, so animated 2D stays still.
extern brboolean fakeClockFixed;
extern int fakeClockMsec;
// Run for the command "updatescreen" when set: the host draws one frame as
// the client would (the cube-map builder's progress bar asks for them).
extern void (*fakeUpdateScreen)(void);

// Fills imports; home is the directory the file services work under.
void Fake_InitImports(refimport_t *imports, const char *home);
// Loads the library and binds GetRefAPI; null with a message on failure.
void *Fake_LoadLibrary(const char *path, GetRefAPI_t *getRefAPI);

// Settings: a user's "set" (latched variables wait), and a look-up.
void Fake_CvarUserSet(const char *name, const char *value);
// Forgets every setting: for test fixtures that load the library afresh per case.
void Fake_CvarResetAll(void);
cvar_t *Fake_CvarFind(const char *name);
// Runs a registered console command line; false when none has that name.
brboolean Fake_ExecuteCommand(const char *line);
brboolean Fake_CommandExists(const char *name);
// The names the library asked to read, one a line, since the last clear.
const char *Fake_ReadLog(void);
void Fake_ClearReadLog(void);
// Frees all hunk blocks (a map change).
void Fake_HunkClear(void);
// Frees every temporary block, as the engine's recovery from a drop error does.
void Fake_TempClear(void);
void Fake_PumpEvents(void);
