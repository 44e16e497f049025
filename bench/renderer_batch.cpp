// renderer_batch.cpp: what ending a full drawing batch costs against
// copying its bytes. A batch with as many vertexes as it may hold (9,999,
// and 9,999 triangles) of a one-stage colour-map material on the world
// entity is
// ended through the generic iterator, and its arrays are uploaded on their
// own with the default attribute choice, on the recording GL in counting
// mode (which keeps each buffer's bytes, so an upload is one copy); both
// are printed as ratios against a plain copy of the bytes the upload
// sends, not as times to compare across machines.
//   bench_renderer_batch [batches]
#define BR_GL_NO_REDIRECT
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_renderer.h"
#include "probe_batch.h"

#define DEFAULT_BATCHES 200
#define BENCH_ROUNDS 5
#define BENCH_VERTEXES (SHADER_MAX_VERTEXES - 1)
#define BENCH_INDEXES (BENCH_VERTEXES / 3 * 9)  // a strip-like mesh: three triangles per three vertexes
#define BENCH_STREAMS 7                           // every array attribute: world entity, normal mapping on

static_assert(BENCH_INDEXES < SHADER_MAX_INDEXES, "the bench batch fits the index limit");

static const char *const glslFiles[] = {"generic", "vertexSkinning", "vertexAnimation", "deformVertexes"};

static const batchProbe_t *B;
static shader_t material;
static shaderStage_t stage;
static image_t colourMap, white;

// A home with the generic program's GLSL files, so that the real stage
// renderers find their program; answers its path ("" on failure).
static std::string MakeHome(void) {
  char tmpl[] = "/tmp/brbatch.XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  const std::string home = tmpl;
  mkdir((home + "/glsl").c_str(), 0750);
  for (const char *f : glslFiles)
    for (const char *stageName : {"_vp.glsl", "_fp.glsl"}) {
      FILE *out = fopen((home + "/glsl/" + f + stageName).c_str(), "wb");
      if (!out) return "";
      fputs("void main() {}\n", out);
      fclose(out);
    }
  return home;
}

static void RemoveHome(const std::string &home) {
  if (home.empty()) return;
  for (const char *f : glslFiles)
    for (const char *stageName : {"_vp.glsl", "_fp.glsl"}) unlink((home + "/glsl/" + f + stageName).c_str());
  rmdir((home + "/glsl").c_str());
  rmdir(home.c_str());
}

static void SetUpMaterial(void) {
  snprintf(colourMap.name, sizeof(colourMap.name), "textures/bench/colour");
  colourMap.type = GL_TEXTURE_2D;
  colourMap.texnum = 500;
  snprintf(white.name, sizeof(white.name), "*white");
  white.type = GL_TEXTURE_2D;
  white.texnum = 501;
  B->tr->whiteImage = &white;
  stage.type = ST_COLORMAP;
  stage.active = brtrue;
  stage.bundle[0].numImages = 1;
  stage.bundle[0].image[0] = &colourMap;
  stage.rgbGen = CGEN_IDENTITY;
  stage.alphaGen = AGEN_IDENTITY;
  stage.stateBits = GLS_DEPTHMASK_TRUE;
  snprintf(material.name, sizeof(material.name), "textures/bench/wall");
  material.sort = SS_OPAQUE;
  material.numStages = 1;
  material.stages[0] = &stage;
}

// The batch's arrays as a mesh of the bench's size.
static void FillArrays(shaderCommands_t *tess) {
  for (int i = 0; i < BENCH_VERTEXES; i++) {
    const float x = (float)(i % 100), y = (float)(i / 100);
    const vec4_t xyz = {x, y, 0, 1}, st = {x / 100, y / 100, 0, 1}, n = {0, 0, 1, 1}, t = {1, 0, 0, 1},
                 b = {0, 1, 0, 1}, c = {1, 1, 1, 1};
    memcpy(tess->xyz[i], xyz, sizeof(vec4_t));
    memcpy(tess->texCoords[i], st, sizeof(vec4_t));
    memcpy(tess->lightCoords[i], st, sizeof(vec4_t));
    memcpy(tess->tangents[i], t, sizeof(vec4_t));
    memcpy(tess->binormals[i], b, sizeof(vec4_t));
    memcpy(tess->normals[i], n, sizeof(vec4_t));
    memcpy(tess->colors[i], c, sizeof(vec4_t));
  }
  for (int k = 0; k < BENCH_INDEXES / 9; k++) {
    const uint32_t v = (uint32_t)k * 3;
    const uint32_t tri[9] = {v, v + 1, v + 2, v + 2, v + 1, v, v, v + 2, v + 1};
    memcpy(&tess->indexes[k * 9], tri, sizeof(tri));
  }
}

static void EndOneBatch(void) {
  B->begin(B->generic, nullptr, &material, nullptr, brfalse, brfalse, -1, 0);
  B->tess->numVertexes = BENCH_VERTEXES;
  B->tess->numIndexes = BENCH_INDEXES;
  B->end();
}

static void UploadOneBatch(void) {
  B->tess->numVertexes = BENCH_VERTEXES;
  B->tess->numIndexes = BENCH_INDEXES;
  B->updateVBOs(0);
}

static std::vector<unsigned char> copyTarget;
static void CopyOneBatch(void) {
  const shaderCommands_t *tess = B->tess;
  const vec4_t *arrays[BENCH_STREAMS] = {tess->xyz,       tess->texCoords, tess->lightCoords, tess->tangents,
                                         tess->binormals, tess->normals,   tess->colors};
  const size_t streamBytes = (size_t)BENCH_VERTEXES * sizeof(vec4_t);
  for (int s = 0; s < BENCH_STREAMS; s++) memcpy(copyTarget.data() + s * streamBytes, arrays[s], streamBytes);
  memcpy(copyTarget.data() + BENCH_STREAMS * streamBytes, tess->indexes, (size_t)BENCH_INDEXES * sizeof(uint32_t));
}

// Best of the rounds: seconds for one batch.
template <class F> static double Time(F pass, int batches) {
  double best = 1e9;
  for (int round = 0; round < BENCH_ROUNDS; round++) {
    const double start = Bench_Now();
    for (int i = 0; i < batches; i++) pass();
    const double t = (Bench_Now() - start) / batches;
    if (t < best) best = t;
  }
  return best;
}

int main(int argc, char **argv) {
  const int batches = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_BATCHES;
  static benchRenderer_t bench;
  if (!Bench_StartRecording(&bench)) return 1;
  R_ProbeBatch_t batchFn = (R_ProbeBatch_t)dlsym(bench.lib, "R_ProbeBatch");
  if (!batchFn) return 1;
  B = batchFn();
  const std::string home = MakeHome();
  if (home.empty()) return 1;
  refimport_t rooted;
  Fake_InitImports(&rooted, home.c_str());  // the library's file reads now look in the new home
  const bool built = Bench_Quiet([&] {
    B->init();
    return B->buildGeneric() != 0;
  });
  if (!built) {
    RemoveHome(home);
    return 1;
  }
  SetUpMaterial();
  B->backEnd->currentEntity = &B->tr->worldEntity;
  if (cvar_t *cv = Fake_CvarFind("r_normalMapping")) cv->integer = 1, cv->value = 1;
  FillArrays(B->tess);
  const size_t bytes = (size_t)BENCH_VERTEXES * sizeof(vec4_t) * BENCH_STREAMS + (size_t)BENCH_INDEXES * sizeof(uint32_t);
  copyTarget.assign(bytes, 0);

  const double copy = Time(CopyOneBatch, batches);
  const double upload = Time(UploadOneBatch, batches);
  const double end = Bench_Quiet([&] { return Time(EndOneBatch, batches); });

  printf("Drawing batch: %d vertexes, %d triangles, one colour-map stage, best of %d rounds of %d batches\n",
         BENCH_VERTEXES, BENCH_INDEXES / 3, BENCH_ROUNDS, batches);
  printf("  plain copy of the %zu bytes an upload sends: %.1f us per batch\n", bytes, copy * 1e6);
  printf("  upload with the default attributes / plain copy: %.2f\n", upload / copy);
  printf("  end through the generic iterator / plain copy: %.2f (recording GL, no driver)\n", end / copy);
  Bench_Quiet([&] {
    B->releaseGeneric();
    return 0;
  });
  RemoveHome(home);
  Fake_HunkClear();
  return 0;
}
