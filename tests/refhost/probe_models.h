// probe_models.h: the model probe that the test build of the renderer
// library exports as R_ProbeModels: the model registry, its queries and
// the "modellist" command, so that unit tests, the fuzz target and the
// benchmark can register models without a window. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  trGlobals_t *tr;
  // Empties the registry (slot 0 the default); "modellist" is registered with the library.
  void (*init)(void);
  model_t *(*allocModel)(void);
  model_t *(*byHandle)(brhandle_t h);
  brhandle_t (*registerModel)(const char *name);
  void (*bounds)(brhandle_t h, vec3_t mins, vec3_t maxs);
  int (*boneIndex)(brhandle_t h, const char *name);
  int (*lerpTag)(orientation_t *tag, const refEntity_t *refent, const char *tagName, int startIndex);
  int (*lerpTagFrames)(orientation_t *tag, brhandle_t h, int startFrame, int endFrame, float frac,
                       const char *tagName);
  // the mesh adders, on tr.currentModel
  int (*computeLOD)(trRefEntity_t *ent);
  void (*addMeshSurfaces)(trRefEntity_t *ent);
  void (*addMeshInteractions)(trRefEntity_t *ent, trRefLight_t *light);
} modelProbe_t;

typedef const modelProbe_t *(*R_ProbeModels_t)(void);
