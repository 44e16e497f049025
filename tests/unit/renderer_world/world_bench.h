// world_bench.h: the fixture of the world loader's tests: the material
// bench (the probe build through the fake engine, a recording GL, the
// built-in images and the start-up materials) with the world probe, a
// counter for occlusion queries, the room's material scripts, and helpers
// that write generated maps and load them with the output captured.
#pragma once

#include "../renderer_materials/material_bench.h"
#include "probe_world.h"
#include "../../../tools/bspwriter.h"

class WorldBench : public MaterialBench {
 protected:
  const worldProbe_t *W = nullptr;
  world_t *world = nullptr;
  trGlobals_t *tr = nullptr;

  void SetUp() override {
    MaterialBench::SetUp();
    R_ProbeWorld_t worldFn = (R_ProbeWorld_t)dlsym(lib, "R_ProbeWorld");
    ASSERT_TRUE(worldFn);
    W = worldFn();
    world = W->world;
    tr = W->tr;
    Write("scripts/room.shader",
          "textures/room/sky\n{\n  skyparms - 512 -\n  {\n    map textures/img.tga\n  }\n}\n"
          "textures/room/fog\n{\n  fogparms ( 0.5 0.25 0.125 ) 64\n}\n"
          "textures/room/globalfog\n{\n  fogparms ( 0.25 0.5 1 ) 256\n}\n"
          "textures/room/floor\n{\n  {\n    map textures/img.tga\n  }\n}\n"
          "textures/room/wall\n{\n  {\n    map textures/img.tga\n  }\n}\n"
          "lights/x\n{\n  {\n    map textures/img.tga\n  }\n}\n"
          "textures/room/wave\n{\n  deformVertexes wave 100 sin 0 1 0 1\n  {\n    map textures/img.tga\n  }\n}\n"
          "textures/room/sprite\n{\n  deformVertexes autosprite\n  {\n    map textures/img.tga\n  }\n}\n");
    Init();
    W->initVBOs();
    W->fakeQueries();
  }

  void TearDown() override {
    MaterialBench::TearDown();
    Fake_HunkClear();  // the fake's block table outlives the library
  }

  // Writes the map and loads it; the text printed, "DROP: ..." at its end
  // when the load failed.
  std::string Load(const bspgen::Map &map, const std::string &name = "maps/test.bsp") {
    const std::vector<uint8_t> bytes = bspgen::Write(map);
    Write(name, std::string(bytes.begin(), bytes.end()));
    return LoadFile(name);
  }
  std::string LoadFile(const std::string &name) {
    return Output([&] { W->loadWorld(name.c_str()); });
  }
  // Loads again as after a renderer restart (a new map).
  std::string Reload(const bspgen::Map &map) {
    W->forgetWorld();
    W->initVBOs();
    return Load(map);
  }

  static std::string DropOf(const std::string &out) {
    const size_t at = out.rfind("DROP: ");
    return at == std::string::npos ? "" : out.substr(at + 6, out.find('\n', at) - at - 6);
  }

  // The recorded buffers with this name (vertex buffers, or index buffers).
  int CountVBOs(const std::string &name) {
    int n = 0;
    for (int i = 0; i < W->numVBOs(); i++) n += name == W->vbo(i)->name;
    return n;
  }
  VBO_t *FindVBO(const std::string &name) {
    for (int i = 0; i < W->numVBOs(); i++)
      if (name == W->vbo(i)->name) return W->vbo(i);
    return nullptr;
  }
  int CountIBOs(const std::string &name) {
    int n = 0;
    for (int i = 0; i < W->numIBOs(); i++) n += name == W->ibo(i)->name;
    return n;
  }

  // an engine-side set: latched settings change at once
  void CvarSet(const char *name, const char *value) { matbench::Imports().Cvar_Set(name, value); }

  surfaceType_t Type(int surface) { return *world->surfaces[surface].data; }
};
