// sv_trace_test.cpp: traces that combine the world with entities (which
// one stops the move, its number, fraction and plane), the pass entity and
// owner rules, moves that start inside entities, capsule entities, one-entity
// traces, contact, point contents, brush models and visibility. Expected
// fractions are worked out in the comments: a trace stops 0.125 in front of
// what it hits.
#include "world_fixture.h"

using namespace svtest;

namespace {

const float kEps = 1e-4f;

// ---- world and entities
// The floor's top is z = 0; entity 20 is a cube of 8 at (0, 0, 32) (z 24..40);
// entity 21 sits inside the floor.
TEST(SvWorldTrace, TheNearestOfWorldAndEntitiesStopsTheMove) {
  struct Case {
    const char *what;
    vec3_t start, end, mins, maxs;
    int pass;
    float fraction;
    int entityNum;
    vec3_t normal;
  };
  const Case cases[] = {
      // d1 24, d2 -104
      {"point onto the entity", {0, 0, 64}, {0, 0, -64}, {0, 0, 0}, {0, 0, 0}, ENTITYNUM_NONE, 23.875f / 128, 20, {0, 0, 1}},
      // the box's bottom meets the top: d1 20, d2 -108
      {"box onto the entity", {0, 0, 64}, {0, 0, -64}, {-4, -4, -4}, {4, 4, 4}, ENTITYNUM_NONE, 19.875f / 128, 20, {0, 0, 1}},
      // d1 56, d2 -72
      {"into the entity's side", {-64, 0, 32}, {64, 0, 32}, {0, 0, 0}, {0, 0, 0}, ENTITYNUM_NONE, 55.875f / 128, 20, {-1, 0, 0}},
      {"onto the floor", {100, 0, 64}, {100, 0, -64}, {0, 0, 0}, {0, 0, 0}, ENTITYNUM_NONE, 63.875f / 128, ENTITYNUM_WORLD, {0, 0, 1}},
      {"the floor hides what is under it", {200, 0, 64}, {200, 0, -64}, {0, 0, 0}, {0, 0, 0}, ENTITYNUM_NONE, 63.875f / 128, ENTITYNUM_WORLD, {0, 0, 1}},
      {"nothing in the way", {100, 0, 64}, {100, 0, 32}, {0, 0, 0}, {0, 0, 0}, ENTITYNUM_NONE, 1, ENTITYNUM_NONE, {0, 0, 0}},
      {"pass -2 sees the world alone", {0, 0, 64}, {0, 0, -64}, {0, 0, 0}, {0, 0, 0}, -2, 63.875f / 128, ENTITYNUM_WORLD, {0, 0, 1}},
      {"pass -2 and nothing in the way", {0, 0, 64}, {0, 0, 20}, {0, 0, 0}, {0, 0, 0}, -2, 1, ENTITYNUM_NONE, {0, 0, 0}},
  };
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  LinkCube(20, 0, 0, 32, 8);
  LinkCube(21, 200, 0, -32, 8);
  for (const Case &c : cases) {
    trace_t t = Trace(c.start, c.end, c.pass, CONTENTS_SOLID | CONTENTS_BODY, c.mins, c.maxs);
    EXPECT_NEAR(t.fraction, c.fraction, kEps) << c.what;
    EXPECT_EQ(t.entityNum, c.entityNum) << c.what;
    EXPECT_FALSE(t.startsolid) << c.what;
    for (int i = 0; i < 3; i++) {
      if (t.fraction < 1) {
        EXPECT_EQ(t.plane.normal[i], c.normal[i]) << c.what;
      }
      EXPECT_NEAR(t.endpos[i], c.start[i] + c.fraction * (c.end[i] - c.start[i]), 1e-3) << c.what;
    }
  }
}

// Entities in one column at different heights: the upper one stops a move
// from above whichever was linked first (the sector list runs newest first).
TEST(SvWorldTrace, TheNearestEntityWinsWhateverTheLinkOrder) {
  for (int order = 0; order < 2; order++) {
    ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
    int upper = order ? 30 : 31, lower = order ? 31 : 30;
    if (order) {
      LinkCube(upper, 0, 0, 100, 8);
      LinkCube(lower, 0, 0, 32, 8);
    } else {
      LinkCube(lower, 0, 0, 32, 8);
      LinkCube(upper, 0, 0, 100, 8);
    }
    vec3_t s = {0, 0, 200}, e = {0, 0, -64};
    trace_t t = Trace(s, e);
    EXPECT_EQ(t.entityNum, upper) << order;
    EXPECT_NEAR(t.fraction, (92 - 0.125f) / 264, kEps) << order;  // top at 108
  }
}

// Each entity stands in its own column; a trace down that column with a
// given pass entity either stops on it or on the floor below it.
TEST(SvWorldTrace, ThePassEntityItsOwnedEntitiesAndItsSiblingsAreSkipped) {
  enum { P = 5, O = 6, C = 7, S = 8, U = 9, X = 10 };
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  const int ents[] = {P, O, C, S, U, X};
  for (int k = 0; k < 6; k++) LinkCube(ents[k], -300.0f + 60 * k, 0, 32, 8, ents[k] == X ? 0x4 : CONTENTS_BODY);
  g_ents[P].r.ownerNum = O;  // P is owned by O
  g_ents[C].r.ownerNum = P;  // C is owned by P
  g_ents[S].r.ownerNum = O;  // S is P's sibling
  struct Case {
    const char *what;
    int target, pass;
    bool hit;
  };
  const Case cases[] = {
      {"the pass entity itself", P, P, false},
      {"an entity the pass entity owns", C, P, false},
      {"an entity the pass entity's owner owns", S, P, false},
      {"the pass entity's owner still blocks", O, P, true},
      {"an unrelated entity", U, P, true},
      {"no pass entity: the pass entity's kin block", P, ENTITYNUM_NONE, true},
      {"no pass entity: owned entities block", C, ENTITYNUM_NONE, true},
      {"a pass entity without owner skips no unowned entity", U, O, true},
      {"an owner passing skips what it owns", S, O, false},
      {"an owned entity passing is blocked by its owner", P, C, true},
      {"a sibling passing skips its siblings", P, S, false},
      {"a pass number no entity has", U, 5000, true},
      {"contents outside the mask", X, ENTITYNUM_NONE, false},
      {"pass -2", U, -2, false},
  };
  for (const Case &c : cases) {
    float x = g_ents[c.target].r.currentOrigin[0];
    vec3_t s = {x, 0, 64}, e = {x, 0, -64};
    trace_t t = Trace(s, e, c.pass);
    if (c.hit) {
      EXPECT_EQ(t.entityNum, c.target) << c.what;
      EXPECT_NEAR(t.fraction, 23.875f / 128, kEps) << c.what;
    } else {
      EXPECT_EQ(t.entityNum, ENTITYNUM_WORLD) << c.what;
      EXPECT_NEAR(t.fraction, 63.875f / 128, kEps) << c.what;
    }
  }
}

// Entity 20 is a cube of 8 at (0, 0, 32), entity 22 one at (0, 0, 80), 21
// is buried in the floor at (200, 0, -32).
TEST(SvWorldTrace, MovesThatStartInsideEntities) {
  struct Case {
    const char *what;
    vec3_t start, end, mins, maxs;
    bool startsolid, allsolid;
    float fraction;
    int entityNum;
  };
  const Case cases[] = {
      {"a point inside a box", {0, 0, 32}, {0, 0, 32}, {0, 0, 0}, {0, 0, 0}, true, true, 0, 20},
      {"a box reaching into one", {0, 0, 50}, {0, 0, 50}, {-12, -12, -12}, {12, 12, 12}, true, true, 0, 20},
      {"a box clear of both", {100, 0, 50}, {100, 0, 50}, {-12, -12, -12}, {12, 12, 12}, false, false, 1, ENTITYNUM_NONE},
      {"moving out of a box", {0, 0, 32}, {0, 0, 60}, {0, 0, 0}, {0, 0, 0}, true, false, 1, ENTITYNUM_NONE},
      // out of 20, then into 22's bottom at 72: d1 40, d2 -28
      {"out of one and into the next", {0, 0, 32}, {0, 0, 100}, {0, 0, 0}, {0, 0, 0}, true, false, 39.875f / 68, 22},
      {"the world holds the start: entities are not asked", {200, 0, -32}, {200, 0, -32}, {0, 0, 0}, {0, 0, 0}, true, true, 0, ENTITYNUM_WORLD},
  };
  // both link orders: the start-solid mark must survive a later, nearer hit
  // as well as come after one
  for (int order = 0; order < 2; order++) {
    ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
    LinkCube(order ? 22 : 20, 0, 0, order ? 80 : 32, 8);
    LinkCube(order ? 20 : 22, 0, 0, order ? 32 : 80, 8);
    LinkCube(21, 200, 0, -32, 8);
    for (const Case &c : cases) {
      trace_t t = Trace(c.start, c.end, ENTITYNUM_NONE, CONTENTS_SOLID | CONTENTS_BODY, c.mins, c.maxs);
      EXPECT_EQ(t.startsolid, c.startsolid ? brtrue : brfalse) << c.what << " order " << order;
      EXPECT_EQ(t.allsolid, c.allsolid ? brtrue : brfalse) << c.what << " order " << order;
      EXPECT_NEAR(t.fraction, c.fraction, kEps) << c.what << " order " << order;
      EXPECT_EQ(t.entityNum, c.entityNum) << c.what << " order " << order;
    }
  }
}

// Entity 40 is a box and 41 a capsule, both of half size 16 (the capsule
// is then a sphere of radius 16). A moving capsule is rounded against a
// capsule entity; a moving box meets a capsule entity's bounds as a box.
TEST(SvWorldTrace, CapsuleEntitiesCollideAsCapsules) {
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  LinkCube(40, 0, 0, 100, 16);
  LinkCube(41, 200, 0, 100, 16, CONTENTS_BODY, SVF_CAPSULE_CLIP);
  EXPECT_EQ(SV_ClipHandleForEntity(&g_ents[40]), BOX_CLIP_HANDLE);
  EXPECT_EQ(SV_ClipHandleForEntity(&g_ents[41]), CAPSULE_CLIP_HANDLE);
  struct Case {
    const char *what;
    float dy, dz;
    float size;  // half size of the moving box, 0 a point
    traceType_t type;
    bool hitsBox, hitsCapsule;
  };
  const Case cases[] = {
      {"point through the centre", 0, 0, 0, TT_AABB, true, true},
      {"point beside both", 0, 18, 0, TT_AABB, false, false},
      // a sphere of 4 whose centre passes 22.6 from the capsule's: its box still meets the box
      {"capsule past the edge", 16, 16, 4, TT_CAPSULE, true, false},
      {"capsule through the centre", 0, 0, 4, TT_CAPSULE, true, true},
  };
  for (const Case &c : cases) {
    for (int which = 0; which < 2; which++) {
      float cx = which ? 200 : 0;
      vec3_t s = {cx - 100, c.dy, 100 + c.dz}, e = {cx + 100, c.dy, 100 + c.dz};
      vec3_t mn = {-c.size, -c.size, -c.size}, mx = {c.size, c.size, c.size};
      trace_t t = Trace(s, e, ENTITYNUM_NONE, CONTENTS_BODY, mn, mx, c.type);
      bool hit = t.fraction < 1;
      EXPECT_EQ(hit, which ? c.hitsCapsule : c.hitsBox) << c.what << (which ? " (capsule)" : " (box)");
      if (hit) {
        EXPECT_EQ(t.entityNum, which ? 41 : 40) << c.what;
      }
    }
  }
}

// A tall capsule entity (radius 8, its sphere centres 24 above and below
// the origin) given a pitch of 90: only brush models turn, so traces and
// contact both meet it upright, and agree.
TEST(SvWorldTrace, BoxAndCapsuleEntitiesStayUprightWhateverTheirAngles) {
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  vec3_t origin = {0, 0, 100}, mn = {-8, -8, -32}, mx = {8, 8, 32};
  sharedEntity_t *e = LinkBox(41, origin, mn, mx, CONTENTS_BODY, SVF_CAPSULE_CLIP);
  VectorSet(e->r.currentAngles, 90, 0, 0);
  SV_LinkEntity(e);
  // a small capsule 4 above the upper sphere's centre: inside it when upright
  vec3_t cmn = {-1, -1, 127}, cmx = {1, 1, 129};
  EXPECT_TRUE(SV_EntityContact(cmn, cmx, e, TT_CAPSULE));
  // dropping onto its top: the upper sphere's top is at 132 (grown by 1: 133), not at 109
  vec3_t s = {0, 0, 200}, end = {0, 0, 50}, tmn = {-1, -1, -1}, tmx = {1, 1, 1};
  trace_t t = Trace(s, end, ENTITYNUM_NONE, CONTENTS_BODY, tmn, tmx, TT_CAPSULE);
  EXPECT_EQ(t.entityNum, 41);
  EXPECT_LT(t.fraction, 0.5f);
  EXPECT_GT(t.fraction, 0.4f);
}

// The door *1 (x 16..48, y -32..32, z 0..128) stands in the doorway of the
// dividing wall (x 0..64); nothing else closes the doorway.
TEST(SvWorldTrace, ADoorModelStopsMovesWhereItStands) {
  ASSERT_EQ(LoadWorld(DoorRoomsMap()), "");
  sharedEntity_t *door = &g_ents[9];
  SV_SetBrushModel(door, "*1");
  struct Case {
    const char *what;
    vec3_t origin, angles;
    float y;
    float fraction;
    int entityNum;
  };
  const Case cases[] = {
      // d1 116, d2 -184
      {"closed door", {0, 0, 0}, {0, 0, 0}, 0, 115.875f / 300, 9, },
      {"the wall beside it", {0, 0, 0}, {0, 0, 0}, 100, 99.875f / 300, ENTITYNUM_WORLD},
      {"door raised", {0, 0, 200}, {0, 0, 0}, 0, 1, ENTITYNUM_NONE},
      {"door moved along", {40, 0, 0}, {0, 0, 0}, 0, 155.875f / 300, 9},
      // turned a quarter about z, the door spans x -32..32, y 16..48
      {"door turned", {0, 0, 0}, {0, 90, 0}, 30, 67.875f / 300, 9},
      {"door turned, the old line is free", {0, 0, 0}, {0, 90, 0}, 0, 1, ENTITYNUM_NONE},
  };
  for (const Case &c : cases) {
    VectorCopy(c.origin, door->r.currentOrigin);
    VectorCopy(c.angles, door->r.currentAngles);
    SV_LinkEntity(door);
    vec3_t s = {-100, c.y, 64}, e = {200, c.y, 64};
    trace_t t = Trace(s, e, ENTITYNUM_NONE, CONTENTS_SOLID);
    EXPECT_NEAR(t.fraction, c.fraction, kEps) << c.what;
    EXPECT_EQ(t.entityNum, c.entityNum) << c.what;
    if (t.fraction < 1) {
      EXPECT_NEAR(t.plane.normal[0], -1, kEps) << c.what;
      EXPECT_NEAR(t.endpos[0], -100 + 300 * c.fraction, 1e-3) << c.what;
    }
  }
}

// ---- one entity, contact, contents
TEST(SvWorldTrace, ClipToEntityTracesThatEntityAlone) {
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  LinkCube(20, 0, 0, 32, 8);
  LinkCube(23, 100, 0, 32, 8);
  vec3_t s = {0, 0, 64}, e = {0, 0, -64};
  trace_t t;
  SV_ClipToEntity(&t, s, nullptr, nullptr, e, 20, CONTENTS_BODY, TT_AABB);
  EXPECT_NEAR(t.fraction, 23.875f / 128, kEps);
  EXPECT_EQ(t.entityNum, 20);
  // the floor below does not count, nor does an entity off the line
  SV_ClipToEntity(&t, s, nullptr, nullptr, e, 23, CONTENTS_SOLID | CONTENTS_BODY, TT_AABB);
  EXPECT_EQ(t.fraction, 1);
  SV_ClipToEntity(&t, s, nullptr, nullptr, e, 20, CONTENTS_SOLID, TT_AABB);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_FALSE(t.startsolid);
  for (int bad : {-1, kNumEntities, 5000}) {
    SV_ClipToEntity(&t, s, nullptr, nullptr, e, bad, -1, TT_AABB);
    EXPECT_EQ(t.fraction, 1) << bad;
  }
}

TEST(SvWorldTrace, ContactIsWhetherABoxStartsInsideTheEntity) {
  ASSERT_EQ(LoadWorld(DoorRoomsMap()), "");
  LinkCube(20, -200, 0, 32, 8);
  LinkCube(41, -300, 0, 100, 16, CONTENTS_BODY, SVF_CAPSULE_CLIP);
  SV_SetBrushModel(&g_ents[9], "*1");
  struct Case {
    const char *what;
    int ent;
    vec3_t mins, maxs;
    traceType_t type;
    bool contact;
  };
  const Case cases[] = {
      {"box overlapping a box", 20, {-202, -2, 30}, {-198, 2, 34}, TT_AABB, true},
      {"box apart from it", 20, {-180, 20, 20}, {-170, 30, 30}, TT_AABB, false},
      {"box inside the door", 9, {30, -2, 60}, {34, 2, 64}, TT_AABB, true},
      {"box in the open doorway above it", 9, {30, -2, 130}, {34, 2, 134}, TT_AABB, false},
      {"capsule at the capsule's centre", 41, {-302, -2, 98}, {-298, 2, 102}, TT_CAPSULE, true},
      // a sphere of 1.5 whose centre is 25 from the capsule's
      {"capsule in the corner of its bounds", 41, {-287, 13, 113}, {-284, 16, 116}, TT_CAPSULE, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SV_EntityContact(c.mins, c.maxs, &g_ents[c.ent], c.type), c.contact ? brtrue : brfalse) << c.what;
}

// On the door rooms: the door (9) at its place, a box entity 10 in room 0,
// and a box entity 12 overlapping the door.
TEST(SvWorldTrace, PointContentsJoinTheWorldAndTheEntitiesButThePassEntity) {
  ASSERT_EQ(LoadWorld(DoorRoomsMap()), "");
  SV_SetBrushModel(&g_ents[9], "*1");
  LinkCube(10, -200, 0, 32, 8);
  LinkCube(12, 32, 0, 100, 8);
  // a brush entity naming model 0 has no model of its own: the world, moved
  // up by 100, would otherwise put its floor into the air of room 0
  sharedEntity_t *w = &g_ents[13];
  w->r.bmodel = brtrue;
  w->s.modelindex = 0;
  VectorSet(w->r.mins, -64, -64, -64);
  VectorSet(w->r.maxs, 64, 64, 64);
  VectorSet(w->r.currentOrigin, -400, 0, 100);
  SV_LinkEntity(w);
  struct Case {
    const char *what;
    vec3_t p;
    int pass;
    int contents;
  };
  const Case cases[] = {
      {"in the floor", {-100, 0, -10}, ENTITYNUM_NONE, CONTENTS_SOLID},
      {"in the air", {-100, 0, 32}, ENTITYNUM_NONE, 0},
      {"in the door", {32, 0, 32}, ENTITYNUM_NONE, CONTENTS_SOLID},
      {"in the door, passing it", {32, 0, 32}, 9, 0},
      {"in a box entity", {-200, 0, 32}, ENTITYNUM_NONE, CONTENTS_BODY},
      {"in a box entity, passing it", {-200, 0, 32}, 10, 0},
      {"in the door and a box", {32, 0, 100}, ENTITYNUM_NONE, CONTENTS_SOLID | CONTENTS_BODY},
      {"in the door and a box, passing the box", {32, 0, 100}, 12, CONTENTS_SOLID},
      {"in the floor, passing an entity", {-200, 0, -10}, 10, CONTENTS_SOLID},
      {"in an entity of the world model", {-400, 0, 80}, ENTITYNUM_NONE, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(SV_PointContents(c.p, c.pass), c.contents) << c.what;
}

// ---- brush models
TEST(SvWorldBrushModel, SetBrushModelTakesTheInlineModelAndLinksIt) {
  ASSERT_EQ(LoadWorld(bspgen::TwoRoomsMap()), "");
  sharedEntity_t *e = &g_ents[9];
  SV_SetBrushModel(e, "*1");
  EXPECT_EQ(e->s.modelindex, 1);
  EXPECT_TRUE(e->r.bmodel);
  EXPECT_EQ(e->r.contents, -1);
  EXPECT_TRUE(e->r.linked);
  // the collision model's bounds of *1: its brush grown by one
  const float mn[3] = {15, -33, -1}, mx[3] = {49, 33, 129};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(e->r.mins[i], mn[i]);
    EXPECT_EQ(e->r.maxs[i], mx[i]);
  }
  EXPECT_EQ(SV_ClipHandleForEntity(e), 1);

  struct Case {
    const char *name;
    const char *error;
  };
  const Case cases[] = {
      {nullptr, "SV_SetBrushModel: NULL"},
      {"models/door.md3", "SV_SetBrushModel: models/door.md3 isn't a brush model"},
      {"", "SV_SetBrushModel:  isn't a brush model"},
      {"*2", "CM_InlineModel: bad number"},
      {"*-1", "CM_InlineModel: bad number"},
  };
  for (const Case &c : cases) {
    sharedEntity_t *f = &g_ents[11];
    EXPECT_EQ(cmtest::DropError([&] { SV_SetBrushModel(f, c.name); }), c.error) << (c.name ? c.name : "NULL");
    EXPECT_FALSE(f->r.linked);
  }
}

// ---- visibility
// Door rooms: p0 in room 0 (cluster 0, area 0), p3 in the doorway's near
// half (cluster 1, area 0), p1 in its far half (cluster 1, area 1), p2 in
// room 1 (cluster 2, area 1). Cluster 0 sees 0 and 1; 1 sees all; 2 sees 1, 2.
TEST(SvWorldVisibility, AClosedDoorHidesTheOtherAreaUnlessPortalsAreIgnored) {
  for (bool vised : {true, false}) {
    Map m = DoorRoomsMap();
    m.vis = vised;
    ASSERT_EQ(LoadWorld(m), "");
    SV_SetBrushModel(&g_ents[9], "*1");
    const svEntity_t &door = sv.svEntities[9];
    const vec3_t p0 = {-256, 0, 64}, p3 = {20, 0, 64}, p1 = {40, 0, 64}, p2 = {300, 0, 64};
    struct Case {
      const char *what;
      const float *a, *b;
      bool closed, open, ignoring;  // inPVS closed, inPVS open, ignoring portals
    };
    const Case cases[] = {
        {"room 0 to the doorway's near half", p0, p3, true, true, true},
        {"room 0 to the doorway's far half", p0, p1, false, true, true},
        {"room 0 to room 1", p0, p2, false, !vised, !vised},
        {"the doorway's far half to room 1", p1, p2, true, true, true},
        {"the doorway's near half to room 1", p3, p2, false, true, true},
    };
    for (const Case &c : cases) {
      std::string what = std::string(c.what) + (vised ? "" : " (no vis)");
      EXPECT_EQ(SV_inPVS(c.a, c.b), c.closed ? brtrue : brfalse) << what;
      EXPECT_EQ(SV_inPVSIgnorePortals(c.a, c.b), c.ignoring ? brtrue : brfalse) << what;
    }
    CM_AdjustAreaPortalState(door.areanum, door.areanum2, brtrue);
    for (const Case &c : cases) {
      EXPECT_EQ(SV_inPVS(c.a, c.b), c.open ? brtrue : brfalse) << c.what << " (open)";
      EXPECT_EQ(SV_inPVSIgnorePortals(c.a, c.b), c.ignoring ? brtrue : brfalse) << c.what << " (open)";
    }
    CM_AdjustAreaPortalState(door.areanum, door.areanum2, brfalse);
    EXPECT_FALSE(SV_inPVS(p0, p1));
  }
}

// The closed room's outside leafs have neither cluster nor area.
TEST(SvWorldVisibility, APointOutsideTheMapIsSeenFromNowhere) {
  ASSERT_EQ(LoadWorld(bspgen::BoxMap()), "");
  const vec3_t inside = {0, 0, 100}, inside2 = {200, 200, 100}, outside = {0, 0, 1000};
  EXPECT_TRUE(SV_inPVS(inside, inside2));
  EXPECT_TRUE(SV_inPVSIgnorePortals(inside, inside2));
  EXPECT_FALSE(SV_inPVS(inside, outside));
  EXPECT_FALSE(SV_inPVSIgnorePortals(inside, outside));
}

}  // namespace
