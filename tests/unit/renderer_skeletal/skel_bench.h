// skel_bench.h: the fixture of the skeletal-model tests: the material bench
// (the probe build of the renderer library through the fake engine, with a
// started material system, so that loaders find or default their
// materials) plus the skeletal probe, recording vertex and index buffers
// and a forced skinning limit. Models are zeroed records the test owns.
#pragma once

#include "renderer_materials/material_bench.h"
#include "probe_skeletal.h"

#include <cmath>
#include <memory>

#include "../../../tools/mdxwriter.h"

class SkelBench : public MaterialBench {
 protected:
  const skeletalProbe_t *S = nullptr;
  std::vector<std::unique_ptr<model_t>> models;

  void SetUp() override {
    MaterialBench::SetUp();
    if (HasFatalFailure()) return;
    R_ProbeSkeletal_t fn = (R_ProbeSkeletal_t)dlsym(lib, "R_ProbeSkeletal");
    ASSERT_TRUE(fn);
    S = fn();
    Write("scripts/skel.shader", "skin/mat\n{\n  {\n    map textures/img.tga\n  }\n}\n");
    Init();
    M->initSkins();
    S->initBuffers();
    S->glConfig2->vboVertexSkinningAvailable = brtrue;
    S->glConfig2->maxVertexSkinningBones = 64;
    // the settings store outlives a test when the cases share a process
    Fake_CvarUserSet("r_vboModels", "1");
    Fake_CvarUserSet("r_showSkeleton", "0");
  }

  model_t *NewModel(const char *name = "models/test") {
    models.emplace_back(new model_t());
    memset(models.back().get(), 0, sizeof(model_t));
    Br_strncpyz(models.back()->name, name, sizeof(models.back()->name));
    return models.back().get();
  }

  // Runs a loader on a copy of the bytes (NUL-ended, as the file services
  // hand them over); out gets what was printed. The loader's answer, or
  // -1 after a drop error.
  template <class L> int Load(L loader, const std::string &bytes, std::string *out = nullptr) {
    std::vector<char> copy(bytes.begin(), bytes.end());
    copy.push_back(0);
    int result = -1;
    char *data = copy.data();
    const int size = (int)bytes.size();
    const std::string text = Output([&] { result = loader(data, size) ? 1 : 0; });
    if (out) *out = text;
    return result;
  }
};
