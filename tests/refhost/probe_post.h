// probe_post.h: the probe of the post-processing passes that the test
// build of the renderer library exports as R_ProbePost: the six passes, and
// a log of the draws they make (the program bound, the textures on units
// 0-2, the frame buffer drawn into, the tone-mapping macros, the viewport). Use with the
// stage-renderer probe (programs, images, view) and the recording GL.
// Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

#define PROBE_POST_NAME 48

typedef struct {
  char program[PROBE_POST_NAME];  // "toneMapping", "blurX", ...; "?" for another
  unsigned textures[3];           // the texture names bound on units 0, 1 and 2
  char target[PROBE_POST_NAME];   // the bound frame buffer's name, or "window"
  brboolean brightPass;           // toneMapping's BRIGHTPASS_FILTER is on
  int viewportWidth, viewportHeight;
} postDraw_t;

typedef struct {
  void (*globalFog)(void);
  void (*adaptation)(void);
  void (*bloom)(void);
  void (*hdrResult)(void);
  void (*deferredResult)(void);
  void (*camera)(void);
  // drops the draw log and starts recording every draw into it; gives the
  // batch an index buffer of its own when it has none (the screen quad)
  void (*startLog)(void);
  int (*numDraws)(void);
  const postDraw_t *(*draw)(int i);
} postProbe_t;

typedef const postProbe_t *(*R_ProbePost_t)(void);
