// sv_world.cpp: the cost of entities in the server's traces. On a floor
// with pillars, 1000 player-sized entities are linked into the sector tree;
// the same fixed set of moves is traced through the world alone (pass
// entity -2) and through world and entities, as points and as boxes, and
// the program prints the rates and their ratios, plus the rate of area
// queries. Prints numbers; judges nothing.
#include "cm_local.h"
#include "server/server.h"

#include <chrono>
#include <vector>

#include "../tools/bspwriter.h"
#include "../tools/cm_host.h"

namespace {

const int kEntities = 1000;
const int kMoves = 2000;
const int kRounds = 10;

sharedEntity_t g_ents[MAX_GENTITIES];

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void LoadWorld(const bspgen::Map &map) {
  std::vector<uint8_t> file = bspgen::Write(map);
  int checksum;
  CM_ClearMap();
  Hunk_Clear();
  if (setjmp(abortframe)) {
    fprintf(stderr, "the benchmark map was refused: %s\n", com_errorMessage);
    exit(1);
  }
  CM_LoadMapFromBuffer("maps/bench.bsp", file.data(), (int)file.size(), brfalse, &checksum);
  memset(&sv, 0, sizeof(sv));
  for (int i = 0; i < MAX_GENTITIES; i++) {
    g_ents[i].s.number = i;
    g_ents[i].r.ownerNum = ENTITYNUM_NONE;
  }
  sv.gentities = g_ents;
  sv.gentitySize = (int)sizeof(sharedEntity_t);
  sv.num_entities = kEntities + 1;
  sv.state = SS_GAME;
  SV_ClearWorld();
}

// Answers traces per second; `hits` collects the entities struck.
double TracesPerSecond(const std::vector<float> &moves, const float *mins, const float *maxs, int pass, int *hits) {
  trace_t t;
  float sum = 0;
  *hits = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; r++)
    for (size_t i = 0; i + 6 <= moves.size(); i += 6) {
      SV_Trace(&t, &moves[i], mins, maxs, &moves[i + 3], pass, CONTENTS_SOLID | CONTENTS_BODY, TT_AABB);
      sum += t.fraction;
      if (r == 0 && t.entityNum < ENTITYNUM_WORLD) (*hits)++;
    }
  double s = Seconds(start);
  if (sum < 0) printf("impossible\n");  // keeps the loop's results alive
  return kRounds * (double)(moves.size() / 6) / s;
}

}  // namespace

int main(void) {
  CM_HostStart(brtrue, 128);
  const int pillars = 16;  // a floor of 2048 x 2048 with 256 pillars
  const float size = 64.0f * pillars;
  LoadWorld(bspgen::PillarsMap(pillars));

  int seed = 777;
  vec3_t pmins = {-15, -15, -24}, pmaxs = {15, 15, 32};
  for (int n = 1; n <= kEntities; n++) {
    sharedEntity_t *e = &g_ents[n];
    VectorSet(e->r.currentOrigin, Br_crandom(&seed) * size, Br_crandom(&seed) * size, 24 + Br_random(&seed) * 64);
    VectorCopy(pmins, e->r.mins);
    VectorCopy(pmaxs, e->r.maxs);
    e->r.contents = CONTENTS_BODY;
    SV_LinkEntity(e);
  }

  std::vector<float> moves;
  for (int i = 0; i < kMoves; i++) {
    float sx = Br_crandom(&seed) * size, sy = Br_crandom(&seed) * size;
    float ang = Br_random(&seed) * 6.2831853f, len = 64 + Br_random(&seed) * 512;
    float z = 24 + Br_random(&seed) * 96;
    float m[6] = {sx, sy, z, sx + cosf(ang) * len, sy + sinf(ang) * len, z - 16 + Br_random(&seed) * 32};
    moves.insert(moves.end(), m, m + 6);
  }

  printf("map: %d brushes, %d leafs; %d entities linked, %d moves of 64-576 units\n", cm.numBrushes, cm.numLeafs,
         kEntities, kMoves);
  int worldHits, entHits;
  double pw = TracesPerSecond(moves, nullptr, nullptr, -2, &worldHits);
  double pe = TracesPerSecond(moves, nullptr, nullptr, ENTITYNUM_NONE, &entHits);
  printf("point traces, world only:        %10.0f per second\n", pw);
  printf("point traces, world and entities: %10.0f per second (%.2f of world only; %d of %d moves stopped by an entity)\n",
         pe, pe / pw, entHits, kMoves);
  double bw = TracesPerSecond(moves, pmins, pmaxs, -2, &worldHits);
  double be = TracesPerSecond(moves, pmins, pmaxs, ENTITYNUM_NONE, &entHits);
  printf("box traces, world only:          %10.0f per second\n", bw);
  printf("box traces, world and entities:   %10.0f per second (%.2f of world only; %d of %d moves stopped by an entity)\n",
         be, be / bw, entHits, kMoves);

  // area queries of a player's move bounds
  int list[MAX_GENTITIES];
  long found = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; r++)
    for (size_t i = 0; i + 6 <= moves.size(); i += 6) {
      vec3_t mn, mx;
      for (int k = 0; k < 3; k++) {
        mn[k] = (moves[i + k] < moves[i + 3 + k] ? moves[i + k] : moves[i + 3 + k]) + pmins[k] - 1;
        mx[k] = (moves[i + k] < moves[i + 3 + k] ? moves[i + 3 + k] : moves[i + k]) + pmaxs[k] + 1;
      }
      found += SV_AreaEntities(mn, mx, list, MAX_GENTITIES);
    }
  double s = Seconds(start);
  printf("area queries of the moves' bounds: %10.0f per second (%.1f entities each)\n", kRounds * kMoves / s,
         (double)found / (kRounds * kMoves));
  return 0;
}
