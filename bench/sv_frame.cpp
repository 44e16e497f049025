// sv_frame.cpp: what one server frame costs, as a share of its budget of
// 1000 / sv_fps ms: a dedicated engine started in-process on the shipped
// base folder (a generated map and the test game module), with bots in the
// world and the door moving, running whole server frames back to back.
//
//   bench_sv_frame [base folder] [map]   (defaults: <build>/base, tworooms)
#include "brcommon.h"
#include "server/server.h"

#include <chrono>
#include <stdio.h>
#include <string>

#define BENCH_FRAMES 20000
#define BENCH_BOTS 16

int main(int argc, char **argv) {
  std::string base = argc > 1 ? argv[1] : std::string(BR_BENCH_BINARY_DIR) + "/base";
  std::string map = argc > 2 ? argv[2] : "tworooms";
  char home[] = "/tmp/br-bench-sv.XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);

  Sys_PlatformInit();
  Sys_Milliseconds();
  std::string cmdline = "+set dedicated 1 +set developer 0 +set com_watchdog 0 +set fs_basepath " + base +
                        " +set fs_libpath " + base + " +set fs_homepath " + home + " +set tg_door 1 +map " + map;
  Com_Init((char *)cmdline.c_str());
  Cbuf_Execute();
  if (!com_sv_running->integer) {
    fprintf(stderr, "bench_sv_frame: the map did not spawn\n");
    return 1;
  }
  for (int i = 0; i < BENCH_BOTS; i++) Cbuf_AddText("t_addbot 0\n");
  Cbuf_Execute();

  int fps = SV_FrameRate();
  int budget = 1000 / fps;
  // Warm up, then time whole frames with exactly one game frame each.
  for (int i = 0; i < 200; i++) SV_Frame(budget);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < BENCH_FRAMES; i++) SV_Frame(budget);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double frameMs = seconds * 1000.0 / BENCH_FRAMES;
  printf("server frame on %s with %d bots: %.4f ms of a %d ms budget (sv_fps %d): %.3f%% of the budget\n",
         map.c_str(), BENCH_BOTS, frameMs, budget, fps, 100.0 * frameMs / budget);
  SV_Shutdown("bench done\n");
  std::string rm = std::string("rm -rf '") + home + "'";
  if (system(rm.c_str())) return 0;
  return 0;
}
