// material_bench.h: the fixture of the material tests: the probe build of
// the renderer library through the fake engine, on the image bench (a
// recording GL, forced capabilities, the built-in images), with a file
// listing whose order the test sets, a cinematic service that answers a
// chosen handle, and a temporary home directory holding the scripts, guides
// and images a test writes (the fixture scripts of fixtures/ among them).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "probe_materials.h"
#include "../../../tools/imagewriter.h"

namespace matbench {

// The listing the fake file system gives: the names in a folder, sorted, or
// the order a test set for that folder.
inline std::string &Home() {
  static std::string home;
  return home;
}
inline std::map<std::string, std::vector<std::string>> &Orders() {
  static std::map<std::string, std::vector<std::string>> orders;
  return orders;
}
inline int &CinematicHandle() {
  static int handle = -1;
  return handle;
}
inline refimport_t &Imports() {
  static refimport_t imports;
  return imports;
}

inline char **ListFiles(const char *dir, const char *ext, int *num) {
  std::vector<std::string> names;
  auto it = Orders().find(dir);
  if (it != Orders().end()) {
    names = it->second;
  } else if (DIR *d = opendir((Home() + "/" + dir).c_str())) {
    while (struct dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > strlen(ext) && n.compare(n.size() - strlen(ext), std::string::npos, ext) == 0)
        names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
  }
  size_t bytes = sizeof(char *) * (names.size() + 1);
  for (const auto &n : names) bytes += n.size() + 1;
  char **list = (char **)Imports().Z_Malloc((int)bytes);
  char *text = (char *)(list + names.size() + 1);
  for (size_t i = 0; i < names.size(); i++) {
    list[i] = text;
    memcpy(text, names[i].c_str(), names[i].size() + 1);
    text += names[i].size() + 1;
  }
  *num = (int)names.size();
  return list;
}

inline int PlayCinematic(const char *name, int x, int y, int w, int h, int bits) { return CinematicHandle(); }

}  // namespace matbench

class MaterialBench : public ::testing::Test {
 protected:
  void *lib = nullptr;
  refexport_t *re = nullptr;
  const imageProbe_t *img = nullptr;
  const glProbe_t *gl = nullptr;  // the recording GL
  const materialProbe_t *M = nullptr;
  std::string home;

  void SetUp() override {
    char tmpl[] = "/tmp/brmat.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    home = tmpl;
    matbench::Home() = home;
    matbench::Orders().clear();
    matbench::CinematicHandle() = -1;
    GetRefAPI_t getRefAPI = nullptr;
    lib = Fake_LoadLibrary((std::string(BR_TEST_BINARY_DIR) + "/libzarnGL3probe.so").c_str(), &getRefAPI);
    ASSERT_TRUE(lib);
    R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
    R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
    ASSERT_TRUE(probeFn && matFn);
    refimport_t &imports = matbench::Imports();
    Fake_InitImports(&imports, home.c_str());
    imports.FS_ListFiles = matbench::ListFiles;
    imports.CIN_PlayCinematic = matbench::PlayCinematic;
    Fake_CvarUserSet("developer", "1");
    re = getRefAPI(REF_API_VERSION, &imports);
    ASSERT_TRUE(re);
    img = probeFn()->images;
    gl = probeFn()->gl;
    M = matFn();
    glconfig_t c;
    glconfig2_t c2;
    memset(&c, 0, sizeof(c));
    memset(&c2, 0, sizeof(c2));
    c.maxTextureSize = 2048;
    c.colorBits = 24;
    c.vidWidth = 640;
    c.vidHeight = 480;
    c.driverType = GLDRV_MESA;
    c2.maxCubeMapTextureSize = 2048;
    img->bench(&c, &c2);
    imports.Cvar_Set("r_gamma", "1");
    img->colorMappings();
    M->builtinImages();
    M->clearFogCalls();
    WriteImage("textures/img.tga");
  }

  void TearDown() override {
    // The library stays loaded: unloaded, whatever its globals hold would be lost to the leak check
    // at exit (the engine, too, unloads its renderer only after shutting it down).
    if (home.size()) {
      std::string cmd = "rm -rf '" + home + "'";
      if (system(cmd.c_str())) {
      }
    }
  }

  void Write(const std::string &qpath, const std::string &data) {
    const std::string path = home + "/" + qpath;
    for (size_t i = 1; i < path.size(); i++)
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0750);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }

  void WriteImage(const std::string &qpath) { Write(qpath, imgw::Tga(imgw::Pattern(4, 4))); }

  // A fixture file of the repository into the home directory.
  void Fixture(const std::string &relative) {
    std::ifstream in(std::string(BR_TEST_SOURCE_DIR) + "/tests/unit/renderer_materials/fixtures/" + relative);
    ASSERT_TRUE(in.good()) << relative;
    std::stringstream s;
    s << in.rdbuf();
    Write(relative, s.str());
  }

  // Runs f with stdout captured; "DROP: ..." ends the text when a drop
  // error ended f. Nothing with a destructor lives in f's frames.
  template <class F> std::string Output(F f) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    if (setjmp(fakeDropJump) == 0) f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  std::string Init() {
    return Output([&] { M->initShaders(); });
  }

  shader_t *found = nullptr;
  std::string Find(const char *name, shaderType_t type = SHADER_3D_DYNAMIC, brboolean mip = brtrue) {
    found = nullptr;
    return Output([&] { found = M->findShader(name, type, mip); });
  }

  // The image bound to a stage's first bundle, by name ("" for none).
  static std::string ImageName(const shaderStage_t &st, int n = 0) {
    const image_t *image = st.bundle[0].image[n];
    return image ? image->name : "";
  }
};
