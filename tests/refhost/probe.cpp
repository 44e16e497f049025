// probe.cpp: the test build of the renderer library exports R_Probe besides
// GetRefAPI: read-only views of the scene counters, the command list and
// the wave tables, and the pure rules of the window code, so that the host
// and the unit tests can check what no picture shows. Never part of the
// shipped library.
#include "rendererGL/tr_local.h"

#include "fake_engine.h"

static int commandsUsed;

const imageProbe_t *R_ImageProbe(void);  // probe_images.cpp
const glslProbe_t *R_GLSLProbe(void);    // probe_glsl.cpp
const glProbe_t *R_GLProbe(void);        // probe_gl.cpp

static int R_ProbeNumDrawSurfs(void) { return tr.refdef.numDrawSurfs; }

static brboolean R_ProbeLastPic(float out[8]) {
  if (!backEndData[tr.smpFrame]) return brfalse;
  const renderCommandList_t *list = &backEndData[tr.smpFrame]->commands;
  const stretchPicCommand_t *last = nullptr;
  for (int pos = 0; pos + (int)sizeof(int) <= list->used;) {
    const int id = *(const int *)(list->cmds + pos);
    const int size = R_CommandRecordSize(id);
    if (size <= 0) break;
    if (id == RC_STRETCH_PIC) last = (const stretchPicCommand_t *)(list->cmds + pos);
    pos += size;
  }
  if (!last) return brfalse;
  const float values[8] = {last->x, last->y, last->w, last->h, last->s1, last->t1, last->s2, last->t2};
  memcpy(out, values, sizeof(values));
  return brtrue;
}

extern "C" __attribute__((visibility("default"))) const refProbe_t *R_Probe(void) {
  static refProbe_t probe;
  // the list of the frame being built
  commandsUsed = backEndData[tr.smpFrame] ? backEndData[tr.smpFrame]->commands.used : 0;
  probe.numEntities = &r_numEntities;
  probe.numLights = &r_numLights;
  probe.numPolys = &r_numPolys;
  probe.numPolyVerts = &r_numPolyVerts;
  probe.numPolybuffers = &r_numPolybuffers;
  probe.polyCapacity = &r_polyCapacity;
  probe.polyVertCapacity = &r_polyVertCapacity;
  probe.commandsUsed = &commandsUsed;
  probe.numDrawSurfs = R_ProbeNumDrawSurfs;
  probe.sinTable = tr.sinTable;
  probe.squareTable = tr.squareTable;
  probe.triangleTable = tr.triangleTable;
  probe.sawToothTable = tr.sawToothTable;
  probe.inverseSawToothTable = tr.inverseSawToothTable;
  probe.clipRegion = tr.clipRegion;
  probe.contextVersion = GLimp_ContextVersion;
  probe.driverClass = GLimp_DriverClass;
  probe.hardwareClass = GLimp_HardwareClass;
  probe.skinningBones = GLimp_SkinningBones;
  probe.buildGammaRamp = GLimp_BuildGammaRamp;
  probe.modeInfo = R_GetModeInfo;
  probe.assertCvarRange = AssertCvarRange;
  probe.lastPic = R_ProbeLastPic;
  probe.images = R_ImageProbe();
  probe.glsl = R_GLSLProbe();
  probe.gl = R_GLProbe();
  return &probe;
}
