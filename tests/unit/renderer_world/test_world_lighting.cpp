// The world loader's lighting lumps through generated maps: the room's
// light grid and lights, and the external-lightmap map whose lightmaps
// are read from the map's folder in name order (deluxe maps alternating).
// The lighting switches of the map writer are in test_world_corrupt.cpp.
#include "world_bench.h"

namespace {

using namespace bspgen;

class WorldLighting : public WorldBench {
 protected:
  static std::vector<std::string> Names(const growList_t &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.currentElements; i++) out.push_back(((image_t *)list.elements[i])->name);
    return out;
  }
};

TEST_F(WorldLighting, TheRoomsGridMatchesItsBoundsAndItsLightsAreRead) {
  const std::string out = Load(RoomMap());
  ASSERT_EQ(DropOf(out), "") << out;
  EXPECT_EQ(out.find("light grid mismatch"), std::string::npos) << out;
  ASSERT_NE(world->lightGridData, nullptr);
  EXPECT_EQ(world->numLightGridPoints,
            world->lightGridBounds[0] * world->lightGridBounds[1] * world->lightGridBounds[2]);
  EXPECT_GT(world->numLightGridPoints, 8);
  for (int j = 0; j < 3; j++) EXPECT_FLOAT_EQ(world->lightGridSize[j], j == 2 ? 128 : 64) << j;
  // the first point stands at the grid's origin, the last one cell short of
  // each bound
  const int last = world->numLightGridPoints - 1;
  for (int j = 0; j < 3; j++) {
    EXPECT_FLOAT_EQ(world->lightGridData[0].origin[j], world->lightGridOrigin[j]) << j;
    EXPECT_FLOAT_EQ(world->lightGridData[last].origin[j],
                    world->lightGridOrigin[j] + (world->lightGridBounds[j] - 1) * world->lightGridSize[j])
        << j;
  }
  // the atlas holds the room's single lightmap
  EXPECT_EQ(Names(tr->lightmaps), std::vector<std::string>{"_fatlightmap0"});
}

TEST_F(WorldLighting, ExternalLightmapsAreReadFromTheMapsFolderInNameOrder) {
  for (const LightmapFile &f : ExternalLightmapFiles())
    Write("maps/external/" + f.name, std::string(f.bytes.begin(), f.bytes.end()));
  const auto path = [](int k) { return "maps/external/lm_" + std::to_string(k) + ".tga"; };
  const struct {
    bool deluxe;
    std::vector<int> lightmaps, deluxemaps;
  } cases[] = {
      {false, {1, 10, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {true, {1, 2, 4, 6, 8}, {10, 3, 5, 7, 9}},
  };
  bool first = true;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.deluxe ? "deluxe" : "plain");
    Map m = ExternalLightmapMap();
    if (k.deluxe) m.entities = WithWorldspawnKey(m.entities, "deluxeMapping", "1");
    if (!first) {
      W->forgetWorld();
      W->initVBOs();
      Com_DestroyGrowList(&tr->lightmaps);
      Com_DestroyGrowList(&tr->deluxemaps);
    }
    first = false;
    const std::string out = Load(m, "maps/external.bsp");
    ASSERT_EQ(DropOf(out), "") << out;
    EXPECT_EQ(tr->fatLightmapSize, 0);
    std::vector<std::string> want, wantDeluxe;
    for (int i : k.lightmaps) want.push_back(path(i));
    for (int i : k.deluxemaps) wantDeluxe.push_back(path(i));
    EXPECT_EQ(Names(tr->lightmaps), want) << out;
    EXPECT_EQ(Names(tr->deluxemaps), wantDeluxe) << out;
    // the read log says the same order
    const size_t ten = out.find("lm_10.tga'"), two = out.find("lm_2.tga'");
    ASSERT_NE(ten, std::string::npos) << out;
    ASSERT_NE(two, std::string::npos) << out;
    EXPECT_LT(ten, two);
    // the grid does not depend on where the lightmaps come from
    EXPECT_NE(world->lightGridData, nullptr);
  }
}

TEST_F(WorldLighting, AnEmptyLumpWithoutAFolderWarnsAndLoads) {
  const std::string out = Load(ExternalLightmapMap(), "maps/nofolder.bsp");
  ASSERT_EQ(DropOf(out), "") << out;
  EXPECT_NE(out.find("WARNING: no lightmap files found\n"), std::string::npos) << out;
  EXPECT_EQ(tr->lightmaps.currentElements, 0);
}

}  // namespace
