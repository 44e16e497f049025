// Malformed maps: every corruption switch of the map writer, applied to the
// fog map, ends in its drop error or loads with the meaning its check
// gives it; the temporary memory is a stack again afterwards, and (under
// the sanitizer build) nothing outside the file is read. Random damage is
// the fuzz target's (tests/fuzz/fuzz_bsp_render.cpp).
#include "world_bench.h"

namespace {

using namespace bspgen;


// what a load must end in: a drop error with this text, or (null) a load
// whose outcome the case checks
struct CorruptCase {
  int corruption;
  const char *drop;
};

const CorruptCase kCases[] = {
    {C_SHORT_FILE, "RE_LoadWorldMap: maps/test.bsp is too short for a map header"},
    {C_LEAF_LUMP_47, "LoadMap: funny lump size in maps/test.bsp"},
    {C_EMPTY_MODELS, "LoadMap: bad model count in maps/test.bsp"},
    {C_MODELS_513, nullptr},
    {C_NO_SHADERS, "ShaderForShaderNum: bad num 0"},
    {C_NO_LEAFS, "LoadMap: bad node child in maps/test.bsp"},
    {C_NO_PLANES, "LoadMap: bad node plane in maps/test.bsp"},
    {C_NO_NODES, nullptr},  // a world of leaves: the first leaf is the root
    {C_BAD_SIDE_SHADER, nullptr},
    {C_BAD_BRUSH_SHADER, nullptr},
    {C_SURFACE_LUMP_SIZE, "LoadMap: funny lump size in maps/test.bsp"},
    {C_PATCH_4X3, "ParseMesh: bad size"},
    {C_PATCH_3X131, "ParseMesh: bad size"},
    {C_PATCH_65X65, "ParseMesh: bad size"},
    {C_PATCH_FEW_VERTS, nullptr},
    {C_PATCH_NEGATIVE, "ParseMesh: bad size"},
    {C_PATCH_PAST_VERTS, "LoadMap: bad patch vertex range in maps/test.bsp"},
    {C_SOUP_VERTS, nullptr},
    {C_SOUP_INDEXES, nullptr},
    {C_SOUP_BAD_INDEX, "Bad index in face surface"},
    {C_LUMP_PAST_END, "LoadMap: bad lump 2 in maps/test.bsp"},
    {C_NEGATIVE_LEN, "LoadMap: bad lump 3 in maps/test.bsp"},
    {C_BAD_SIDE_PLANE, nullptr},  // not a fog brush's side
    {C_BAD_NODE_PLANE, "LoadMap: bad node plane in maps/test.bsp"},
    {C_BAD_NODE_CHILD, "LoadMap: bad node child in maps/test.bsp"},
    {C_BAD_LEAF_CHILD, "LoadMap: bad node child in maps/test.bsp"},
    {C_NODE_CYCLE, "LoadMap: bad node child in maps/test.bsp"},
    {C_SHARED_NODE, "LoadMap: bad node child in maps/test.bsp"},
    {C_BRUSH_FEW_SIDES, nullptr},
    {C_BAD_SIDE_RANGE, nullptr},
    {C_BAD_LEAF_BRUSH, nullptr},
    {C_BAD_LEAF_BRUSH_RANGE, nullptr},
    {C_BAD_LEAF_SURFACE, "LoadMap: bad mark surface in maps/test.bsp"},
    {C_BAD_MODEL_BRUSHES, nullptr},
    {C_AREA_300, "LoadMap: bad leaf area in maps/test.bsp"},
    {C_AREA_MINUS_5, nullptr},
    {C_VIS_SHORT, "LoadMap: bad visibility rows in maps/test.bsp"},
    {C_VIS_CLUSTER, "LoadMap: bad visibility rows in maps/test.bsp"},
    {C_NAN_PLANE, "LoadMap: bad plane in maps/test.bsp"},
    {C_NAN_VERTEX, "LoadMap: bad vertex in maps/test.bsp"},
    {C_NAN_MODEL, "LoadMap: bad model bounds in maps/test.bsp"},
    {C_ODD_PLANES, nullptr},  // the lost plane is on no side the renderer reads
    {C_ENTITY_NO_NUL, nullptr},
    {C_NOT_WORLDSPAWN, nullptr},
    {C_CLUSTER_HUGE, "LoadMap: bad leaf cluster in maps/test.bsp"},
    {C_SURFACE_TYPE_0, "Bad surfaceType"},
    {C_SURFACE_TYPE_6, "Bad surfaceType"},
    {C_SHADERNUM_COUNT, "ShaderForShaderNum: bad num 6"},
    {C_FACE_BAD_INDEX, "Bad index in face surface"},
    {C_FACE_PAST_VERTS, "LoadMap: bad surface vertex range in maps/test.bsp"},
    {C_FACE_PAST_INDEXES, "LoadMap: bad surface index range in maps/test.bsp"},
    {C_SURFACE_NEGATIVE, "LoadMap: bad surface count in maps/test.bsp"},
    {C_PATCH_0X3, "ParseMesh: bad size"},
    {C_LEAF_SURFACE_RANGE, "LoadMap: bad leaf surface range in maps/test.bsp"},
    {C_DEEP_CHAIN, "LoadMap: bad node depth in maps/test.bsp"},
    {C_MODEL_SURFACES, "LoadMap: bad model surface range in maps/test.bsp"},
    {C_FOG_BRUSH_RANGE, "fog brushNumber out of range"},
    {C_FOG_FEW_SIDES, "fog brush sideNumber out of range"},
    {C_FOG_VISIBLE_PAST, nullptr},
    {C_FOG_NAME_NO_NUL, nullptr},
    {C_SHADER_NAME_NO_NUL, nullptr},
    {C_VIS_5_BYTES, "LoadMap: bad visibility size in maps/test.bsp"},
    {C_VIS_ROW_BYTES, "LoadMap: bad visibility rows in maps/test.bsp"},
    {C_SURFACE_FOG, "LoadMap: bad surface fog in maps/test.bsp"},
    {C_FUNNY_SHADERS, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_PLANES, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_NODES, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_LEAFSURFACES, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_MODELS, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_VERTS, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_INDEXES, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_FOGS, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_BRUSHES, "LoadMap: funny lump size in maps/test.bsp"},
    {C_FUNNY_SIDES, "LoadMap: funny lump size in maps/test.bsp"},
    {C_GRIDSIZE_ZERO, nullptr},
    {C_GRIDSIZE_NEGATIVE, nullptr},
    {C_GRIDSIZE_TINY, nullptr},
    {C_GRID_SHORT, nullptr},
    {C_GRID_EMPTY, nullptr},
    {C_LIGHTMAP_PARTIAL, nullptr},
};

// One fresh renderer per case, so that no case sees another's hunk.
class WorldCorrupt : public WorldBench, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(WorldCorrupt, EndsInItsErrorOrItsMeaning) {
  const CorruptCase c = GetParam();
  Map m = FogMap();
  m.corruption = c.corruption;
  const std::string out = Load(m);
  EXPECT_EQ(DropOf(out), c.drop ? c.drop : "") << out;
  EXPECT_EQ(fake.tempBlocks, 0);
  EXPECT_EQ(fake.tempOrderFaults, 0);
  if (c.drop) {
    EXPECT_EQ(tr->world, nullptr);  // nothing half-built is published
    return;
  }
  ASSERT_EQ(tr->world, world);
  switch (c.corruption) {
    case C_AREA_MINUS_5:
      EXPECT_EQ(world->nodes[world->numDecisionNodes].area, -1);
      EXPECT_EQ(world->nodes[world->numDecisionNodes].cluster, -1);
      break;
    case C_FOG_VISIBLE_PAST: EXPECT_FALSE(world->fogs[1].hasSurface); break;
    case C_FOG_NAME_NO_NUL: EXPECT_TRUE(M->findByName(std::string(63, 'f').c_str())); break;
    case C_SHADER_NAME_NO_NUL: EXPECT_EQ(strlen(((const dshader_t *)world->shaders)[0].shader), 63u); break;
    case C_NOT_WORLDSPAWN:
      EXPECT_NE(out.find("WARNING: expected worldspawn found 'info_player_start'\n"), std::string::npos);
      break;
    case C_NO_NODES: EXPECT_EQ(world->numDecisionNodes, 0); break;
    case C_GRIDSIZE_ZERO:
    case C_GRIDSIZE_NEGATIVE: {
      // the default cells stay, and the lump written for them matches
      const char *value = c.corruption == C_GRIDSIZE_ZERO ? "0 0 0" : "64 -64 128";
      EXPECT_NE(out.find(std::string("WARNING: gridsize \"") + value + "\" needs three sizes above 0, keeping (64 64 128)\n"),
                std::string::npos)
          << out;
      EXPECT_FLOAT_EQ(world->lightGridSize[1], 64);
      EXPECT_NE(world->lightGridData, nullptr);
      EXPECT_EQ(out.find("WARNING: light grid mismatch\n"), std::string::npos) << out;
      break;
    }
    case C_GRIDSIZE_TINY:
      // taken as it is: its x bound passes the limit, so no lump could match
      EXPECT_FLOAT_EQ(world->lightGridSize[0], 0.001f);
      EXPECT_GT(world->lightGridBounds[0], 65536);
      [[fallthrough]];
    case C_GRID_SHORT:
    case C_GRID_EMPTY:
      EXPECT_NE(out.find("WARNING: light grid mismatch\n"), std::string::npos) << out;
      EXPECT_EQ(world->lightGridData, nullptr);
      EXPECT_EQ(out.find("WARNING: gridsize"), std::string::npos) << out;
      break;
    case C_LIGHTMAP_PARTIAL:
      // the cut-off record is not a lightmap: one whole one, the small atlas
      EXPECT_EQ(tr->lightmaps.currentElements, 1);
      EXPECT_EQ(tr->fatLightmapSize, 1024);
      EXPECT_NE(world->lightGridData, nullptr);
      break;
    default: break;
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, WorldCorrupt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CorruptCase> &info) {
                           std::string name = kCorruptionNames[info.param.corruption];
                           for (char &ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST(WorldCorruptTable, EverySwitchHasACase) {
  bool covered[C_COUNT] = {};
  for (const CorruptCase &c : kCases) covered[c.corruption] = true;
  for (int k = 1; k < C_COUNT; k++) EXPECT_TRUE(covered[k]) << "no case for " << kCorruptionNames[k];
}

}  // namespace
