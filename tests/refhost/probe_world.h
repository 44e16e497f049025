// probe_world.h: the world loader's probe that the test build of the
// renderer library exports as R_ProbeWorld: the world being loaded, the
// loader's entry points, the buffer lists and a fake occlusion-query
// generator for GL without a context, so that unit tests, the fuzz target
// and the benchmark can load maps without a window. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  trGlobals_t *tr;
  glconfig_t *glConfig;  // the forced capabilities (driver class)
  world_t *world;  // s_worldData
  void (*loadWorld)(const char *name);
  void (*setWorldVisData)(const byte *vis);
  brboolean (*getEntityToken)(char *buffer, int size);
  // the buffer lists (tr.vbos, tr.ibos), in the order they were made
  int (*numVBOs)(void);
  VBO_t *(*vbo)(int i);
  int (*numIBOs)(void);
  IBO_t *(*ibo)(int i);
  void (*initVBOs)(void);     // the lists as a renderer start leaves them
  // points GL's query generator at a counter (object numbers from 1 on),
  // and its query deleter at a second one
  void (*fakeQueries)(void);
  int *queriesGenerated, *queriesDeleted;
  void (*deleteNodeQueries)(void);  // what the renderer's shutdown calls
  // forget the loaded world, as a renderer start does (tr.worldMapLoaded off)
  void (*forgetWorld)(void);
} worldProbe_t;

typedef const worldProbe_t *(*R_ProbeWorld_t)(void);
