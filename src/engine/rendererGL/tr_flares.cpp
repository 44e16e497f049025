// tr_flares.cpp: screen-space flares: a fixed pool fed by flare surfaces
// and static lights while a view is drawn, each flare remembered per
// source, scene and portal state with its window position and a fade.
// Owns the pool and its active and inactive lists (emptied at every
// registration). The back end of this system never runs the drawing pass,
// so collected flares are not drawn. Main thread only.
#include "tr_local.h"

// ---- constants

#define FLARE_FADE_NEAR 512.0f  // full distance fade up to here
#define FLARE_FADE_FAR 1024.0f  // no distance fade from here on
#define FLARE_NEW_FADE_MS 2000
#define FLARE_SHOW_FADE_MS 1500
#define FLARE_DEPTH_SLACK 24.0f

// ---- the pool

typedef struct flare_s {
  struct flare_s *next;
  int addedFrame;
  brboolean inPortal;
  int frameSceneNum;
  void *surface;  // identifies the source
  int fogNum;
  int fadeTime;
  brboolean visible;
  float drawIntensity;
  int windowX, windowY;
  float eyeZ;
  vec3_t color;
} flare_t;

static flare_t r_flareStructs[MAX_FLARES];
static flare_t *r_activeFlares, *r_inactiveFlares;

void R_ClearFlares(void) {
  memset(r_flareStructs, 0, sizeof(r_flareStructs));
  r_activeFlares = nullptr;
  r_inactiveFlares = nullptr;
  for (int i = 0; i < MAX_FLARES; i++) {
    r_flareStructs[i].next = r_inactiveFlares;
    r_inactiveFlares = &r_flareStructs[i];
  }
}

int R_NumActiveFlares(void) {
  int n = 0;
  for (const flare_t *f = r_activeFlares; f && n <= MAX_FLARES; f = f->next) n++;
  return n;
}

// ---- collecting

void RB_AddFlare(void *surface, int fogNum, const vec3_t point, const vec3_t color, const vec3_t normal) {
  backEnd.pc.c_flareAdds++;
  const viewParms_t *vp = &backEnd.viewParms;
  vec4_t eye, clip, normalized, window;
  R_TransformModelToClip(point, backEnd.orientation.modelViewMatrix, vp->projectionMatrix, eye, clip);
  for (int i = 0; i < 3; i++)
    if (!(clip[i] > -clip[3] && clip[i] < clip[3])) return;
  R_TransformClipToWindow(clip, vp, normalized, window);
  // window position inside the viewport
  const float x = window[0] - vp->viewportX, y = window[1] - vp->viewportY;
  if (!(x >= 0 && x < vp->viewportWidth && y >= 0 && y < vp->viewportHeight)) return;

  flare_t *f;
  for (f = r_activeFlares; f; f = f->next)
    if (f->surface == surface && f->frameSceneNum == vp->frameSceneNum && f->inPortal == vp->isPortal) break;
  if (!f) {
    if (!r_inactiveFlares) return;
    f = r_inactiveFlares;
    r_inactiveFlares = f->next;
    f->next = r_activeFlares;
    r_activeFlares = f;
    f->surface = surface;
    f->frameSceneNum = vp->frameSceneNum;
    f->inPortal = vp->isPortal;
    f->addedFrame = -1;
  }
  if (f->addedFrame + 1 != vp->frameCount) {
    f->visible = brfalse;
    f->fadeTime = backEnd.refdef.time - FLARE_NEW_FADE_MS;
  }
  f->addedFrame = vp->frameCount;
  f->fogNum = fogNum;
  VectorCopy(color, f->color);

  float intensity = 0;
  if (normal) {
    const float dist = -eye[2];
    const float d = dist < FLARE_FADE_FAR ? dist : FLARE_FADE_FAR;
    float fade = 0.5f * (1 - (d - FLARE_FADE_NEAR) / (FLARE_FADE_FAR - FLARE_FADE_NEAR));
    if (fade > 0.5f) fade = 0.5f;
    vec3_t toViewer;
    VectorSubtract(vp->orientation.origin, point, toViewer);
    VectorNormalize(toViewer);
    intensity = DotProduct(normal, toViewer) * 0.5f + fade;
  }
  VectorScale(f->color, intensity, f->color);
  f->windowX = vp->viewportX + (int)x;
  f->windowY = vp->viewportY + (int)y;
  f->eyeZ = eye[2];
}

void RB_AddLightFlares(void) {
  if (!r_flares->integer) return;
  const world_t *w = tr.world;
  for (int i = 0; i < backEnd.refdef.numLights; i++) {
    trRefLight_t *light = &backEnd.refdef.lights[i];
    if (!light->isStatic) continue;
    int fogNum = 0;
    if (w && w->fogs) {
      for (int j = 1; j < w->numFogs; j++) {
        const fog_t *fog = &w->fogs[j];
        int k;
        for (k = 0; k < 3; k++)
          if (light->origin[k] < fog->bounds[0][k] || light->origin[k] > fog->bounds[1][k]) break;
        if (k == 3) {
          fogNum = j;
          break;
        }
      }
    }
    RB_AddFlare(light, fogNum, light->origin, light->l.color, nullptr);
  }
}

// ---- visibility over frames

static void RB_TestFlare(flare_t *f) {
  backEnd.pc.c_flareTests++;
  glState.finishCalled = brfalse;
  float depth = 1;
  glReadPixels(f->windowX, f->windowY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  const float *p = backEnd.viewParms.projectionMatrix;
  const float screenZ = p[14] / ((2 * depth - 1) * p[11] - p[10]);
  const brboolean visible = (brboolean)(screenZ - f->eyeZ < FLARE_DEPTH_SLACK);
  const int time = backEnd.refdef.time;
  float fade;
  if (visible) {
    if (!f->visible) {
      f->visible = brtrue;
      f->fadeTime = time - FLARE_SHOW_FADE_MS;
    }
    fade = r_flareFade->value * 0.001f * (float)(time - f->fadeTime);
  } else {
    if (f->visible) {
      f->visible = brfalse;
      f->fadeTime = time - 1;
    }
    fade = 1.0f - r_flareFade->value * 0.001f * (float)(time - f->fadeTime);
  }
  f->drawIntensity = fade < 0 ? 0 : (fade > 1 ? 1 : fade);
}

// Expires flares not re-added lately and tests the rest. The quads are not
// drawn: this back end has no flare stage.
void RB_RenderFlares(void) {
  if (!r_flares->integer) return;
  if (tr.world) RB_AddLightFlares();
  const viewParms_t *vp = &backEnd.viewParms;
  flare_t **prev = &r_activeFlares;
  while (flare_t *f = *prev) {
    const brboolean stale = (brboolean)(f->addedFrame < vp->frameCount - 1);
    f->drawIntensity = 0;
    if (!stale && f->frameSceneNum == vp->frameSceneNum && f->inPortal == vp->isPortal) RB_TestFlare(f);
    if (stale || f->drawIntensity == 0) {
      if (stale || (f->frameSceneNum == vp->frameSceneNum && f->inPortal == vp->isPortal)) {
        *prev = f->next;
        f->next = r_inactiveFlares;
        r_inactiveFlares = f;
        continue;
      }
    }
    prev = &f->next;
  }
}
