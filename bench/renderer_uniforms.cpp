// renderer_uniforms.cpp: what the uniform setters' per-permutation caches
// save. Replays a recorded frame's setter calls (per view the eye, the
// clock and the portal plane; per draw its permutation, alpha test, colour
// modulation and colour, the entity's matrices, deforms on some materials,
// bones on some models) through the uniform classes on the recording GL in
// counting mode, and prints the GL uploads per setter call; then times a
// setter call that finds its value cached against one glUniform4f through
// the entry table (no driver behind either; a ratio, not a time to compare
// across machines).
//   bench_renderer_uniforms [draws]
#define BR_GL_NO_REDIRECT
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_renderer.h"
#include "probe_glstate.h"
#include "probe_uniforms.h"

#define DEFAULT_DRAWS 200000
#define BENCH_ROUNDS 5
#define BENCH_PERMUTATIONS 4
#define BENCH_MATERIALS 40
#define BENCH_ENTITIES 24
#define BENCH_DRAWS_PER_VIEW 150
#define BENCH_BONES 32
#define BENCH_CALLS 2000000  // of each kind in the single-call timing

typedef struct {
  int permutation;
  uint32_t stateBits;
  int colorGen, alphaGen;
  vec4_t color;
  int numDeforms;
} material_t;

typedef struct {
  int material, entity;
} draw_t;

static const uint32_t stageWords[] = {GLS_DEPTHMASK_TRUE, GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128,
                                      GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, GLS_ATEST_GT_0, GLS_DEPTHMASK_TRUE};
#define NUM_STAGE_WORDS (int)(sizeof(stageWords) / sizeof(stageWords[0]))

static const uniformsProbe_t *U;
static material_t materials[BENCH_MATERIALS];
static matrix_t entities[BENCH_ENTITIES];
static matrix_t bones[BENCH_BONES];
static deformStage_t deforms[MAX_SHADER_DEFORMS];

static uint32_t seed = 4242;
static uint32_t Rand(uint32_t n) { return Bench_Rand(&seed, n); }

// Sorted draws: runs of one material, the entity changing now and then.
static void BuildFrame(std::vector<draw_t> &out, int count) {
  out.clear();
  int material = 0, entity = 0;
  for (int i = 0; i < count; i++) {
    if (Rand(5) == 0) material = (int)Rand(BENCH_MATERIALS);
    if (Rand(10) == 0) entity = (int)Rand(BENCH_ENTITIES);
    out.push_back({material, entity});
  }
}

// The frame's setter calls; returns how many it made.
static long Replay(const std::vector<draw_t> &frame) {
  static const vec3_t eye = {100, 200, 64};
  static const vec4_t portal = {0, 0, 1, -32};
  long calls = 0;
  for (size_t i = 0; i < frame.size(); i++) {
    const material_t &m = materials[frame[i].material];
    U->select(m.permutation);
    if (i % BENCH_DRAWS_PER_VIEW == 0) {
      const float time = (float)(i / BENCH_DRAWS_PER_VIEW) * 0.016f;
      U->set("u_ViewOrigin", eye, 1);
      U->set("u_Time", &time, 1);
      U->set("u_PortalPlane", portal, 1);
      calls += 3;
    }
    U->setAlphaTest(m.stateBits);
    U->setColorModulate(m.colorGen, m.alphaGen);
    U->set("u_Color", m.color, 1);
    U->set("u_ModelMatrix", entities[frame[i].entity], 1);
    U->set("u_ModelViewProjectionMatrix", entities[frame[i].entity], 1);
    calls += 5;
    if (m.numDeforms) {
      U->setDeforms(deforms, m.numDeforms);
      calls++;
    }
    if (frame[i].entity % 8 == 7) {
      U->set("u_BoneMatrix", &bones[0][0], BENCH_BONES);
      calls++;
    }
  }
  return calls;
}

int main(int argc, char **argv) {
  const int count = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_DRAWS;
  static benchRenderer_t bench;
  if (!Bench_StartRecording(&bench)) return 1;
  R_ProbeGLState_t stateFn = (R_ProbeGLState_t)dlsym(bench.lib, "R_ProbeGLState");
  R_ProbeUniforms_t uniformsFn = (R_ProbeUniforms_t)dlsym(bench.lib, "R_ProbeUniforms");
  if (!stateFn || !uniformsFn) return 1;
  const glProbe_t *rec = bench.probe()->gl;
  rglTable_t *gl = stateFn()->table;
  U = uniformsFn();
  U->make(BENCH_PERMUTATIONS);

  for (int i = 0; i < BENCH_MATERIALS; i++) {
    material_t &m = materials[i];
    m.permutation = (int)Rand(BENCH_PERMUTATIONS);
    m.stateBits = stageWords[Rand(NUM_STAGE_WORDS)];
    m.colorGen = Rand(3) == 0 ? CGEN_VERTEX : CGEN_IDENTITY;
    m.alphaGen = Rand(4) == 0 ? AGEN_VERTEX : AGEN_IDENTITY;
    const float shade = Rand(2) ? 1.0f : 0.5f;
    m.color[0] = m.color[1] = m.color[2] = shade;
    m.color[3] = 1;
    m.numDeforms = Rand(8) == 0 ? 1 + (int)Rand(MAX_SHADER_DEFORMS) : 0;
  }
  for (int i = 0; i < BENCH_ENTITIES; i++) {
    MatrixIdentity(entities[i]);
    entities[i][12] = (float)i * 64;
  }
  for (int i = 0; i < BENCH_BONES; i++) MatrixIdentity(bones[i]);
  for (int i = 0; i < MAX_SHADER_DEFORMS; i++) {
    deforms[i].deformation = DEFORM_WAVE;
    deforms[i].deformationWave = {GF_SIN, 0, 1, 0, (float)i + 1};
  }

  std::vector<draw_t> frame;
  BuildFrame(frame, count);
  // the first pass fills the caches as a previous frame would have
  Replay(frame);
  double best = 1e9;
  long calls = 0;
  int uploads = 0;
  for (int round = 0; round < BENCH_ROUNDS; round++) {
    rec->clear();
    const double start = Bench_Now();
    calls = Replay(frame);
    const double t = Bench_Now() - start;
    if (t < best) best = t;
    uploads = rec->total();
  }

  // one setter call whose value is cached against one upload
  const vec4_t same = {0.25f, 0.5f, 0.75f, 1};
  U->select(0);
  U->set("u_Color", same, 1);
  const int location = U->record(0)->u_Color;
  double cachedTime = 1e9, uploadTime = 1e9;
  for (int round = 0; round < BENCH_ROUNDS; round++) {
    double start = Bench_Now();
    for (int i = 0; i < BENCH_CALLS; i++) U->setColor(same);
    double t = Bench_Now() - start;
    if (t < cachedTime) cachedTime = t;
    start = Bench_Now();
    for (int i = 0; i < BENCH_CALLS; i++) gl->glUniform4f(location, same[0], same[1], same[2], same[3]);
    t = Bench_Now() - start;
    if (t < uploadTime) uploadTime = t;
  }

  printf("GLSL uniform setters: a frame of %d draws (%d materials over %d permutations), best of %d rounds\n",
         count, BENCH_MATERIALS, BENCH_PERMUTATIONS, BENCH_ROUNDS);
  printf("  %ld setter calls, %d GL uploads: %.3f uploads per setter call, %.1f ns per setter call\n", calls,
         uploads, (double)uploads / (double)calls, best * 1e9 / (double)calls);
  printf("  a setter call that uploads nothing: %.1f ns; one glUniform4f through the table: %.1f ns (%.2f)\n",
         cachedTime * 1e9 / BENCH_CALLS, uploadTime * 1e9 / BENCH_CALLS, cachedTime / uploadTime);
  printf("  (the frame's setters are reached through the probe's name look-up; no driver behind the uploads)\n");
  Fake_HunkClear();
  return 0;
}
