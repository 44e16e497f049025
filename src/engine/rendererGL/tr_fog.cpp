// tr_fog.cpp: fog settings: the table of GL fog slots that the modules, the
// world loader and materials fill and switch between with a timed
// cross-fade, the recolouring of the world's global fog volume (at once or
// over time), and, once per view, the current GL fog and the far distance
// it allows.
// Owns tr.glfogsettings and tr.glfogNum (cleared by every start) and the
// world's global fog transition. Slot numbers come from the modules and
// are checked before use. Main thread only.
#include "tr_local.h"

// ---- constants

#define FOG_LINEAR_DENSITY_ABOVE 1.0f  // a density above this asks for a linear fog
#define FOG_TC_SCALE_DEPTH 0.125f      // tcScale = this / depth for opaque
#define FOG_MIN_DEPTH_FOR_OPAQUE 1.0f
#define FOG_SPEEDS_REPORT 6  // r_speeds value that prints the fog of each view

// ---- times: module numbers may be anything, the sums saturate

static int R_AddTime(int a, int b) {
  const int64_t sum = (int64_t)a + b;
  return sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : (int)sum);
}

static float R_TimeFraction(int now, int start, int end) {
  const int64_t span = (int64_t)end - start;
  return (float)((double)((int64_t)now - start) / (double)(span > 1 ? span : 1));
}

// ---- GL fog slots

static brboolean R_FogSlotValid(int slot) { return (brboolean)(slot >= 0 && slot < NUM_FOGS); }

void RE_SetFog(int fogvar, int var1, int var2, float r, float g, float b, float density) {
  ri.Printf(PRINT_DEVELOPER,
            "RE_SetFog( fogvar = %i, var1 = %i, var2 = %i, r = %f, g = %f, b = %f, density = %f )\n", fogvar,
            var1, var2, r, g, b, density);
  if (fogvar < 0 || fogvar > FOG_CMD_SWITCHFOG) return;

  if (fogvar == FOG_CMD_SWITCHFOG) {
    if (!R_FogSlotValid(var1) || !tr.glfogsettings[var1].registered) return;
    tr.glfogNum = var1;
    if (tr.glfogsettings[FOG_CURRENT].registered)
      tr.glfogsettings[FOG_LAST] = tr.glfogsettings[FOG_CURRENT];
    else
      tr.glfogsettings[FOG_LAST] = tr.glfogsettings[FOG_MAP];
    tr.glfogsettings[FOG_TARGET] = tr.glfogsettings[var1];
    tr.glfogsettings[FOG_TARGET].startTime = tr.refdef.time;
    tr.glfogsettings[FOG_TARGET].finishTime = R_AddTime(tr.refdef.time, var2);
    return;
  }

  glfog_t *fog = &tr.glfogsettings[fogvar];
  if (var1 == 0 && var2 == 0) {
    fog->registered = brfalse;
    return;
  }
  fog->color[0] = r * tr.identityLight;
  fog->color[1] = g * tr.identityLight;
  fog->color[2] = b * tr.identityLight;
  fog->color[3] = 1;
  fog->start = (float)var1;
  fog->end = (float)var2;
  if (density > FOG_LINEAR_DENSITY_ABOVE) {
    fog->mode = GL_LINEAR;
    fog->density = 1;
    fog->drawsky = brfalse;
    fog->clearscreen = brtrue;
  } else {
    fog->mode = GL_EXP;
    fog->density = density;
    fog->drawsky = brtrue;
    fog->clearscreen = brfalse;
  }
  fog->hint = GL_DONT_CARE;
  fog->registered = brtrue;
}

// ---- the world's global fog volume

// The global fog volume, or null when the world names none that exists.
static fog_t *R_GlobalFog(void) {
  world_t *w = tr.world;
  if (!w || !w->fogs || w->globalFog < 0 || w->globalFog >= w->numFogs) return nullptr;
  return &w->fogs[w->globalFog];
}

static void R_SetGlobalFogParms(fog_t *fog, const vec4_t parms) {
  VectorCopy(parms, fog->fogParms.color);
  fog->fogParms.depthForOpaque = parms[3];
  fog->tcScale = FOG_TC_SCALE_DEPTH / parms[3];
}

void RE_SetGlobalFog(brboolean restore, int duration, float r, float g, float b, float depthForOpaque) {
  if (!tr.world) return;
  ri.Printf(PRINT_DEVELOPER,
            "RE_SetGlobalFog( restore = %i, duration = %i, r = %f, g = %f, b = %f, depthForOpaque = %f )\n", restore,
            duration, r, g, b, depthForOpaque);
  fog_t *fog = R_GlobalFog();
  if (!fog) return;
  world_t *w = tr.world;
  vec4_t target;
  if (restore) {
    Vector4Copy(w->globalOriginalFog, target);
  } else {
    target[0] = r, target[1] = g, target[2] = b;
    target[3] = depthForOpaque < FOG_MIN_DEPTH_FOR_OPAQUE ? FOG_MIN_DEPTH_FOR_OPAQUE : depthForOpaque;
  }
  if (duration < 1) {
    R_SetGlobalFogParms(fog, target);
    return;
  }
  VectorCopy(fog->fogParms.color, w->globalTransStartFog);
  w->globalTransStartFog[3] = fog->fogParms.depthForOpaque;
  Vector4Copy(target, w->globalTransEndFog);
  w->globalFogTransStartTime = tr.refdef.time;
  w->globalFogTransEndTime = R_AddTime(tr.refdef.time, duration);
}

static void R_GlobalFogTransition(void) {
  world_t *w = tr.world;
  if (!w->globalFogTransEndTime) return;
  fog_t *fog = R_GlobalFog();
  if (!fog) {
    w->globalFogTransEndTime = 0;
    return;
  }
  const int time = tr.refdef.time;
  if (time >= w->globalFogTransEndTime) {
    R_SetGlobalFogParms(fog, w->globalTransEndFog);
    w->globalFogTransEndTime = 0;
    return;
  }
  float f = R_TimeFraction(time, w->globalFogTransStartTime, w->globalFogTransEndTime);
  if (f > 1) f = 1;
  vec4_t parms;
  for (int i = 0; i < 4; i++)
    parms[i] = w->globalTransStartFog[i] + f * (w->globalTransEndFog[i] - w->globalTransStartFog[i]);
  R_SetGlobalFogParms(fog, parms);
}

// ---- the view's fog

static brboolean R_FogModesCross(const glfog_t *a, const glfog_t *b) {
  return (brboolean)((a->mode == GL_EXP && b->mode == GL_LINEAR) || (a->mode == GL_LINEAR && b->mode == GL_EXP));
}

void R_SetFrameFog(void) {
  if (!tr.world) return;
  R_GlobalFogTransition();

  glfog_t *current = &tr.glfogsettings[FOG_CURRENT];
  glfog_t *last = &tr.glfogsettings[FOG_LAST];
  glfog_t *target = &tr.glfogsettings[FOG_TARGET];
  if (!target->registered) {
    current->registered = brfalse;
    if (r_speeds->integer == FOG_SPEEDS_REPORT)
      ri.Printf(PRINT_ALL, "no fog - calc zFar: %0.1f\n", tr.viewParms.zFar);
    return;
  }

  const int time = tr.refdef.time;
  if (target->finishTime && target->finishTime >= time) {
    if (R_FogModesCross(last, target)) {
      *current = *target;
      target->finishTime = 0;
    } else {
      float f = R_TimeFraction(time, target->startTime, target->finishTime);
      if (f > 1) f = 1;
      current->registered = brtrue;
      current->mode = target->mode;
      current->density = target->density;
      current->start = last->start + f * (target->start - last->start);
      current->end = last->end + f * (target->end - last->end);
      for (int i = 0; i < 3; i++) current->color[i] = last->color[i] + f * (target->color[i] - last->color[i]);
      current->clearscreen = (brboolean)(last->clearscreen || target->clearscreen);
    }
  } else {
    *current = *target;
  }

  if (current->mode == GL_LINEAR && tr.viewParms.zFar > current->end) tr.viewParms.zFar = current->end;

  if (r_speeds->integer == FOG_SPEEDS_REPORT) {
    if (current->mode == GL_LINEAR)
      ri.Printf(PRINT_ALL, "farclip fog - den: %0.1f  calc zFar: %0.1f  fog zfar: %0.1f\n", current->density,
                tr.viewParms.zFar, current->end);
    else
      ri.Printf(PRINT_ALL, "density fog - den: %0.4f  calc zFar: %0.1f  fog zFar: %0.1f\n", current->density,
                tr.viewParms.zFar, current->end);
  }
}

// ---- debug markers of the fog passes (nothing calls them)

void RB_FogOn(void) { GLimp_LogComment("--- RB_FogOn() ---\n"); }
void RB_FogOff(void) { GLimp_LogComment("--- RB_FogOff() ---\n"); }
void RB_Fog(void) { GLimp_LogComment("--- RB_Fog() ---\n"); }
