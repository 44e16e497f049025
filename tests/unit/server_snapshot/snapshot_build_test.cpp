// snapshot_build_test.cpp: what a client's snapshot holds: never its own
// entity; what its view reaches through the PVS and the open area portals;
// always-sent entities; the entities addressed to some clients only; and
// the area bits of what it cannot see.
//
// The map: room 0 (x < 0, area 0, cluster 0), the doorway (x 0..64,
// cluster 1; its far half x 32..64 in area 1) and room 1 (x > 64, area 1,
// cluster 2). Each room sees the doorway, not the other room. The door's
// portal between areas 0 and 1 starts closed.
#include "snapshot_fixture.h"

namespace {

const float kRoom0X = -256, kFarDoorwayX = 52, kRoom1X = 300, kZ = 48;

TEST_F(SnapshotTest, ASnapshotNeverHoldsTheClientsOwnEntity) {
  CM_AdjustAreaPortalState(0, 1, brtrue);
  client_t *viewer = InWorld(0, kRoom0X, 0, kZ);
  InWorld(1, kRoom0X + 64, 0, kZ);
  snap::Cube(20, kRoom0X, 64, kZ);
  std::vector<int> got = Built(viewer);
  EXPECT_FALSE(Holds(got, 0));
  EXPECT_TRUE(Holds(got, 1));
  EXPECT_TRUE(Holds(got, 20));
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  // The player state is the game's, copied into the frame.
  EXPECT_EQ(viewer->frames[viewer->netchan.outgoingSequence & PACKET_MASK].ps.origin[0], kRoom0X);
  // A second snapshot, and the other player's, again leave each one out.
  EXPECT_FALSE(Holds(Built(viewer), 0));
  EXPECT_FALSE(Holds(Built(Client(1)), 1));
  EXPECT_TRUE(Holds(Built(Client(1)), 0));
}

TEST_F(SnapshotTest, TheOtherRoomIsSentOnlyWhileTheDoorPortalIsOpen) {
  client_t *viewer = InWorld(0, kRoom0X, 0, kZ);
  snap::Cube(30, kFarDoorwayX, 0, kZ, 4);  // area 1, cluster 1: in the PVS of room 0
  snap::Cube(31, kRoom1X, 0, kZ, 4);       // area 1, cluster 2: never in the PVS of room 0
  ASSERT_EQ(sv.svEntities[30].areanum, 1);
  ASSERT_EQ(sv.svEntities[30].areanum2, -1);
  const struct {
    const char *what;
    bool open;
    bool sent30;
  } steps[] = {
      {"portal closed at start", false, false},
      {"door opened", true, true},
      {"door closed again", false, false},
  };
  bool isOpen = false;
  for (const auto &s : steps) {
    if (s.open != isOpen) CM_AdjustAreaPortalState(0, 1, s.open ? brtrue : brfalse);
    isOpen = s.open;
    std::vector<int> got = Built(viewer);
    EXPECT_EQ(Holds(got, 30), s.sent30) << s.what;
    EXPECT_FALSE(Holds(got, 31)) << s.what;
    // Area 1 is marked unseen exactly while the portal is closed.
    const clientSnapshot_t *f = &viewer->frames[viewer->netchan.outgoingSequence & PACKET_MASK];
    EXPECT_EQ((f->areabits[0] & 0x2) != 0, !s.open) << s.what;
    EXPECT_EQ(f->areabits[0] & 0x1, 0) << s.what;  // its own area is seen
    EXPECT_GT(f->areabytes, 0) << s.what;
  }
}

TEST_F(SnapshotTest, AlwaysSentEntitiesAreSentWhereverTheyAre) {
  client_t *viewer = InWorld(0, kRoom0X, 0, kZ);
  snap::Cube(40, kRoom1X, 0, kZ, 4, SVF_ALWAYS_SENT);
  snap::Cube(41, kRoom1X, 64, kZ, 4);
  for (bool open : {false, true}) {
    CM_AdjustAreaPortalState(0, 1, open ? brtrue : brfalse);
    std::vector<int> got = Built(viewer);
    EXPECT_TRUE(Holds(got, 40)) << open;
    EXPECT_FALSE(Holds(got, 41)) << open;
    CM_AdjustAreaPortalState(0, 1, brfalse);
  }
  // Hidden beats always sent.
  snap::g_ents[40].r.svFlags |= SVF_HIDDEN;
  EXPECT_FALSE(Holds(Built(viewer), 40));
}

TEST_F(SnapshotTest, EntitiesForSomeClientsReachExactlyThoseClients) {
  const int viewers[] = {0, 2, 3, 31, 32, 35, 63};
  for (int v : viewers) InWorld(v, kRoom0X + v, 100, kZ);
  struct Case {
    const char *what;
    int svFlags;
    int loMask, hiMask, singleClient;
    std::set<int> reaches;
  };
  const Case cases[] = {
      {"hiMask bit 3", SVF_CLIENT_MASK, 0, 1 << 3, 0, {35}},
      {"loMask bit 2", SVF_CLIENT_MASK, 1 << 2, 0, 0, {2}},
      {"loMask bit 31 and hiMask bit 0", SVF_CLIENT_MASK, (int)(1u << 31), 1, 0, {31, 32}},
      {"hiMask bit 31", SVF_CLIENT_MASK, 0, (int)(1u << 31), 0, {63}},
      {"masks without the flag", 0, 1 << 2, 1 << 3, 0, {0, 2, 3, 31, 32, 35, 63}},
      {"only client 3", SVF_ONLY_ONE_CLIENT, 0, 0, 3, {3}},
      {"all but client 3", SVF_NOT_ONE_CLIENT, 0, 0, 3, {0, 2, 31, 32, 35, 63}},
      {"hidden", SVF_HIDDEN, 0, 0, 0, {}},
  };
  for (const Case &c : cases) {
    sharedEntity_t *e = snap::Cube(50, kRoom0X, -100, kZ, 4, c.svFlags);
    e->r.loMask = c.loMask;
    e->r.hiMask = c.hiMask;
    e->r.singleClient = c.singleClient;
    std::set<int> reached;
    for (int v : viewers)
      if (Holds(Built(Client(v)), 50)) reached.insert(v);
    EXPECT_EQ(reached, c.reaches) << c.what;
  }
}

TEST_F(SnapshotTest, TheGameMayKeepAnEntityOutAndProxiesStandInForOthers) {
  client_t *viewer = InWorld(0, kRoom0X, 0, kZ);
  // The stand-in module answers 0 to the snapshot callback: left out.
  snap::Cube(60, kRoom0X, 64, kZ)->r.snapshotCallback = brtrue;
  // A proxy in view brings in the entity it names, not itself.
  sharedEntity_t *proxy = snap::Cube(61, kRoom0X, -64, kZ, 4, SVF_VIS_PROXY);
  proxy->s.otherEntityNum = 62;
  snap::Cube(62, kRoom1X, 0, kZ);  // out of view itself
  std::vector<int> got = Built(viewer);
  EXPECT_FALSE(Holds(got, 60));
  EXPECT_FALSE(Holds(got, 61));
  EXPECT_TRUE(Holds(got, 62));
  auto calls = session::Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().cmd, GAME_SNAPSHOT_CALLBACK);
  EXPECT_EQ(calls.back().client, 60);
}

TEST_F(SnapshotTest, AWrongEntityNumberIsFixedAndABadOwnNumberIsADropError) {
  client_t *viewer = InWorld(0, kRoom0X, 0, kZ);
  snap::Cube(70, kRoom0X, 64, kZ)->s.number = 5;
  Cvar_Set("developer", "1");
  testing::internal::CaptureStdout();
  std::vector<int> got = Built(viewer);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("FIXING ENT->S.NUMBER!!!\n"), std::string::npos) << out;
  EXPECT_TRUE(Holds(got, 70));
  EXPECT_EQ(snap::g_ents[70].s.number, 70);

  snap::g_players[0].clientNum = MAX_GENTITIES;
  EXPECT_EQ(DropError([&] { SV_BuildClientSnapshot(viewer); }), "SV_SvEntityForGentity: bad gEnt");
}

TEST_F(SnapshotTest, EntitiesGoIntoTheRingOnceAndTheRingWraps) {
  client_t *viewer = InWorld(0, kRoom0X, 0, kZ);
  for (int n = 100; n < 110; n++) snap::Cube(n, kRoom0X + 8 * (n - 100), 64, kZ, 2);
  svs.nextSnapshotEntities = snap::kRing - 4;  // the next ten wrap round the end
  std::vector<int> got = Built(viewer);
  ASSERT_EQ(got.size(), 10u);
  for (int i = 0; i < 10; i++) EXPECT_EQ(got[i], 100 + i);
  EXPECT_EQ(svs.nextSnapshotEntities, snap::kRing + 6);
  EXPECT_EQ(svs.snapshotEntities[5].number, 109);
}

}  // namespace
