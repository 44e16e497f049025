// cm_trace.cpp: collision throughput on generated maps: about 2,000
// brushes, then a floor under 900 curved patches, then rolling terrain of
// triangle soups: the time to load each, and point, box and capsule traces
// per second over a fixed set of moves. Prints numbers; judges nothing.
#include "cm_local.h"

#include <chrono>
#include <vector>

#include "../tools/bspwriter.h"
#include "../tools/cm_host.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Load(const std::vector<uint8_t> &file) {
  int checksum;
  CM_ClearMap();
  Hunk_Clear();
  if (setjmp(abortframe)) {
    fprintf(stderr, "the benchmark map was refused\n");
    exit(1);
  }
  CM_LoadMapFromBuffer("maps/bench.bsp", file.data(), (int)file.size(), brfalse, &checksum);
}

double TracesPerSecond(traceType_t type, const float *mins, const float *maxs, const std::vector<float> &moves) {
  const int rounds = 20;
  trace_t t;
  float hits = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; r++)
    for (size_t i = 0; i + 6 <= moves.size(); i += 6) {
      CM_BoxTrace(&t, &moves[i], &moves[i + 3], mins, maxs, 0, CONTENTS_SOLID, type);
      hits += t.fraction;
    }
  double s = Seconds(start);
  if (hits < 0) printf("impossible\n");  // keeps the loop's results alive
  return rounds * (moves.size() / 6) / s;
}

// Loads the map, times its loads and three kinds of traces over moves
// (numMoves of them) spread across `size` at walking height.
void Measure(const char *name, const bspgen::Map &map, float size, int numMoves) {
  std::vector<uint8_t> file = bspgen::Write(map);
  const int loads = 5;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < loads; i++) Load(file);
  double loadMs = Seconds(start) * 1000 / loads;
  int facets = 0;
  for (int i = 0; i < cm.numSurfaces; i++)
    if (cm.surfaces[i] && cm.surfaces[i]->sc) facets += cm.surfaces[i]->sc->numFacets;
  printf("%s map: %d brushes, %d surfaces, %d facets, %d leafs, %d nodes, %zu bytes\n", name, cm.numBrushes,
         cm.numSurfaces, facets, cm.numLeafs, cm.numNodes, file.size());
  printf("%s load: %.2f ms per map\n", name, loadMs);

  // moves fixed by a seeded generator
  std::vector<float> moves;
  int seed = 12345;
  for (int i = 0; i < numMoves; i++) {
    float sx = Br_crandom(&seed) * size, sy = Br_crandom(&seed) * size;
    float ang = Br_random(&seed) * 6.2831853f, len = 64 + Br_random(&seed) * 512;
    float z = 24 + Br_random(&seed) * 160;
    float m[6] = {sx, sy, z, sx + cosf(ang) * len, sy + sinf(ang) * len, z - 16 + Br_random(&seed) * 32};
    moves.insert(moves.end(), m, m + 6);
  }
  vec3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
  double point = TracesPerSecond(TT_AABB, nullptr, nullptr, moves);
  double box = TracesPerSecond(TT_AABB, mins, maxs, moves);
  double capsule = TracesPerSecond(TT_CAPSULE, mins, maxs, moves);
  printf("%s point traces: %.0f per second\n", name, point);
  printf("%s box traces: %.0f per second\n", name, box);
  printf("%s capsule traces: %.0f per second (%.2f of box)\n", name, capsule, capsule / box);
}

}  // namespace

int main(void) {
  CM_HostStart(brtrue, 256);
  Measure("pillars", bspgen::PillarsMap(45), 64 * 45, 20000);
  Measure("patches", bspgen::PatchHeavyMap(30), 64 * 30, 4000);
  Measure("soups", bspgen::SoupHeavyMap(8), 16 * 32 * 4, 2000);
  return 0;
}
