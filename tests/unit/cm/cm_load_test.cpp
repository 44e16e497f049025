// cm_load_test.cpp: loading generated maps: what a good map gives, that
// every malformed file is refused with its message, the checksum against an
// independent MD4, shared server and client loads, clip handles, edges.
#include "cm_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace cmtest;
using bspgen::Map;

namespace {

// ---- an independent MD4 (RFC 1320), written from the RFC's description
struct RefMd4 {
  // Takes the bit of y where x has a 1 and the bit of z where it has a 0.
  static uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
  // The majority of the three bits.
  static uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
  static uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
  // Rotates left. The shift must lie between 1 and 31, since 0 would shift right by the full 32
  // bits, which is undefined; the tables below use 3 to 19.
  static uint32_t L(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

  // Pads a copy of the message to whole blocks of 64 bytes and mixes them one after another into
  // four words. The words are read and returned in the machine's byte order, so it gives MD4 on
  // little-endian machines.
  static void Digest(const std::vector<uint8_t> &msg, uint32_t out[4]) {
    std::vector<uint8_t> m = msg;
    uint64_t bits = (uint64_t)msg.size() * 8;
    // The marker is added even when the length already fits. A message of 3 bytes becomes 4, is
    // filled to 56, and with the 8 length bytes makes one block; one of 80 bytes is filled to 120
    // and makes two.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    // The length in bits of the message before padding, lowest byte first.
    for (int i = 0; i < 8; i++) m.push_back((uint8_t)(bits >> (8 * i)));
    uint32_t s[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t off = 0; off < m.size(); off += 64) {
      uint32_t X[16];
      for (int i = 0; i < 16; i++) memcpy(&X[i], &m[off + 4 * i], 4);
      uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
      static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
      static const int k3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
      // Three rounds of sixteen steps. They differ in the mixing function, the added constant, the
      // order in which the block's words are taken and the shifts.
      for (int i = 0; i < 48; i++) {
        uint32_t f, k;
        int sh;
        if (i < 16) f = F(b, c, d), k = X[i], sh = r1[i % 4];
        else if (i < 32) f = G(b, c, d) + 0x5a827999, k = X[(i % 4) * 4 + (i - 16) / 4], sh = r2[i % 4];
        else f = H(b, c, d) + 0x6ed9eba1, k = X[k3[i - 32]], sh = r3[i % 4];
        uint32_t t = L(a + f + k, sh);
        // The order matters: each word takes its neighbour's old value before that is overwritten,
        // and t was computed from the four old ones.
        a = d, d = c, c = b, b = t;
      }
      // The block's result is added to the state it started from, which the next block then
      // continues.
      s[0] += a, s[1] += b, s[2] += c, s[3] += d;
    }
    memcpy(out, s, 16);
  }
  // Folds the digest into 32 bits by exclusive or, the form in which Com_BlockChecksum gives it.
  static unsigned Block(const std::vector<uint8_t> &msg) {
    uint32_t w[4];
    Digest(msg, w);
    return w[0] ^ w[1] ^ w[2] ^ w[3];
  }
};

// Every kind of query with its answer, one line each: leafs, contents,
// clusters and PVS rows, areas and portals, traces of every kind, models.
// A query that raises a drop error answers with its message.
std::string QueryAnswers(void) {
  // The text is compared as a whole, so two states of the collision model count as equal when each
  // line matches.
  std::string out;
  auto line = [&](const char *what, const std::string &answer) { out += std::string(what) + " " + answer + "\n"; };
  auto num = [](long long v) { return std::to_string(v); };
  auto trace = [&](const trace_t &t) {
    // The fraction is cut to thousandths, so differences smaller than that do not show.
    return num((long long)(t.fraction * 1000)) + " " + num(t.startsolid) + " " + num(t.allsolid) + " " + num(t.contents);
  };
  vec3_t p = {0, 0, 32}, q = {-256, 0, 32}, mins = {-15, -15, -24}, maxs = {15, 15, 32}, yaw = {0, 90, 0},
         zero = {0, 0, 0};
  line("leaf", num(CM_PointLeafnum(p)));
  // The inner line is appended while the outer one's argument is being worked out, so the value
  // comes first and then an empty "leafcluster". If the query raises an error the inner line is
  // missing and the outer one carries the message.
  line("leafcluster", DropError([&] { line("cluster", num(CM_LeafCluster(CM_PointLeafnum(p)))); }));
  line("leafarea", DropError([&] { line("area", num(CM_LeafArea(CM_PointLeafnum(p)))); }));
  int list[16], last = -2;
  line("boxleafs", num(CM_BoxLeafnums(mins, maxs, list, 16, &last)) + " last " + num(last));
  line("contents", num(CM_PointContents(p, 0)));
  line("transformed", num(CM_TransformedPointContents(q, 0, zero, yaw)));
  line("clusters", num(CM_NumClusters()));
  // Starts at -1, so the answer for an invalid cluster is part of the comparison too.
  for (int c = -1; c <= 1; c++) line("pvs", CM_ClusterPVS(c) ? "row" : "none");
  for (int a = -1; a <= 1; a++) {
    line("connected", DropError([&] { line("answer", num(CM_AreasConnected(a, 0))); }));
    // Zeroed for each area so that bits from the previous one cannot show through.
    byte bits[MAX_MAP_AREA_BYTES] = {};
    int bytes = CM_WriteAreaBits(bits, sizeof(bits), a);
    line("areabits", num(bytes) + " " + num(bits[0]));
    // Nothing here closes the portal again, so the queries after this one are answered with it
    // open if the call succeeded.
    line("portal", DropError([&] { CM_AdjustAreaPortalState(a, 0, brtrue); }));
  }
  trace_t t;
  // Null bounds make it a trace of a point, and a mask of -1 accepts any contents.
  CM_BoxTrace(&t, p, q, nullptr, nullptr, 0, -1, TT_AABB);
  line("point trace", trace(t));
  CM_BoxTrace(&t, p, q, mins, maxs, 0, -1, TT_AABB);
  line("box trace", trace(t));
  CM_BoxTrace(&t, p, q, mins, maxs, 0, -1, TT_CAPSULE);
  line("capsule trace", trace(t));
  CM_BiSphereTrace(&t, p, q, 4, 12, 0, -1);
  line("bisphere trace", trace(t));
  clipHandle_t box = CM_TempBoxModel(mins, maxs, 0);
  CM_TransformedBoxTrace(&t, p, q, mins, maxs, box, -1, q, yaw, TT_AABB);
  line("temp box trace", trace(t));
  line("box contents", num(CM_TransformedPointContents(q, box, q, yaw)));
  line("models", num(CM_NumInlineModels()));
  line("inline", DropError([] { CM_InlineModel(1); }));
  // A null string is replaced because std::string cannot be built from one.
  line("entities", CM_EntityString() ? CM_EntityString() : "none");
  return out;
}

TEST(CmLoad, ReferenceMd4MatchesTheRfcVectors) {
  const struct {
    const char *in, *hex;
  } vectors[] = {{"abc", "a448017aaf21d8525fc10ae87aa6729d"},
                 {"message digest", "d9130a8164549fe818874806e1c7014b"},
                 {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                  "e33b4ddc9c38f2199c3e7b164fcc0536"}};
  // The reference is held against published digests first, and only then is the engine's checksum
  // held against it. The last vector has 80 characters, so more than one block is covered.
  for (const auto &v : vectors) {
    std::vector<uint8_t> msg(v.in, v.in + strlen(v.in));
    uint32_t w[4];
    RefMd4::Digest(msg, w);
    // Sixteen bytes as two digits each, and the terminator.
    char hex[33];
    const uint8_t *b = (const uint8_t *)w;
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", b[i]);
    EXPECT_STREQ(hex, v.hex) << v.in;
    EXPECT_EQ(Com_BlockChecksum(msg.data(), (int)msg.size()), RefMd4::Block(msg)) << v.in;
  }
}

TEST(CmLoad, MapChecksumIsTheBlockChecksumOfTheWholeFile) {
  for (const Map &m : {bspgen::FloorMap(), bspgen::TwoRoomsMap(), bspgen::PillarsMap(4)}) {
    std::vector<uint8_t> file = bspgen::Write(m);
    int checksum = 0;
    ASSERT_EQ(LoadBytes(file, &checksum), "");
    // The loader hands the checksum out as an int; the cast makes both sides unsigned for the
    // comparison.
    EXPECT_EQ((unsigned)checksum, RefMd4::Block(file));
  }
}

TEST(CmLoad, LumpChecksumsCoverTheElevenCollisionLumps) {
  Map m = bspgen::TwoRoomsMap();
  m.surfaces = bspgen::SurfacesMap(true).surfaces;  // no lump of the eleven is empty
  std::vector<uint8_t> file = bspgen::Write(m);
  dheader_t h;
  memcpy(&h, file.data(), sizeof(h));
  // The order is part of the result, because the final checksum is taken over the list of these
  // eleven. The numbers index the header's lump table.
  const int order[11] = {1, 4, 6, 5, 2, 9, 8, 7, 3, 13, 10};
  unsigned sums[11];
  for (int i = 0; i < 11; i++) {
    const lump_t &l = h.lumps[order[i]];
    // Cut out by the offsets in the file's own header, so the test does not depend on where the
    // writer put the lumps.
    std::vector<uint8_t> lump(file.begin() + l.fileofs, file.begin() + l.fileofs + l.filelen);
    ASSERT_FALSE(lump.empty());
    sums[i] = RefMd4::Block(lump);
    EXPECT_EQ(CM_LumpChecksum(file.data(), (int)file.size(), order[i]), sums[i]);
  }
  // Eleven checksums of four bytes make 44 bytes, which are hashed once more.
  std::vector<uint8_t> all((uint8_t *)sums, (uint8_t *)sums + sizeof(sums));
  EXPECT_EQ(CM_Checksum(file.data(), (int)file.size()), RefMd4::Block(all));
}

TEST(CmLoad, FloorMapLoadsWithOneClusterAndArea) {
  ASSERT_EQ(Load(bspgen::FloorMap()), "");
  EXPECT_EQ(CM_NumClusters(), 1);
  EXPECT_EQ(cm.numAreas, 1);
  EXPECT_EQ(CM_NumInlineModels(), 1);
  // The map has no visibility data; the row asked for below then has its bits set, so that nothing
  // is hidden.
  EXPECT_FALSE(cm.vised);
  EXPECT_EQ(cm.clusterBytes, 32);  // rounded up to whole 32-bit words
  EXPECT_EQ(CM_ClusterPVS(0)[0], 0xff);
  EXPECT_NE(strstr(CM_EntityString(), "worldspawn"), nullptr);
}

TEST(CmLoad, VersionsAndLumpOrderDoNotChangeTheContent) {
  Map v46 = bspgen::TwoRoomsMap(), shuffled = bspgen::TwoRoomsMap();
  v46.version = 46;
  shuffled.shuffleLumps = true;
  for (const Map &m : {bspgen::TwoRoomsMap(), v46, shuffled}) {
    ASSERT_EQ(Load(m), "");
    EXPECT_EQ(cm.numLeafs, 6);
    EXPECT_EQ(CM_NumClusters(), 3);
    EXPECT_EQ(cm.numAreas, 2);
    EXPECT_EQ(CM_NumInlineModels(), 2);
    // A point in the second room. Its area is 1 only if planes, nodes and leafs were each read
    // from the right lump.
    vec3_t p = {256, 0, 32};
    EXPECT_EQ(CM_LeafArea(CM_PointLeafnum(p)), 1);
  }
  std::vector<uint8_t> a = bspgen::Write(bspgen::TwoRoomsMap()), b = bspgen::Write(shuffled);
  // Were the files equal, the loop above would have loaded the same map twice and shown nothing
  // about the order.
  EXPECT_NE(a, b);  // the shuffle really moved the lumps
}

// Every malformed file the generator writes is refused with a clear drop
// error: never a crash, a hang or a read outside the file.
TEST(CmLoad, EveryMalformedFileIsRefusedWithItsMessage) {
  using namespace bspgen;
  // The messages are parts of the full text and are searched for, so a case still holds when the
  // wording around its part changes.
  const struct {
    int corruption;
    const char *message;
  } cases[] = {
      {C_SHORT_FILE, "is too short for a map header"},
      {C_LEAF_LUMP_47, "MOD_LoadBmodel: funny lump size"},
      {C_EMPTY_MODELS, "Map with no models"},
      {C_MODELS_513, "MAX_SUBMODELS exceeded"},
      {C_NO_SHADERS, "Map with no shaders"},
      {C_NO_LEAFS, "Map with no leafs"},
      {C_NO_PLANES, "Map with no planes"},
      {C_NO_NODES, "Map has no nodes"},
      {C_BAD_SIDE_SHADER, "CMod_LoadBrushSides: bad shaderNum: 1"},
      {C_BAD_BRUSH_SHADER, "CMod_LoadBrushes: bad shaderNum: -1"},
      {C_SURFACE_LUMP_SIZE, "CMod_LoadSurfaces: funny lump size"},
      {C_PATCH_4X3, "patch has fewer vertexes than its size"},  // 12 points named, 9 written
      {C_PATCH_3X131, "bad patch size 3 x 131"},
      {C_PATCH_65X65, "CMod_LoadSurfaces: MAX_PATCH_VERTS"},
      {C_PATCH_FEW_VERTS, "patch has fewer vertexes than its size"},
      {C_PATCH_NEGATIVE, "bad patch size -65537 x -65537"},
      {C_PATCH_PAST_VERTS, "surface vertexes out of range"},
      {C_SOUP_VERTS, "CMod_LoadSurfaces: SHADER_MAX_VERTEXES"},
      {C_SOUP_INDEXES, "CMod_LoadSurfaces: SHADER_MAX_INDEXES"},
      {C_SOUP_BAD_INDEX, "CMod_LoadSurfaces: Bad index in trisoup surface"},
      {C_LUMP_PAST_END, "has bad lump 2"},
      {C_NEGATIVE_LEN, "has bad lump 3"},
      {C_BAD_SIDE_PLANE, "CMod_LoadBrushSides: bad planeNum"},
      {C_BAD_NODE_PLANE, "CMod_LoadNodes: bad planeNum: -3"},
      {C_BAD_NODE_CHILD, "CMod_LoadNodes: node 0 has a bad child"},
      {C_BAD_LEAF_CHILD, "CMod_LoadNodes: node 0 has a bad child"},
      {C_NODE_CYCLE, "has a broken BSP tree at node 1"},
      {C_SHARED_NODE, "has a broken BSP tree"},
      {C_BAD_SIDE_RANGE, "CMod_LoadBrushes: bad side range"},
      {C_BAD_LEAF_BRUSH, "names a bad brush"},
      {C_BAD_LEAF_BRUSH_RANGE, "has a bad leaf brush range"},
      {C_BAD_LEAF_SURFACE, "names a bad surface"},
      {C_BAD_MODEL_BRUSHES, "CMod_LoadSubmodels: bad brush range for model 1"},
      {C_AREA_300, "has more than 256 areas"},
      {C_CLUSTER_HUGE, "has cluster 2147483647 beyond the map's 6 leafs"},
      {C_VIS_SHORT, "visibility lump too short"},
      {C_VIS_CLUSTER, "beyond the visibility rows"},
      {C_NAN_PLANE, "is not a finite plane"},
      {C_NAN_VERTEX, "non-finite vertex"},
      {C_NAN_MODEL, "non-finite bounds"},
      {C_ODD_PLANES, "bad planeNum"},
  };
  for (const auto &c : cases) {
    // The rooms supply areas, clusters and a second model, the other map a patch and a triangle
    // soup, so that each corruption finds something to damage.
    Map m = TwoRoomsMap();
    Map s = SurfacesMap(true);
    m.surfaces = s.surfaces;
    m.entities = s.entities;
    m.corruption = c.corruption;
    std::string err = Load(m);
    EXPECT_NE(err.find(c.message), std::string::npos)
        << kCorruptionNames[c.corruption] << ": got \"" << err << "\"";
    // what was loaded before the refusal is never walked
    vec3_t p = {0, 0, 0}, q = {100, 0, 0};
    // The answers of an empty model: leaf 0, no contents, and a trace that runs its full length.
    EXPECT_EQ(CM_PointLeafnum(p), 0);
    EXPECT_EQ(CM_PointContents(p, 0), 0);
    EXPECT_EQ(Box(p, q, nullptr, nullptr).fraction, 1);
    EXPECT_EQ(CM_NumInlineModels(), 0);
  }
  Map v45 = TwoRoomsMap();
  // Neither of the two versions the loader accepts. The message is compared in full here, as it
  // names the version found.
  v45.version = 45;
  EXPECT_EQ(Load(v45), "CM_LoadMap: maps/test.bsp has wrong version number (45 should be 47 for Dorn or 46 for Br3)");
}

TEST(CmLoad, RepairableFaultsLoadWithTheirSoundMeaning) {
  using namespace bspgen;
  Map few = TwoRoomsMap();
  few.corruption = C_BRUSH_FEW_SIDES;  // the floor brush keeps three of its sides
  ASSERT_EQ(Load(few), "");
  // A brush with too few sides is kept in its place with none, so the indexes of the brushes after
  // it stay right.
  EXPECT_EQ(cm.brushes[0].numsides, 0);  // ignored: never read past its sides
  // This point lies inside the floor brush of the undamaged map; with the brush ignored it is in
  // the open.
  vec3_t under = {-256, 0, -32};
  EXPECT_EQ(CM_PointContents(under, 0), 0);

  Map neg = TwoRoomsMap();
  neg.corruption = C_AREA_MINUS_5;
  ASSERT_EQ(Load(neg), "");
  // The area -5 is brought to -1, the value for no area.
  EXPECT_EQ(cm.leafs[0].area, -1);
  EXPECT_EQ(cm.leafs[0].cluster, -1);
  byte bits[MAX_MAP_AREA_BYTES] = {};
  // For no area the bits are all set, so nothing is held back; one byte is enough for the two
  // areas.
  EXPECT_EQ(CM_WriteAreaBits(bits, sizeof(bits), cm.leafs[0].area), 1);
  EXPECT_EQ(bits[0], 0xff);

  Map notWorld = TwoRoomsMap();
  notWorld.corruption = C_NOT_WORLDSPAWN;
  testing::internal::CaptureStdout();
  // This must not be an ASSERT: leaving the test here would skip the call that ends the capture of
  // the output.
  EXPECT_EQ(Load(notWorld), "");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("^3WARNING: expected worldspawn, found 'info_player_start'\n"), std::string::npos) << out;

  Map noNul = TwoRoomsMap();
  noNul.corruption = C_ENTITY_NO_NUL;
  ASSERT_EQ(Load(noNul), "");
  // The length is the same as the lump's, so the added terminator has cost no character.
  EXPECT_EQ((int)strlen(CM_EntityString()), cm.numEntityChars);  // terminated by the loader
}

TEST(CmLoad, PerPolyCollisionComesFromWorldspawnOrTheSetting) {
  // Surface 0 of this map is a patch and surface 1 a triangle soup. A soup takes part in collision
  // just when worldspawn or the setting asks for it.
  ASSERT_EQ(LoadBytes(bspgen::Write(bspgen::SurfacesMap(true))), "");
  EXPECT_TRUE(cm.perPolyCollision);
  EXPECT_NE(cm.surfaces[1], nullptr);  // the soup gets a collision record
  ASSERT_EQ(Load(bspgen::SurfacesMap(false)), "");
  EXPECT_FALSE(cm.perPolyCollision);
  EXPECT_NE(cm.surfaces[0], nullptr);  // patches always do
  EXPECT_EQ(cm.surfaces[1], nullptr);
  Cvar_Set("cm_forceTriangles", "1");
  // The setting is read while loading, so the map has to be loaded again for it to show.
  ASSERT_EQ(Load(bspgen::SurfacesMap(false)), "");
  EXPECT_NE(cm.surfaces[1], nullptr);
  // Set back, or later tests in this process would load their soups with collision too.
  Cvar_Set("cm_forceTriangles", "0");
}

TEST(CmLoad, ClipHandlesAndTheirErrors) {
  ASSERT_EQ(Load(bspgen::TwoRoomsMap()), "");
  vec3_t mins, maxs;
  // With two models the handles 0 and 1 name the map's own, 510 and 511 the temporary box and
  // capsule, and what lies between is refused.
  const struct {
    int handle;
    const char *error;
  } cases[] = {
      {-1, "CM_ClipHandleToModel: bad handle -1"},
      {2, "CM_ClipHandleToModel: bad handle 2 < 2 < 512"},
      {509, "CM_ClipHandleToModel: bad handle 2 < 509 < 512"},
      {512, "CM_ClipHandleToModel: bad handle 1024"},  // the handle plus 512, as the message always said
      {510, ""},
      {511, ""},
      {1, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(DropError([&] { CM_ModelBounds(c.handle, mins, maxs); }), c.error) << c.handle;
  // The map has two models and six leafs, so 2 and 6 are each the first number past the end.
  EXPECT_EQ(DropError([] { CM_InlineModel(2); }), "CM_InlineModel: bad number");
  EXPECT_EQ(DropError([] { CM_LeafCluster(6); }), "CM_LeafCluster: bad number");
  EXPECT_EQ(DropError([] { CM_LeafArea(-1); }), "CM_LeafArea: bad number");
  // The door's own bounds begin at 16 and end at 128 in these two directions; one unit of spread
  // gives 15 and 129.
  CM_ModelBounds(1, mins, maxs);  // the door, spread by one unit
  EXPECT_EQ(mins[0], 15);
  EXPECT_EQ(maxs[2], 129);
}

TEST(CmLoad, CubeBrushHasTwelveDistinctEdges) {
  ASSERT_EQ(Load(bspgen::CubeMap()), "");
  const cbrush_t &b = cm.brushes[0];
  // Two sides meet at each edge, so collecting them side by side finds 24. The loader has to drop
  // the second of each pair. The check is an ASSERT because the loops below walk by this count.
  ASSERT_EQ(b.numEdges, 12);
  for (int i = 0; i < b.numEdges; i++)
    for (int j = i + 1; j < b.numEdges; j++) {
      bool same = VectorCompare(b.edges[i].p0, b.edges[j].p0) && VectorCompare(b.edges[i].p1, b.edges[j].p1);
      // Neighbouring sides run along their common edge in opposite directions, so a duplicate may
      // have its ends exchanged.
      bool reversed = VectorCompare(b.edges[i].p0, b.edges[j].p1) && VectorCompare(b.edges[i].p1, b.edges[j].p0);
      EXPECT_FALSE(same || reversed) << i << " " << j;
    }
  for (int i = 0; i < b.numEdges; i++)
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(b.edges[i].p0[k] == 0 || b.edges[i].p0[k] == 64);
      // The winding served to find the edges and is no longer there after the load.
      EXPECT_EQ(b.sides[0].winding, nullptr);
    }
}

TEST(CmLoad, TempCapsuleLeavesTheBoxAsItWas) {
  ASSERT_EQ(Load(bspgen::FloorMap()), "");
  vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8}, cmins = {-30, -30, -30}, cmaxs = {30, 30, 30};
  EXPECT_EQ(CM_TempBoxModel(mins, maxs, 0), BOX_CLIP_HANDLE);
  // The temporary box has its brush just behind the map's own, at the index one past the last of
  // them.
  cbrush_t *box = &cm.brushes[cm.numBrushes];
  EXPECT_EQ(box->sides[0].plane->dist, 8);  // +X
  EXPECT_EQ(box->sides[1].plane->dist, 8);  // -X: plane (-1,0,0) at -mins
  // The edges belong to the box as well and must follow its bounds, since they are stored as
  // points and not derived from the planes.
  EXPECT_EQ(box->edges[0].p1[1], 8);
  // Asking for a capsule changes the capsule's bounds and nothing in the box brush, so the planes
  // and edges checked next still show the 8 of the first call.
  EXPECT_EQ(CM_TempBoxModel(cmins, cmaxs, 1), CAPSULE_CLIP_HANDLE);
  EXPECT_EQ(box->sides[0].plane->dist, 8);
  EXPECT_EQ(box->edges[0].p1[1], 8);
  vec3_t m2, M2;
  CM_ModelBounds(CAPSULE_CLIP_HANDLE, m2, M2);
  EXPECT_EQ(M2[0], 30);
}

// ---- loads through the file system
class CmFileLoad : public testing::Test {
 protected:
  static std::string root;
  static void SetUpTestSuite() {
    Start();
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/cmtestXXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/main").c_str(), 0755);
    mkdir((root + "/main/maps").c_str(), 0755);
    FILE *f = fopen((root + "/main/default.cfg").c_str(), "w");
    fputs("// defaults\n", f);  // an empty default.cfg is fatal
    fclose(f);
    // Both paths have to be set before FS_InitFilesystem, which looks for its files there. The
    // empty home path leaves this directory as the place to search.
    Cvar_Get("fs_basepath", root.c_str(), 0);
    Cvar_Get("fs_homepath", "", 0);
    FS_InitFilesystem();
  }
  // Writes the map below main, replacing a file of that name, so a test can change a map behind
  // the loader's back.
  static void Put(const char *name, const Map &m) {
    std::vector<uint8_t> bytes = bspgen::Write(m);
    FILE *f = fopen((root + "/main/" + name).c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};
std::string CmFileLoad::root;

TEST_F(CmFileLoad, ClientLoadOfTheServersMapKeepsItAndItsChecksum) {
  Put("maps/a.bsp", bspgen::TwoRoomsMap());
  int server = 0, client = 0, again = 0;
  EXPECT_EQ(DropError([&] { CM_LoadMap("maps/a.bsp", brfalse, &server); }), "");
  EXPECT_STREQ(cm.name, "maps/a.bsp");
  Put("maps/a.bsp", bspgen::FloorMap());  // a changed file is not read again
  EXPECT_EQ(DropError([&] { CM_LoadMap("maps/a.bsp", brtrue, &client); }), "");
  // The client gets the checksum of the map in memory. A fresh read would have found the one-model
  // floor map that was just written over it.
  EXPECT_EQ(client, server);
  EXPECT_EQ(CM_NumInlineModels(), 2);
  CM_ClearMap();
  // After the clear there is nothing to share, so the same name is now read from the file and
  // gives the changed map with its single model.
  EXPECT_EQ(DropError([&] { CM_LoadMap("maps/a.bsp", brtrue, &again); }), "");
  EXPECT_NE(again, server);
  EXPECT_EQ(CM_NumInlineModels(), 1);
  EXPECT_STREQ(cm.name, "");  // a client load records no name
  EXPECT_EQ(DropError([&] { CM_LoadMap("maps/missing.bsp", brfalse, &again); }), "Couldn't load maps/missing.bsp");
  // Taken straight after the refusal and compared with the answers after an explicit clear, so
  // anything left of the floor map would show.
  std::string refused = QueryAnswers();
  CM_ClearMap();
  EXPECT_EQ(refused, QueryAnswers());  // the map loaded before is gone too
  EXPECT_EQ(DropError([&] { CM_LoadMap("", brfalse, &again); }), "CM_LoadMap: NULL name");
}

}  // namespace

// A refused map leaves the collision model as a clear does: whatever the
// refused load had filled in before its check failed is gone, and every
// query answers as with no map.
TEST(CmLoad, EveryRefusalLeavesNoMapBehind) {
  using namespace bspgen;
  ASSERT_EQ(Load(TwoRoomsMap()), "");
  // The reference is a model that held a map and was cleared, which is the state a refused load
  // has to match.
  CM_ClearMap();
  const std::string noMap = QueryAnswers();
  ASSERT_EQ(Load(TwoRoomsMap()), "");
  ASSERT_NE(QueryAnswers(), noMap);  // the battery does tell a map from none
  int refusals = 0;
  // Ends before the corruptions that touch only the renderer's data;
  // RendererMapsLoadAndSharedLumpCorruptionsAreRefused takes those.
  for (int c = C_NONE + 1; c < C_GRIDSIZE_ZERO; c++) {
    // The corruptions from C_RENDER_FIRST on are written into the fog map; the earlier ones get
    // the rooms with the borrowed surfaces, as in the test of the messages.
    Map m = c < C_RENDER_FIRST ? TwoRoomsMap() : FogMap();
    if (c < C_RENDER_FIRST) {
      Map s = SurfacesMap(true);
      m.surfaces = s.surfaces;
      m.entities = s.entities;
    }
    m.corruption = c;
    std::string err = Load(m);
    if (err.empty()) continue;  // repaired, or the renderer's alone
    refusals++;
    // Each round is compared with the same reference, so remains of one refused load cannot hide
    // behind those of the next.
    EXPECT_EQ(QueryAnswers(), noMap) << kCorruptionNames[c] << ": " << err;
  }
  // Files that load are skipped above, so without a lower bound the test would also pass if the
  // loader stopped refusing them.
  EXPECT_GE(refusals, 50);
}

// The renderer's maps are collision maps too, and where the world loader
// refuses a corruption in a lump the collision model also reads, so does
// the collision loader: the two agree on which maps are refused.
TEST(CmLoad, RendererMapsLoadAndSharedLumpCorruptionsAreRefused) {
  using namespace bspgen;
  for (const Map &m : {RoomMap(), FogMap(), StitchMap(), ExternalLightmapMap()}) EXPECT_EQ(Load(m), "");
  // the lighting lumps and "gridsize" are the renderer's alone
  for (int c = C_GRIDSIZE_ZERO; c <= C_LIGHTMAP_PARTIAL; c++) {
    // A fresh map each time, so that the load sees one corruption and not the sum of those before
    // it.
    Map m = FogMap();
    m.corruption = c;
    EXPECT_EQ(Load(m), "") << kCorruptionNames[c];
  }
  const int shared[] = {C_PATCH_0X3,      C_LEAF_SURFACE_RANGE, C_MODEL_SURFACES,  C_FOG_FEW_SIDES,
                        C_VIS_5_BYTES,    C_VIS_ROW_BYTES,      C_FUNNY_SHADERS,   C_FUNNY_PLANES,
                        C_FUNNY_NODES,    C_FUNNY_LEAFSURFACES, C_FUNNY_MODELS,    C_FUNNY_VERTS,
                        C_FUNNY_INDEXES,  C_FUNNY_BRUSHES,      C_FUNNY_SIDES};
  for (int c : shared) {
    Map m = FogMap();
    m.corruption = c;
    // Any message will do here; what counts is that the load is refused.
    EXPECT_NE(Load(m), "") << kCorruptionNames[c];
  }
}
