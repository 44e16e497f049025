// probe_backend.h: the back-end probe that the test build of the renderer
// library exports as R_ProbeBackend: the command executor, the surface
// walk, the back end's state, and what the batch and the surface table
// received: init puts a recorder into every slot of the surface table
// (the surface probe's init puts the tessellators back). Use with the
// image bench and the recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  // a frame record, the world entity, empty back-end and batch state, the
  // recorder in every slot of the surface table, its records dropped
  void (*init)(void);
  trGlobals_t *tr;
  backEndState_t *backEnd;
  glstate_t *glState;
  glconfig_t *glConfig;
  glconfig2_t *glConfig2;
  int (*execute)(const void *data);
  void (*renderDrawSurfaces)(bool opaque, bool depthFill, renderDrawSurfaces_e filter);
  void (*setSortedShader)(uint32_t index, shader_t *shader);
  void (*genericIterator)(void);
  void (*gbufferIterator)(void);
  // every later glReadPixels fills its area with this byte
  void (*fillReadPixels)(unsigned char value);
  // what the batch and the surface table were given since init
  int (*numBatches)(void);
  brboolean (*batch)(int i, void (**iterator)(void), shader_t **shader, brboolean *skipTangentSpaces,
                     int *lightmapNum, int *fogNum);
  int (*numAdded)(void);
  brboolean (*added)(int i, const void **surface, int *batch, trRefEntity_t **entity);
  // the instant quads drawn since init, read from the GL log: they need the
  // recording GL with markers and r_logFile set
  int (*numQuads)(void);
  brboolean (*quad)(int i, vec4_t verts[4], int *texture);
  // appends to the list of every image (the image overview draws it)
  void (*listImage)(image_t *image);
} backendProbe_t;

typedef const backendProbe_t *(*R_ProbeBackend_t)(void);
