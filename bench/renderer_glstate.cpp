// renderer_glstate.cpp: what the back end's GL state cache saves. Replays
// 100,000 frame-shaped state requests (per view: viewport, scissor,
// projection; per batch of a sorted surface list: the stage's state word,
// face culling, program, one or two texture binds, the entity's model-view
// matrix) once through the cache and once as the GL calls an uncached back
// end would send for them, on the recording GL in counting mode (no driver
// cost in the figure). Prints GL calls per request for both and the
// cached/direct time ratio, not times to compare across machines.
//   bench_renderer_glstate [requests]
#define BR_GL_NO_REDIRECT
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_renderer.h"
#include "probe_glstate.h"

#define DEFAULT_REQUESTS 100000
#define BENCH_ROUNDS 5
#define BENCH_IMAGES 48
#define BENCH_PROGRAMS 6  // at most PROBE_GLSTATE_PROGRAMS
#define BENCH_ENTITIES 24
#define BENCH_BATCHES_PER_VIEW 120

typedef enum { REQ_VIEWPORT, REQ_SCISSOR, REQ_PROJECTION, REQ_STATE, REQ_CULL, REQ_PROGRAM, REQ_BIND, REQ_MODELVIEW } reqKind_t;

typedef struct {
  reqKind_t kind;
  uint32_t value;  // state word, cull type, program, image, unit << 16 | image, matrix
  int rect[4];
} request_t;

// the stage words of a typical map's materials: opaque, lightmapped
// multiply, additive, alpha-blended, depth-equal light passes, a sky
static const uint32_t stageWords[] = {
    GLS_DEPTHMASK_TRUE,
    GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO,
    GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE,
    GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA,
    GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL,
    GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128,
    GLS_DEPTHTEST_DISABLE,
};
#define NUM_STAGE_WORDS (int)(sizeof(stageWords) / sizeof(stageWords[0]))

static const glStateProbe_t *G;
static rglTable_t *gl;
static image_t images[BENCH_IMAGES];
static shaderProgram_t *programs[BENCH_PROGRAMS];
static matrix_t matrices[BENCH_ENTITIES + 1];  // the last: a projection

static uint32_t seed = 12345;
static uint32_t Rand(uint32_t n) { return Bench_Rand(&seed, n); }

// Views of batches in sort order: consecutive batches mostly share the
// material (word, program, textures) and the entity.
static void BuildRequests(std::vector<request_t> &out, int count) {
  out.clear();
  while ((int)out.size() < count) {
    const int w = 320 + (int)Rand(2) * 320, h = 240 + (int)Rand(2) * 240;
    out.push_back({REQ_VIEWPORT, 0, {0, 0, w, h}});
    out.push_back({REQ_SCISSOR, 0, {0, 0, w, h}});
    out.push_back({REQ_PROJECTION, BENCH_ENTITIES, {}});
    uint32_t word = 0, cull = CT_FRONT_SIDED, program = 0, image = 0, lightmap = 0, entity = 0;
    for (int b = 0; b < BENCH_BATCHES_PER_VIEW && (int)out.size() < count; b++) {
      if (Rand(4) == 0) {  // a new material
        word = Rand(NUM_STAGE_WORDS);
        cull = Rand(8) == 0 ? CT_TWO_SIDED : (Rand(6) == 0 ? CT_BACK_SIDED : CT_FRONT_SIDED);
        program = Rand(BENCH_PROGRAMS);
        image = Rand(BENCH_IMAGES / 2);
        lightmap = BENCH_IMAGES / 2 + Rand(BENCH_IMAGES / 2);
      }
      if (Rand(8) == 0) entity = Rand(BENCH_ENTITIES);
      out.push_back({REQ_STATE, stageWords[word], {}});
      out.push_back({REQ_CULL, cull, {}});
      out.push_back({REQ_PROGRAM, program, {}});
      out.push_back({REQ_BIND, image, {}});
      if (stageWords[word] & GLS_DSTBLEND_ZERO) out.push_back({REQ_BIND, 1u << 16 | lightmap, {}});
      out.push_back({REQ_MODELVIEW, entity, {}});
    }
  }
  out.resize(count);
}

static void Cached(const std::vector<request_t> &reqs) {
  for (const request_t &r : reqs) switch (r.kind) {
      case REQ_VIEWPORT: G->viewport(r.rect[0], r.rect[1], r.rect[2], r.rect[3]); break;
      case REQ_SCISSOR: G->scissor(r.rect[0], r.rect[1], r.rect[2], r.rect[3]); break;
      case REQ_PROJECTION:
        G->loadProjectionMatrix(matrices[r.value]);
        G->mirror->faceCulling = -1;  // a new view forces the next cull
        break;
      case REQ_STATE: G->state(r.value); break;
      case REQ_CULL: G->cull((int)r.value); break;
      case REQ_PROGRAM: G->bindProgram(programs[r.value]); break;
      case REQ_BIND:
        G->selectTexture((int)(r.value >> 16));
        G->bind(&images[r.value & 0xFFFF]);
        break;
      case REQ_MODELVIEW: G->loadModelViewMatrix(matrices[r.value]); break;
    }
}

// What a back end without the mirror sends: every request in full.
static matrix_t directModelView, directProjection, directMVP;
static void Direct(const std::vector<request_t> &reqs) {
  for (const request_t &r : reqs) switch (r.kind) {
      case REQ_VIEWPORT: gl->glViewport(r.rect[0], r.rect[1], r.rect[2], r.rect[3]); break;
      case REQ_SCISSOR: gl->glScissor(r.rect[0], r.rect[1], r.rect[2], r.rect[3]); break;
      case REQ_PROJECTION:
        memcpy(directProjection, matrices[r.value], sizeof(matrix_t));
        MatrixMultiply(directProjection, directModelView, directMVP);
        break;
      case REQ_STATE: {
        const uint32_t s = r.value;
        const uint32_t func = s & GLS_DEPTHFUNC_BITS;
        gl->glDepthFunc(func == GLS_DEPTHFUNC_LESS ? GL_LESS : func == GLS_DEPTHFUNC_EQUAL ? GL_EQUAL : GL_LEQUAL);
        if (s & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
          gl->glEnable(GL_BLEND);
          gl->glBlendFunc(GL_ONE, GL_ONE);  // the factor look-up is not what is measured
        } else {
          gl->glDisable(GL_BLEND);
        }
        gl->glColorMask(!(s & GLS_REDMASK_FALSE), !(s & GLS_GREENMASK_FALSE), !(s & GLS_BLUEMASK_FALSE),
                        !(s & GLS_ALPHAMASK_FALSE));
        gl->glDepthMask((s & GLS_DEPTHMASK_TRUE) ? GL_TRUE : GL_FALSE);
        gl->glPolygonMode(GL_FRONT_AND_BACK, (s & GLS_POLYMODE_LINE) ? GL_LINE : GL_FILL);
        if (s & GLS_DEPTHTEST_DISABLE)
          gl->glDisable(GL_DEPTH_TEST);
        else
          gl->glEnable(GL_DEPTH_TEST);
        if (s & GLS_STENCILTEST_ENABLE)
          gl->glEnable(GL_STENCIL_TEST);
        else
          gl->glDisable(GL_STENCIL_TEST);
        break;
      }
      case REQ_CULL:
        if (r.value == CT_TWO_SIDED) {
          gl->glDisable(GL_CULL_FACE);
        } else {
          gl->glEnable(GL_CULL_FACE);
          gl->glCullFace(r.value == CT_BACK_SIDED ? GL_BACK : GL_FRONT);
          gl->glFrontFace(GL_CCW);
        }
        break;
      case REQ_PROGRAM: gl->glUseProgram((GLuint)r.value + 1); break;
      case REQ_BIND: {
        image_t *im = &images[r.value & 0xFFFF];
        gl->glActiveTexture(GL_TEXTURE0 + (r.value >> 16));
        gl->glBindTexture(im->type, im->texnum);
        im->frameUsed = G->tr->frameCount;
        break;
      }
      case REQ_MODELVIEW:
        memcpy(directModelView, matrices[r.value], sizeof(matrix_t));
        MatrixMultiply(directProjection, directModelView, directMVP);
        break;
    }
}

// Best of the rounds: seconds for one pass, and the GL calls it made.
template <class F> static double Time(F pass, const glProbe_t *rec, int *calls) {
  double best = 1e9;
  for (int round = 0; round < BENCH_ROUNDS; round++) {
    rec->clear();
    const double start = Bench_Now();
    pass();
    const double t = Bench_Now() - start;
    if (t < best) best = t;
    *calls = rec->total();
  }
  return best;
}

int main(int argc, char **argv) {
  const int count = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_REQUESTS;
  static benchRenderer_t bench;
  if (!Bench_StartRecording(&bench)) return 1;
  R_ProbeGLState_t stateFn = (R_ProbeGLState_t)dlsym(bench.lib, "R_ProbeGLState");
  if (!stateFn) return 1;
  const glProbe_t *rec = bench.probe()->gl;
  G = stateFn();
  gl = G->table;

  for (int i = 0; i < BENCH_IMAGES; i++) {
    snprintf(images[i].name, sizeof(images[i].name), "textures/bench/%d", i);
    images[i].type = GL_TEXTURE_2D;
    images[i].texnum = (uint32_t)i + 1;
  }
  for (int i = 0; i < BENCH_PROGRAMS; i++) programs[i] = G->program(i, "bench", "", (unsigned)i + 1);
  for (int i = 0; i <= BENCH_ENTITIES; i++) {
    MatrixIdentity(matrices[i]);
    matrices[i][12] = (float)i * 64;
  }
  matrices[BENCH_ENTITIES][0] = 1.5f;
  MatrixIdentity(directModelView);
  MatrixIdentity(directProjection);

  std::vector<request_t> reqs;
  BuildRequests(reqs, count);

  int directCalls = 0, cachedCalls = 0;
  const double direct = Time([&] { Direct(reqs); }, rec, &directCalls);
  G->setDefaultState();
  const double cached = Time([&] { Cached(reqs); }, rec, &cachedCalls);

  printf("GL state cache: %d frame-shaped requests (views of %d batches), best of %d rounds\n", count,
         BENCH_BATCHES_PER_VIEW, BENCH_ROUNDS);
  printf("  direct: %.2f GL calls per request, %.1f ns per request\n", (double)directCalls / count,
         direct * 1e9 / count);
  printf("  cached: %.2f GL calls per request, %.1f ns per request\n", (double)cachedCalls / count,
         cached * 1e9 / count);
  printf("  cached/direct: %.2f of the GL calls, %.2f of the time (no driver behind either)\n",
         (double)cachedCalls / directCalls, cached / direct);
  Fake_HunkClear();
  return 0;
}
