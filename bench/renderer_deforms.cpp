// renderer_deforms.cpp: what each processor deform costs on a full batch,
// as a share of one frame at 60 Hz. A batch of 9,996 vertexes (the whole
// quads that fit below the batch's guard slot) is deformed through the
// batch deform by a material holding that one deform, on the probe build
// without a window (the recording GL in counting mode); the text deform
// reads only the batch's first quad. Each figure is the best of a few
// rounds, printed as a ratio, never a time to compare across machines.
//   bench_renderer_deforms [passes]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_renderer.h"
#include "probe_deforms.h"

#define DEFAULT_PASSES 50
#define BENCH_ROUNDS 5
#define BENCH_QUADS 2499
#define BENCH_VERTEXES (BENCH_QUADS * 4)
#define BENCH_INDEXES (BENCH_QUADS * 6)
#define FRAME_SECONDS (1.0 / 60.0)

static_assert(BENCH_VERTEXES < SHADER_MAX_VERTEXES, "the bench batch stays below the guard slot");

static const deformsProbe_t *D;
static shader_t material;

// Long thin quads on a grid, facing up, with texture coordinates across.
static void FillBatch(void) {
  shaderCommands_t *tess = D->tess;
  static const float corner[4][2] = {{0, 0}, {0, 4}, {1, 4}, {1, 0}};
  for (int q = 0; q < BENCH_QUADS; q++) {
    const float x = (float)(q % 50) * 2, y = (float)(q / 50) * 5;
    for (int k = 0; k < 4; k++) {
      const int i = q * 4 + k;
      const vec4_t xyz = {x + corner[k][0], y + corner[k][1], 0, 1}, n = {0, 0, 1, 0},
                   st = {corner[k][0], corner[k][1] / 4, 0, 1}, c = {1, 1, 1, 1};
      memcpy(tess->xyz[i], xyz, sizeof(vec4_t));
      memcpy(tess->normals[i], n, sizeof(vec4_t));
      memcpy(tess->texCoords[i], st, sizeof(vec4_t));
      memcpy(tess->colors[i], c, sizeof(vec4_t));
    }
    const uint32_t v = (uint32_t)q * 4;
    const uint32_t tri[6] = {v, v + 1, v + 3, v + 3, v + 1, v + 2};
    memcpy(&tess->indexes[q * 6], tri, sizeof(tri));
  }
  tess->numVertexes = BENCH_VERTEXES;
  tess->numIndexes = BENCH_INDEXES;
}

// Best of the rounds: seconds for one pass over the batch.
static double Time(int passes) {
  double best = 1e9;
  for (int round = 0; round < BENCH_ROUNDS; round++) {
    double spent = 0;
    for (int i = 0; i < passes; i++) {
      FillBatch();
      D->backEnd->refdef.floatTime = (float)i * 0.01f;
      D->backEnd->refdef.time = i * 10;
      const double start = Bench_Now();
      D->deformGeometry();
      spent += Bench_Now() - start;
    }
    if (spent / passes < best) best = spent / passes;
  }
  return best;
}

static void Wave(waveForm_t *w, genFunc_t func, float base, float amplitude, float phase, float frequency) {
  w->func = func;
  w->base = base;
  w->amplitude = amplitude;
  w->phase = phase;
  w->frequency = frequency;
}

int main(int argc, char **argv) {
  const int passes = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_PASSES;
  static benchRenderer_t bench;
  if (!Bench_StartRecording(&bench)) return 1;
  R_ProbeDeforms_t fn = (R_ProbeDeforms_t)dlsym(bench.lib, "R_ProbeDeforms");
  if (!fn) return 1;
  D = fn();
  D->reset();
  D->glConfig->driverType = GLDRV_MESA;  // every deform on the processor
  AxisClear(D->backEnd->orientation.axis);  // the world's frame, lit from above: a shadow to project
  VectorSet(D->tr->worldEntity.lightDir, 0.3f, 0, 1);
  snprintf(material.name, sizeof(material.name), "textures/bench/deformed");
  material.numDeforms = 1;
  D->tess->surfaceShader = &material;

  struct Row {
    const char *what;
    deform_t kind;
    void (*set)(deformStage_t *ds);
  } rows[] = {
      {"wave, no frequency", DEFORM_WAVE, [](deformStage_t *ds) { Wave(&ds->deformationWave, GF_SIN, 0, 1, 0, 0); }},
      {"wave, spread by position", DEFORM_WAVE,
       [](deformStage_t *ds) {
         Wave(&ds->deformationWave, GF_SIN, 0, 1, 0, 1);
         ds->deformationSpread = 0.01f;
       }},
      {"rising wave", DEFORM_WAVE,
       [](deformStage_t *ds) {
         Wave(&ds->deformationWave, GF_SIN, 0, 1, 0, -2);
         ds->deformationSpread = 0.01f;
       }},
      {"normals (noise)", DEFORM_NORMALS,
       [](deformStage_t *ds) { Wave(&ds->deformationWave, GF_SIN, 0, 0.2f, 0, 1); }},
      {"bulge", DEFORM_BULGE,
       [](deformStage_t *ds) {
         ds->bulgeWidth = 1;
         ds->bulgeHeight = 2;
         ds->bulgeSpeed = 1;
       }},
      {"move", DEFORM_MOVE,
       [](deformStage_t *ds) {
         VectorSet(ds->moveVector, 0, 0, 1);
         Wave(&ds->deformationWave, GF_SIN, 0, 1, 0, 1);
       }},
      {"projection shadow", DEFORM_PROJECTION_SHADOW, [](deformStage_t *) {}},
      {"autosprite", DEFORM_AUTOSPRITE, [](deformStage_t *) {}},
      {"autosprite 2", DEFORM_AUTOSPRITE2, [](deformStage_t *) {}},
      // the batch's first quad becomes the string's glyphs
      {"text, 31 characters", DEFORM_TEXT0, [](deformStage_t *) {}},
  };
  snprintf(D->backEnd->refdef.text[0], MAX_RENDER_STRING_LENGTH, "%s", "the quick brown fox jumps over ");
  VectorSet(D->backEnd->viewParms.orientation.axis[0], 1, 0, 0);
  VectorSet(D->backEnd->viewParms.orientation.axis[1], 0, 1, 0);
  VectorSet(D->backEnd->viewParms.orientation.axis[2], 0, 0, 1);
  printf("Processor deforms on a batch of %d vertexes (%d quads), best of %d rounds of %d passes\n", BENCH_VERTEXES,
         BENCH_QUADS, BENCH_ROUNDS, passes);
  printf("  share of a 60 Hz frame (1.0 = the whole frame)\n");
  for (const Row &r : rows) {
    memset(&material.deforms[0], 0, sizeof(material.deforms[0]));
    material.deforms[0].deformation = r.kind;
    r.set(&material.deforms[0]);
    const double t = Bench_Quiet([&] { return Time(passes); });
    printf("  %-26s %.4f\n", r.what, t / FRAME_SECONDS);
  }
  Fake_HunkClear();
  return 0;
}
