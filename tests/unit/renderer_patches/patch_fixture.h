// patch_fixture.h: the fixture of the curved-patch tests: loads the probe
// build of the renderer library, takes its patch probe, and builds control
// grids and small worlds of grid surfaces in memory. Test builds only.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "probe_patches.h"

namespace patch_test {

struct Point {
  float x, y, z;
};

// A control grid of w columns and h rows; st runs 0..1 across it.
inline std::vector<srfVert_t> ControlGrid(int w, int h, const std::function<Point(int row, int col)> &at) {
  std::vector<srfVert_t> v(w * h);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      srfVert_t &p = v[r * w + c];
      memset(&p, 0, sizeof(p));
      const Point q = at(r, c);
      p.xyz[0] = q.x, p.xyz[1] = q.y, p.xyz[2] = q.z;
      p.st[0] = (float)c / (w - 1);
      p.st[1] = (float)r / (h - 1);
      for (int k = 0; k < 4; k++) p.paintColor[k] = p.lightColor[k] = 1;
    }
  return v;
}

inline const float *Vert(const srfGridMesh_t *g, int row, int col) { return g->verts[row * g->width + col].xyz; }

class PatchTest : public ::testing::Test {
 protected:
  void *lib = nullptr;
  refimport_t imports;
  const patchProbe_t *P = nullptr;
  std::vector<bspSurface_t> surfaces;

  void SetUp() override {
    const std::string path = std::string(BR_TEST_BINARY_DIR) + "/libzarnGL3probe.so";
    GetRefAPI_t getRefAPI = nullptr;
    lib = Fake_LoadLibrary(path.c_str(), &getRefAPI);
    ASSERT_TRUE(lib);
    R_ProbePatches_t probe = (R_ProbePatches_t)dlsym(lib, "R_ProbePatches");
    ASSERT_TRUE(probe);
    P = probe();
    Fake_InitImports(&imports, "/nonexistent");
    ASSERT_TRUE(getRefAPI(REF_API_VERSION, &imports));
    P->init();
    SetSubdivisions(4);
    SetStitching(1);
    Fake_CvarUserSet("developer", "1");
  }

  void TearDown() override {
    P->world->surfaces = nullptr;
    P->world->numSurfaces = 0;
  }

  // Both settings are latched: tests set the running value, as a restart would.
  static void SetSubdivisions(float value) {
    cvar_t *cv = Fake_CvarFind("r_subdivisions");
    ASSERT_TRUE(cv);
    cv->value = value;
    cv->integer = (int)value;
  }
  static void SetStitching(int on) {
    cvar_t *cv = Fake_CvarFind("r_stitchCurves");
    ASSERT_TRUE(cv);
    cv->value = (float)on;
    cv->integer = on;
  }

  srfGridMesh_t *Subdivide(int w, int h, const std::function<Point(int, int)> &at) {
    std::vector<srfVert_t> points = ControlGrid(w, h, at);
    return P->subdivide(w, h, points.data());
  }

  // The world being loaded holds these grids as its surfaces, in order.
  void World(const std::vector<srfGridMesh_t *> &grids) {
    surfaces.assign(grids.size(), bspSurface_t());
    for (size_t i = 0; i < grids.size(); i++) {
      memset(&surfaces[i], 0, sizeof(surfaces[i]));
      surfaces[i].data = &grids[i]->surfaceType;
    }
    P->world->surfaces = surfaces.data();
    P->world->numSurfaces = (int)surfaces.size();
  }
  srfGridMesh_t *Grid(int i) const { return (srfGridMesh_t *)surfaces[i].data; }
};

inline std::string Captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace patch_test
