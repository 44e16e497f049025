// probe_world.cpp: the test build's world loader probe (see
// probe_world.h). Never part of the shipped library.
#define BR_GL_NO_REDIRECT  // sets table entries
#include "probe_world.h"

static int NumVBOs(void) { return tr.vbos.currentElements; }
// The bounds check runs before the list is touched: with 3 buffers, indexes 0 to 2 give an
// element, while -1 and 3 give null.
static VBO_t *VBOAt(int i) { return i >= 0 && i < tr.vbos.currentElements ? (VBO_t *)Com_GrowListElement(&tr.vbos, i) : nullptr; }
static int NumIBOs(void) { return tr.ibos.currentElements; }
static IBO_t *IBOAt(int i) { return i >= 0 && i < tr.ibos.currentElements ? (IBO_t *)Com_GrowListElement(&tr.ibos, i) : nullptr; }

static int queriesGenerated, queriesDeleted;

static void GLAPIENTRY FakeGenQueries(GLsizei n, GLuint *ids) {
  // Pre-increment makes the first name 1, as GL reserves 0 for no query. After a reset, asking for
  // 3 gives 1, 2, 3 and the next call starts at 4.
  for (GLsizei i = 0; i < n; i++) ids[i] = (GLuint)++queriesGenerated;
}

// Adds up the names passed without looking at them, so a name deleted twice counts twice.
static void GLAPIENTRY FakeDeleteQueries(GLsizei n, const GLuint *ids) { queriesDeleted += n; }

static void FakeQueries(void) {
  queriesGenerated = queriesDeleted = 0;
  rgl.glGenQueries = FakeGenQueries;
  rgl.glDeleteQueries = FakeDeleteQueries;
}

static void EmptyVBOLists(void) {
  R_ShutdownVBOs();
  R_InitVBOs();
}

static void ForgetWorld(void) {
  // Resets only these three fields of tr; s_worldData and the buffer lists keep their contents.
  tr.worldMapLoaded = brfalse;
  tr.world = nullptr;
  tr.numModels = 0;
}

extern "C" __attribute__((visibility("default"))) const worldProbe_t *R_ProbeWorld(void) {
  static worldProbe_t p;
  p.tr = &tr;
  p.glConfig = &glConfig;
  p.world = &s_worldData;
  p.loadWorld = RE_LoadWorldMap;
  p.setWorldVisData = RE_SetWorldVisData;
  p.getEntityToken = R_GetEntityToken;
  p.numVBOs = NumVBOs;
  p.vbo = VBOAt;
  p.numIBOs = NumIBOs;
  p.ibo = IBOAt;
  p.initVBOs = EmptyVBOLists;
  p.fakeQueries = FakeQueries;
  // Passed by address, so a caller reads the current count without probing again.
  p.queriesGenerated = &queriesGenerated;
  p.queriesDeleted = &queriesDeleted;
  p.deleteNodeQueries = R_WorldDeleteNodeQueries;
  p.forgetWorld = ForgetWorld;
  return &p;
}
