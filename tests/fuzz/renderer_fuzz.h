// renderer_fuzz.h: what the renderer fuzz targets share: the probe build of
// the renderer library loaded through the fake engine, its imports rooted at
// a scratch home directory the fake file system reads, the image bench's GL
// configuration and the material system's probe. Owns nothing past the
// process: the scratch directory is left for the system's temp cleaning.
// Must never hide a failed set-up: every step that fails aborts.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "fake_engine.h"
#include "probe_materials.h"

#define FUZZ_RENDERER_LIBRARY BR_FUZZ_BINARY_DIR "/libzarnGL3probe.so"
#define FUZZ_RENDERER_TEMPLATE_CHARS 64  // "/tmp/<name>.XXXXXX" and its end

struct FuzzRenderer {
  refimport_t imports;
  refexport_t *re = nullptr;
  void *lib = nullptr;
  std::string home;
  const imageProbe_t *img = nullptr;
  const materialProbe_t *mat = nullptr;
  glconfig_t config;
  glconfig2_t config2;

  // Quiet stdout (the loaders' warnings are many), a scratch home under
  // /tmp/<name>.XXXXXX holding the given folders (no name: a home that does
  // not exist), the library loaded and its API asked for. adjust may
  // replace imports before the library sees them.
  void Load(const char *name, std::initializer_list<const char *> dirs = {},
            void (*adjust)(refimport_t *) = nullptr) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    if (name) {
      char tmpl[FUZZ_RENDERER_TEMPLATE_CHARS];
      snprintf(tmpl, sizeof(tmpl), "/tmp/%s.XXXXXX", name);
      if (!mkdtemp(tmpl)) abort();
      home = tmpl;
      for (const char *dir : dirs) mkdir((home + "/" + dir).c_str(), 0750);
    } else {
      home = "/nonexistent";
    }
    GetRefAPI_t getRefAPI = nullptr;
    lib = Fake_LoadLibrary(FUZZ_RENDERER_LIBRARY, &getRefAPI);
    if (!lib) abort();
    Fake_InitImports(&imports, home.c_str());
    if (adjust) adjust(&imports);
    re = getRefAPI(REF_API_VERSION, &imports);
    if (!re) abort();
  }

  // Load, then the image and material probes and a small Mesa window's
  // configuration for the image bench.
  void Start(const char *name, std::initializer_list<const char *> dirs = {},
             void (*adjust)(refimport_t *) = nullptr) {
    Load(name, dirs, adjust);
    img = Probe<R_Probe_t>("R_Probe")()->images;
    mat = Probe<R_ProbeMaterials_t>("R_ProbeMaterials")();
    config.maxTextureSize = 2048;
    config.colorBits = 24;
    config.vidWidth = 320;
    config.vidHeight = 240;
    config.driverType = GLDRV_MESA;
    config2.maxCubeMapTextureSize = 2048;
  }

  // One of the library's probe entry points; a missing one aborts.
  template <class Fn>
  Fn Probe(const char *symbol) {
    Fn fn = (Fn)dlsym(lib, symbol);
    if (!fn) abort();
    return fn;
  }

  // The image bench, the built-in images and an empty material system.
  void Bench() {
    img->bench(&config, &config2);
    mat->builtinImages();
    mat->initShaders();
  }

  void Write(const std::string &qpath, const void *data, size_t size) {
    FILE *f = fopen((home + "/" + qpath).c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
  }

  void Remove(const std::string &qpath) { unlink((home + "/" + qpath).c_str()); }
};
