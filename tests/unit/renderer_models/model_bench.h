// model_bench.h: the fixture of the model tests: the material bench (the
// probe build of the renderer through the fake engine, a temporary home
// directory) with the model registry started empty, helpers that write
// model files made by tools/md3writer.h, and in-memory meshes for the tag
// and bounds queries.
#pragma once

#include <array>

#include "../renderer_materials/material_bench.h"
#include "probe_models.h"
#include "../../../tools/md3writer.h"

class ModelBench : public MaterialBench {
 protected:
  const modelProbe_t *P = nullptr;
  trGlobals_t *T = nullptr;

  void SetUp() override {
    MaterialBench::SetUp();
    if (HasFatalFailure()) return;
    R_ProbeModels_t fn = (R_ProbeModels_t)dlsym(lib, "R_ProbeModels");
    ASSERT_TRUE(fn);
    P = fn();
    T = P->tr;
    Init();
    M->initSkins();
    P->init();
    Fake_ClearReadLog();
  }

  // The read log's model files (the material look-ups also read images).
  static std::string ModelReads() {
    std::istringstream log(Fake_ReadLog());
    std::string out;
    for (std::string line; std::getline(log, line);) {
      const size_t dot = line.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : line.substr(dot);
      if (ext != ".tga" && ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".dds") out += line + "\n";
    }
    return out;
  }

  // Registers name with the output captured into *out.
  brhandle_t Register(const std::string &name, std::string *out = nullptr) {
    brhandle_t h = -1;
    const std::string text = Output([&] { h = P->registerModel(name.c_str()); });
    if (out) *out = text;
    return h;
  }

  // An MD3 box of frames frames (the tests tell files apart by their frame count).
  void WriteMd3(const std::string &qpath, int frames, int version = md3w::MD3_VERSION) {
    md3w::Options o;
    o.numFrames = frames;
    o.version = version;
    Write(qpath, md3w::Md3(o));
  }
  void WriteMdc(const std::string &qpath, int frames, int version = md3w::MDC_VERSION) {
    md3w::Options o;
    o.numFrames = frames;
    o.version = version;
    Write(qpath, md3w::Mdc(o));
  }

  // A mesh of frames frames whose tags named names sit, in frame f, at
  // origins[f] with axes axes[f] (the same for every tag).
  mdvModel_t *Mesh(int frames, const std::vector<std::string> &names, const std::vector<std::array<float, 3>> &origins,
                   const std::vector<std::array<float, 9>> &axes) {
    mdvModel_t *m = (mdvModel_t *)calloc(1, sizeof(mdvModel_t));
    m->numFrames = frames;
    m->frames = (mdvFrame_t *)calloc(frames, sizeof(mdvFrame_t));
    m->numTags = (int)names.size();
    m->tagNames = (mdvTagName_t *)calloc(names.size() + 1, sizeof(mdvTagName_t));
    m->tags = (mdvTag_t *)calloc((size_t)frames * names.size() + 1, sizeof(mdvTag_t));
    for (size_t t = 0; t < names.size(); t++) strncpy(m->tagNames[t].name, names[t].c_str(), MAX_BRPATH - 1);
    for (int f = 0; f < frames; f++) {
      for (size_t t = 0; t < names.size(); t++) {
        mdvTag_t *tag = &m->tags[f * names.size() + t];
        for (int k = 0; k < 3; k++) tag->origin[k] = origins[f][k] + (float)t;
        for (int k = 0; k < 9; k++) tag->axis[k / 3][k % 3] = axes[f][k];
      }
    }
    owned.push_back(m->frames);
    owned.push_back(m->tagNames);
    owned.push_back(m->tags);
    owned.push_back(m);
    return m;
  }

  void TearDown() override {
    for (void *p : owned) free(p);
    MaterialBench::TearDown();
  }

 private:
  std::vector<void *> owned;
};
