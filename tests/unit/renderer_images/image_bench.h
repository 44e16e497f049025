// image_bench.h: the fixture of the image tests: the probe build of the
// renderer library loaded through the fake engine, with forced capability
// records, a recording GL (no context) and a temporary home directory the
// fake file system reads. Fixture files come from the project's writers
// (tools/imagewriter.h) and its image tool (JPEG).
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "../../../tools/imagewriter.h"

// GL enums the tests name (the test does not include the GL headers)
enum : unsigned {
  T_TEXTURE_2D = 0x0DE1,
  T_TEXTURE_CUBE_MAP = 0x8513,
  T_CUBE_POSITIVE_X = 0x8515,
  T_RGB8 = 0x8051,
  T_RGBA8 = 0x8058,
  T_ALPHA8 = 0x803C,
  T_RGBA16F = 0x881A,
  T_DEPTH24 = 0x81A6,
  T_DXT1 = 0x83F0,
  T_DXT1A = 0x83F1,
  T_DXT3 = 0x83F2,
  T_DXT5 = 0x83F3,
  T_RGBA = 0x1908,
  T_UNSIGNED_BYTE = 0x1401,
  T_LUMINANCE8 = 0x8040,
  T_MIN_FILTER = 0x2801,
  T_UNPACK_ALIGNMENT = 0x0CF5,
};

enum { B_NOPICMIP = 1, B_NOCOMPRESSION = 2, B_ALPHA = 4, B_NORMALMAP = 8, B_RGBA16F = 16, B_DEPTH24 = 2048,
       B_LIGHTMAP = 16384, B_RGBE = 65536, B_ALPHATEST = 131072, B_DISPLACEMAP = 262144 };
enum { F_DEFAULT, F_LINEAR, F_NEAREST };
enum { W_REPEAT, W_CLAMP, W_EDGE_CLAMP };

struct Caps {
  glconfig_t c;
  glconfig2_t c2;
  // the forced bed: no NPOT, S3TC on, no float textures, a 2048 limit,
  // no driver mipmaps (so the software chain runs), a window
  Caps() {
    memset(&c, 0, sizeof(c));
    memset(&c2, 0, sizeof(c2));
    c.maxTextureSize = 2048;
    c.colorBits = 24;
    c.textureCompression = TC_S3TC;
    c.vidWidth = 1280;
    c.vidHeight = 720;
    c.driverType = GLDRV_MESA;
    c2.maxCubeMapTextureSize = 2048;
    c2.ARBTextureCompressionAvailable = brtrue;
  }
};

class ImageBench : public ::testing::Test {
 protected:
  void *lib = nullptr;
  refimport_t imports;
  refexport_t *re = nullptr;
  const imageProbe_t *img = nullptr;
  const glProbe_t *gl = nullptr;  // the recording GL
  std::string home;

  void SetUp() override { Start(Caps()); }

  void Start(const Caps &caps) {
    char tmpl[] = "/tmp/brimg.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    home = tmpl;
    GetRefAPI_t getRefAPI = nullptr;
    lib = Fake_LoadLibrary((std::string(BR_TEST_BINARY_DIR) + "/libzarnGL3probe.so").c_str(), &getRefAPI);
    ASSERT_TRUE(lib);
    R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
    ASSERT_TRUE(probeFn);
    Fake_InitImports(&imports, home.c_str());
    Fake_CvarUserSet("developer", "1");
    re = getRefAPI(REF_API_VERSION, &imports);
    img = probeFn()->images;
    gl = probeFn()->gl;
    ASSERT_TRUE(img);
    // the settings exist once bench() has registered them: gamma 1 keeps
    // pixels as they are (no hardware gamma here)
    img->bench(&caps.c, &caps.c2);
    Set("r_gamma", "1");
    img->colorMappings();
  }

  void TearDown() override {
    if (home.size()) {
      std::string cmd = "rm -rf '" + home + "'";
      if (system(cmd.c_str())) {
      }
    }
  }

  void Set(const char *name, const char *value) { imports.Cvar_Set(name, value); }

  // Every program text the registry reads, each an empty main: enough for
  // the recording GL to build the whole program set.
  void WriteBlankPrograms() {
    static const char *const files[] = {
        "generic", "lightMapping", "vertexLighting_DBS_world", "vertexLighting_DBS_entity", "geometricFill",
        "deferredLighting", "forwardLighting", "shadowFill", "reflection_CB", "skybox", "fogBrenth3", "fogGlobal",
        "heatHaze", "screen", "portal", "toneMapping", "contrast", "cameraEffects", "blurX", "blurY",
        "debugShadowMap", "vertexSkinning", "vertexAnimation", "deformVertexes", "reliefMapping"};
    for (const char *f : files) {
      Write(std::string("glsl/") + f + "_vp.glsl", "void main() {}\n");
      Write(std::string("glsl/") + f + "_fp.glsl", "void main() {}\n");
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

  // A JPEG from the project's image tool.
  void WriteJpeg(const std::string &qpath, const char *args) {
    const std::string path = home + "/" + qpath;
    for (size_t i = 1; i < path.size(); i++)
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0750);
    const std::string cmd = std::string(BR_TEST_BINARY_DIR) + "/tools/mkimage jpeg '" + path + "' " + args;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }

  // Runs f with stdout captured; answers the text, with "DROP: ..." when a
  // drop error ended it. Nothing with a destructor lives in f's frames.
  template <class F> std::string Output(F f) {
    testing::internal::CaptureStdout();
    if (setjmp(fakeDropJump) == 0) f();
    return testing::internal::GetCapturedStdout();
  }

  // Sets the running value at once, latched or not, as a restart would.
  static void SetInt(const char *name, int value) {
    cvar_t *cv = Fake_CvarFind(name);
    ASSERT_TRUE(cv) << name;
    cv->value = (float)value;
    cv->integer = value;
  }

  // The recording GL's calls of one entry since its last clear, in order, as "glName(args)".
  std::vector<std::string> Calls(const char *entry) {
    std::vector<std::string> out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, entry)) out.push_back(gl->describe(i));
    return out;
  }

  // The last recorded call of a kind, or null.
  const probeGLCall_t *Last(const char *call) {
    for (int i = img->glCalls() - 1; i >= 0; i--)
      if (!strcmp(img->glCall(i)->call, call)) return img->glCall(i);
    return nullptr;
  }
};
