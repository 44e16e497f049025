// world_fixture.h: a generated map loaded into the collision model, the
// server's entity world built over it, and a local entity array standing in
// for the game module's; helpers to place and link box, capsule and brush
// model entities and to trace. Every test program runs each test in a
// process of its own, so the globals start fresh.
#pragma once

#include "cm/cm_fixture.h"
#include "server/server.h"

#include <set>
#include <string>
#include <vector>

namespace svtest {

using bspgen::Map;
using bspgen::Region;
using bspgen::Split;

const int kNumEntities = MAX_GENTITIES - 2;  // below the world and none numbers

inline sharedEntity_t g_ents[MAX_GENTITIES];

// Loads the map, registers the local entity array and builds the sectors.
// Answers "" or the error that refused the map.
inline std::string LoadWorld(const Map &map, int numEntities = kNumEntities) {
  std::string err = cmtest::Load(map);
  if (!err.empty()) return err;
  memset(&sv, 0, sizeof(sv));
  memset(g_ents, 0, sizeof(g_ents));
  for (int i = 0; i < MAX_GENTITIES; i++) {
    g_ents[i].s.number = i;
    g_ents[i].r.ownerNum = ENTITYNUM_NONE;
  }
  sv.gentities = g_ents;
  sv.gentitySize = (int)sizeof(sharedEntity_t);
  sv.num_entities = numEntities;
  sv.state = SS_GAME;
  SV_ClearWorld();
  return "";
}

// Places entity n as a box (or a capsule) around origin and links it.
inline sharedEntity_t *LinkBox(int n, const vec3_t origin, const vec3_t mins, const vec3_t maxs,
                               int contents = CONTENTS_BODY, int svFlags = 0) {
  sharedEntity_t *e = &g_ents[n];
  VectorCopy(origin, e->r.currentOrigin);
  VectorCopy(mins, e->r.mins);
  VectorCopy(maxs, e->r.maxs);
  e->r.contents = contents;
  e->r.svFlags = svFlags;
  SV_LinkEntity(e);
  return e;
}

// A cube of half size h around (x, y, z).
inline sharedEntity_t *LinkCube(int n, float x, float y, float z, float h, int contents = CONTENTS_BODY,
                                int svFlags = 0) {
  vec3_t o = {x, y, z}, mn = {-h, -h, -h}, mx = {h, h, h};
  return LinkBox(n, o, mn, mx, contents, svFlags);
}

inline trace_t Trace(const vec3_t start, const vec3_t end, int pass = ENTITYNUM_NONE,
                     int mask = CONTENTS_SOLID | CONTENTS_BODY, const vec3_t mins = nullptr,
                     const vec3_t maxs = nullptr, traceType_t type = TT_AABB) {
  trace_t t;
  SV_Trace(&t, start, mins, maxs, end, pass, mask, type);
  return t;
}

inline std::vector<int> AreaEntities(const vec3_t mins, const vec3_t maxs, int maxcount = MAX_GENTITIES) {
  std::vector<int> list((size_t)maxcount + 1, -7);
  int n = SV_AreaEntities(mins, maxs, list.data(), maxcount);
  list.resize((size_t)n);
  return list;
}

// The two rooms of the canned map, with the doorway split at x = 32 so that
// its far half belongs to room 1's area: the door *1 (x 16..48) then stands
// in both areas, as a door between two areas does. Clusters: room 0 is 0,
// the doorway 1, room 1 is 2; rooms 0 and 2 cannot see each other.
inline Map DoorRoomsMap() { return bspgen::DoorRoomsMap(); }

// A strip of 20 cells of 64 units along x over a floor (top z = 0); cell k
// spans x -640 + 64k .. -576 + 64k, has cluster 19 - k and area k / 7. The
// box walk visits the cells from 19 down to 0, so a box over all of them
// meets clusters 0, 1, 2 ... in order and areas 2, 1, 0.
inline Map StripMap() {
  Map m;
  m.brushes.push_back(bspgen::Brush{{-640, -64, -16}, {640, 64, 0}});
  for (int k = 1; k < 20; k++) m.splits.push_back(Split{0, -640.0f + 64 * k});
  for (int k = 0; k < 20; k++) {
    float lo = k == 0 ? -1e6f : -640.0f + 64 * k, hi = k == 19 ? 1e6f : -576.0f + 64 * k;
    m.regions.push_back(Region{{lo, -1e6f, -1e6f}, {hi, 1e6f, 1e6f}, 19 - k, k / 7});
  }
  return m;
}

}  // namespace svtest
