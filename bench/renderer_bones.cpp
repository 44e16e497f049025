// renderer_bones.cpp: the cost of evaluating an MDM entity's bones from its
// MDX frames, for an entity state seen before (every bone reused from the
// cache) against a changed state (every bone computed between two frames,
// with the torso blend), over a 128-bone skeleton. Runs the renderer's
// test build without a window. Prints times per evaluation and their ratio.
//   bench_renderer_bones [evaluations]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../tools/mdxwriter.h"
#include "bench_display.h"
#include "fake_engine.h"
#include "probe_skeletal.h"

#define BENCH_BONES 128
#define DEFAULT_EVALUATIONS 20000

int main(int argc, char **argv) {
  const int evaluations = argc > 1 ? atoi(argv[1]) : DEFAULT_EVALUATIONS;
  const std::string path = std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so";
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(path.c_str(), &getRefAPI);
  if (!lib) return 1;
  R_ProbeSkeletal_t probeFn = (R_ProbeSkeletal_t)dlsym(lib, "R_ProbeSkeletal");
  if (!probeFn) return 1;
  const skeletalProbe_t *S = probeFn();
  refimport_t imports;
  Fake_InitImports(&imports, "/nonexistent");
  if (!getRefAPI(REF_API_VERSION, &imports)) return 1;
  S->initBuffers();

  // a chain of bones, the upper half turning with the torso
  skelw::Mdx m;
  for (int b = 0; b < BENCH_BONES; b++)
    m.bones.push_back({"b" + std::to_string(b), b - 1, b < BENCH_BONES / 2 ? 0.0f : b % 3 ? 1.0f : 0.5f, 4.0f});
  m.torsoParent = BENCH_BONES / 2;
  for (int f = 0; f < 4; f++) {
    skelw::MdxFrame fr;
    fr.bones.resize(BENCH_BONES);
    for (int b = 0; b < BENCH_BONES; b++) {
      fr.bones[b].angles[1] = (int16_t)(f * 1000 + b * 37);
      fr.bones[b].ofsAngles[0] = (int16_t)(b * 91);
    }
    m.frames.push_back(fr);
  }
  const std::string bytes = skelw::WriteMdx(m);
  static model_t mod;
  if (!S->loadMDX(&mod, (void *)bytes.data(), (int)bytes.size(), "bench.mdx")) return 1;
  S->setModel(1, &mod);

  refEntity_t e;
  memset(&e, 0, sizeof(e));
  AxisClear(e.axis);
  AxisClear(e.torsoAxis);
  e.frameModel = e.oldframeModel = e.torsoFrameModel = e.oldTorsoFrameModel = 1;
  e.frame = 1;
  e.torsoFrame = 2;
  e.oldTorsoFrame = 3;
  e.backlerp = 0.3f;
  e.torsoBacklerp = 0.6f;
  int list[BENCH_BONES];
  for (int b = 0; b < BENCH_BONES; b++) list[b] = b;

  S->calcBones(&e, list, BENCH_BONES);
  double start = Bench_Now();
  for (int i = 0; i < evaluations; i++) S->calcBones(&e, list, BENCH_BONES);
  const double seen = (Bench_Now() - start) * 1e6 / evaluations;
  start = Bench_Now();
  for (int i = 0; i < evaluations; i++) {
    e.torsoBacklerp = (float)(i & 255) / 256.0f;
    S->calcBones(&e, list, BENCH_BONES);
  }
  const double changed = (Bench_Now() - start) * 1e6 / evaluations;
  printf("R_CalcBones, %d bones: state seen before %.2f us, changed state %.2f us (%.1fx)\n", BENCH_BONES, seen,
         changed, seen > 0 ? changed / seen : 0.0);
  return 0;
}
