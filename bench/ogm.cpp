// ogm.cpp (bench_ogm): decoding and converting one 256 x 128 Ogg/Theora
// frame as a share of its 40 ms period at 25 frames a second, for solid
// frames and for colour bars (files from tools/mkogm). Each sample sets the
// decoder up and runs it through the video with the sound, frame by frame.
// Median of five samples. Prints figures; asserts nothing.
#include "client/cin_ogm.h"
#include "client/cl_cin.h"
#include "client/snd_local.h"
#include "sys/con_local.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#define BENCH_FRAMES 50
#define BENCH_FPS 25
#define BENCH_PERIOD_MS (1000.0 / BENCH_FPS)

static void BenchRaw(int, int, int, int, int, const byte *, float, int) {}

static double Share(const char *path) {
  std::vector<double> samples;
  for (int round = 0; round < 5; round++) {
    if (Cin_OGM_Init(path) != 0) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    int frames = 0;
    // one frame period a run: every frame is decoded and converted
    for (int t = 0; t < BENCH_FRAMES * 40 && !Cin_OGM_Run(t); t += 40) frames++;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Cin_OGM_Shutdown();
    if (!frames) return -1;
    samples.push_back(ms / frames / BENCH_PERIOD_MS);
  }
  std::sort(samples.begin(), samples.end());
  return samples[2];
}

int main(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) CON_SetOutput(null);
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  char tmpl[] = "/tmp/brbenchogm.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  mkdir((root + "/main").c_str(), 0750);
  mkdir((root + "/main/video").c_str(), 0750);
  FILE *cfg = fopen((root + "/main/default.cfg").c_str(), "wb");
  if (!cfg) return 1;
  fputs("//\n", cfg);
  fclose(cfg);
  const char *kinds[2][2] = {{"solid", "--solid 90,60,200"}, {"bars", "--bars"}};
  for (auto &k : kinds) {
    const std::string cmd = std::string("'" BR_BENCH_BINARY_DIR "/tools/mkogm' '") + root + "/main/video/" + k[0] +
                            ".ogm' --size 256x128 --fps 25 --frames " + std::to_string(BENCH_FRAMES) + " " + k[1];
    if (system(cmd.c_str())) {
      fprintf(stderr, "bench_ogm: %s failed\n", cmd.c_str());
      return 1;
    }
  }
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();
  si.RawSamples = BenchRaw;
  currentHandle = -1;

  printf("Ogg/Theora frame decoding and conversion, 256 x 128, share of the %.0f ms frame period:\n",
         BENCH_PERIOD_MS);
  for (auto &k : kinds) {
    const std::string path = std::string("video/") + k[0] + ".ogm";
    printf("  %-6s %.4f\n", k[0], Share(path.c_str()));
  }
  const std::string rm = "rm -rf '" + root + "'";
  if (system(rm.c_str())) {
  }
  return 0;
}
