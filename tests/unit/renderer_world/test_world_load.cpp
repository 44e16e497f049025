// The world loader on the canonical maps: the surfaces of every kind and
// what they add to the world's buffers, nodes and leaves with their box
// meshes and queries, inline models and their merged meshes, fog volumes,
// visibility, the entity string's keys and lights, lightmap numbers and
// colours, and the loads that must fail.
#include "world_bench.h"
#include "probe_buffers.h"

namespace {

using namespace bspgen;

class WorldLoad : public WorldBench {};

TEST_F(WorldLoad, RoomSurfacesNodesModelsAndBuffers) {
  const std::string out = Load(RoomMap());
  ASSERT_EQ(DropOf(out), "") << out;
  ASSERT_EQ(tr->world, world);
  EXPECT_STREQ(world->name, "maps/test.bsp");
  EXPECT_STREQ(world->baseName, "test");
  EXPECT_NE(out.find("...loaded 5 faces, 2 meshes, 2 trisurfs, 1 flares 1 foliages\n"), std::string::npos) << out;

  // world surfaces: face, patch, soup, foliage, flare, then the two no-draw ones
  ASSERT_EQ(world->numSurfaces, 11);
  EXPECT_EQ(world->numWorldSurfaces, 7);
  const surfaceType_t want[7] = {SF_FACE, SF_GRID, SF_TRIANGLES, SF_TRIANGLES, SF_FLARE, SF_SKIP, SF_SKIP};
  for (int i = 0; i < 7; i++) EXPECT_EQ(Type(i), want[i]) << i;
  for (int i = 0; i < world->numSurfaces; i++) EXPECT_EQ(world->surfaces[i].viewCount, -1);
  const srfFlare_t *flare = (const srfFlare_t *)world->surfaces[4].data;
  EXPECT_EQ(flare->origin[2], 256);
  EXPECT_EQ(flare->color[1], 0.5f);
  EXPECT_EQ(flare->normal[2], -1);
  EXPECT_EQ(world->surfaces[4].lightmapNum, -1);
  // the soup's bounds leave out the vertex no triangle uses
  const srfTriangles_t *soup = (const srfTriangles_t *)world->surfaces[2].data;
  EXPECT_EQ(soup->numVerts, 4);
  EXPECT_EQ(soup->bounds[1][2], 8);
  EXPECT_EQ(soup->bounds[1][0], -64);
  // the face's plane comes from the record, its distance from its first vertex
  const srfSurfaceFace_t *face = (const srfSurfaceFace_t *)world->surfaces[0].data;
  EXPECT_EQ(face->plane.normal[2], 1);
  EXPECT_EQ(face->plane.type, PLANE_Z);
  EXPECT_EQ(face->numTriangles, 2);

  // one world buffer of every face, grid and soup; no flare, no skipped surface
  // (the flat 3 x 3 patch subdivides to 2 x 2)
  const int verts = 4 + 4 + 4 + 3, tris = 2 + 2 + 1 + 1;
  EXPECT_EQ(world->numVerts, verts);
  EXPECT_EQ(world->numTriangles, tris);
  const VBO_t *vbo = FindVBO("staticBspModel0_VBO 0");
  ASSERT_TRUE(vbo);
  EXPECT_EQ(vbo, world->vbo);
  EXPECT_EQ((int)vbo->vertexesNum, verts);
  EXPECT_EQ(CountIBOs("staticBspModel0_IBO 0"), 1);
  EXPECT_EQ((int)world->ibo->indexesNum, tris * 3);
  const srfGridMesh_t *grid = (const srfGridMesh_t *)world->surfaces[1].data;
  EXPECT_EQ(grid->firstVert, 4);
  EXPECT_EQ(grid->firstTriangle, 2);
  EXPECT_EQ(grid->vbo, world->vbo);
  EXPECT_EQ(soup->firstVert, 8);
  // the grid's triangles index the shared buffer past the face's vertexes
  for (int t = 0; t < grid->numTriangles; t++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(world->triangles[2 + t].indexes[j], grid->triangles[t].indexes[j] + 4);
  // positions as recorded in the buffer
  ASSERT_TRUE(Probe_VBOBytes(gl, vbo));
  const float *xyz = (const float *)(Probe_VBOBytes(gl, vbo) + vbo->ofsXYZ);
  EXPECT_EQ(xyz[4 * 4 + 2], 1);  // the patch at z = 1

  // every node and leaf: a box buffer of its own, one shared index buffer, ten queries
  ASSERT_GT(world->numnodes, world->numDecisionNodes);
  EXPECT_EQ(CountIBOs("staticBspNode_IBO"), 1);
  EXPECT_EQ(*W->queriesGenerated, world->numnodes * 10);
  for (int k = 0; k < world->numnodes; k++) {
    const bspNode_t *node = &world->nodes[k];
    EXPECT_EQ(CountVBOs("staticBspNode_VBO " + std::to_string(k)), 1);
    ASSERT_EQ(node->volumeIBO, world->nodes[0].volumeIBO);
    EXPECT_EQ(node->volumeVerts, 24);
    EXPECT_EQ(node->volumeIndexes, 36);
    EXPECT_EQ(node->occlusionQueryObjects[9], (uint32_t)(k * 10 + 10));
    EXPECT_EQ(node->visCounts[0], -1);
    EXPECT_EQ(node->lastVisited[3], -1);
    EXPECT_EQ(node->visChain.next, &node->visChain);
    EXPECT_EQ(node->parent ? 1 : 0, k ? 1 : 0);
  }
  // a box: the six faces of the batch's shape, -x first, its quads as (0, 1, 3) (3, 1, 2)
  const VBO_t *box = FindVBO("staticBspNode_VBO 0");
  ASSERT_TRUE(box);
  ASSERT_TRUE(Probe_VBOBytes(gl, box));
  const float *corner = (const float *)(Probe_VBOBytes(gl, box) + box->ofsXYZ);
  const bspNode_t *root = &world->nodes[0];
  const float firstFace[4][3] = {{root->mins[0], root->mins[1], root->mins[2]},
                                 {root->mins[0], root->maxs[1], root->mins[2]},
                                 {root->mins[0], root->maxs[1], root->maxs[2]},
                                 {root->mins[0], root->mins[1], root->maxs[2]}};
  for (int c = 0; c < 4; c++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(corner[c * 4 + j], firstFace[c][j]) << c << " " << j;
  EXPECT_EQ(corner[4 * 4 + 0], root->maxs[0]);  // the +x face next
  const uint32_t *boxIndexes = (const uint32_t *)Probe_IBOBytes(gl, root->volumeIBO);
  ASSERT_TRUE(boxIndexes);
  const uint32_t quad[6] = {0, 1, 3, 3, 1, 2};
  for (int i = 0; i < 6; i++) EXPECT_EQ(boxIndexes[i], quad[i]);
  EXPECT_EQ(boxIndexes[35], 22u);

  // the renderer's shutdown deletes them all, once
  W->deleteNodeQueries();
  EXPECT_EQ(*W->queriesDeleted, world->numnodes * 10);
  W->deleteNodeQueries();
  EXPECT_EQ(*W->queriesDeleted, world->numnodes * 10);
  // leaves without surfaces widen every ancestor to the cleared box
  EXPECT_LE(world->nodes[0].surfMins[0], -99999);
  EXPECT_GE(world->nodes[0].surfMaxs[2], 99999);

  // inline models: *1 two meshes by material (three faces), *2 only sky: none
  ASSERT_EQ(world->numModels, 3);
  EXPECT_EQ(world->models[1].numVBOSurfaces, 2);
  EXPECT_EQ(CountVBOs("staticBspModel1_VBO 1") + CountVBOs("staticBspModel1_VBO 2"), 2);
  int meshVerts = 0;
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(world->models[1].vboSurfaces[i]->surfaceType, SF_VBO_MESH);
    meshVerts += world->models[1].vboSurfaces[i]->numVerts;
  }
  EXPECT_EQ(meshVerts, 12);
  EXPECT_EQ(world->models[2].numVBOSurfaces, 0);
  EXPECT_EQ(CountVBOs("staticBspModel2_VBO 1"), 0);
  EXPECT_NE(out.find("2 VBO surfaces created for BSP submodel 1\n"), std::string::npos);
  EXPECT_EQ(out.find("BSP submodel 2"), std::string::npos);
  ASSERT_EQ(tr->numModels, 3);
  EXPECT_STREQ(tr->models[2]->name, "*2");
  EXPECT_EQ(tr->models[2]->type, MOD_BSP);
  EXPECT_EQ(tr->models[2]->bsp, &world->models[2]);

  // no fog records; two clusters that see each other
  EXPECT_NE(out.find("no fog volumes loaded\n"), std::string::npos);
  EXPECT_EQ(world->numFogs, 1);
  EXPECT_EQ(world->globalFog, -1);
  EXPECT_EQ(world->numClusters, 2);
  EXPECT_EQ(world->clusterBytes, 1);
  ASSERT_TRUE(world->vis);
  EXPECT_EQ(world->vis[0], 3);
  EXPECT_EQ(fake.tempBlocks, 0);
}

// Inline-model faces whose deforms run on the processor stay out of the
// merged meshes; GL 3 with buffer deforms takes waves, never sprites.
TEST_F(WorldLoad, SubModelMeshesLeaveOutProcessorDeforms) {
  Map m = RoomMap();
  m.materials.push_back(Material{"textures/room/wave", 0, 1});
  m.materials.push_back(Material{"textures/room/sprite", 0, 1});
  const int wave = (int)m.materials.size() - 2, sprite = wave + 1;
  m.surfaces.push_back(FaceQuad(100, -400, 164, -336, 64, wave, 1));
  m.surfaces.push_back(FaceQuad(200, -400, 264, -336, 64, sprite, 1));
  const struct {
    glDriverType_t driver;
    const char *vboDeforms;
    int meshes;
  } cases[] = {{GLDRV_MESA, "1", 2}, {GLDRV_OPENGL3, "0", 2}, {GLDRV_OPENGL3, "1", 3}};
  for (const auto &c : cases) {
    W->glConfig->driverType = c.driver;
    CvarSet("r_vboDeformVertexes", c.vboDeforms);
    ASSERT_EQ(DropOf(Reload(m)), "");
    ASSERT_EQ(world->models[1].numVBOSurfaces, c.meshes) << c.driver << " " << c.vboDeforms;
    for (int i = 0; i < c.meshes; i++) EXPECT_STRNE(world->models[1].vboSurfaces[i]->shader->name, "textures/room/sprite");
  }
}

TEST_F(WorldLoad, LightsAndTheKeysTheyInherit) {
  const std::string out = Load(RoomMap());
  ASSERT_EQ(DropOf(out), "") << out;
  ASSERT_EQ(world->numLights, 3);
  const trRefLight_t *omni = &world->lights[0], *proj = &world->lights[1], *sun = &world->lights[2];
  EXPECT_EQ(omni->l.rlType, RL_OMNI);
  EXPECT_EQ(omni->l.radius[1], 400);
  EXPECT_EQ(omni->l.color[1], 0.5f);
  EXPECT_EQ(proj->l.rlType, RL_PROJ);
  EXPECT_EQ(proj->l.projTarget[2], -256);
  // the non-light entity before it left its colour in the slot
  EXPECT_EQ(proj->l.color[0], 0);
  EXPECT_EQ(proj->l.color[1], 1);
  EXPECT_EQ(sun->l.rlType, RL_DIRECTIONAL);
  EXPECT_EQ(sun->l.radius[0], 64);
  EXPECT_EQ(sun->l.color[0], 1);  // its own defaults
  EXPECT_EQ(sun->l.scale, 2);
  EXPECT_TRUE(sun->isStatic && sun->additive);
  EXPECT_EQ(sun->l.rotation[3], 1);
  EXPECT_NE(out.find("8 total entities parsed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 total lights parsed\n"), std::string::npos);  // omni and projective
  EXPECT_NE(out.find("1 directional lights parsed\n"), std::string::npos);
}

TEST_F(WorldLoad, EntityKeysTable) {
  const struct {
    const char *worldspawn, *light;
    const char *warning;
  } cases[] = {
      {"\"mapOverBrightBits\" \"5\"", "", nullptr},
      {"\"mapOverBrightBits\" \"-1\"", "", nullptr},
      {"\"mapOverBrightBits\" \"2.7\"", "", nullptr},
      {"\"deluxeMapping\" \"1\"", "", nullptr},
      {"\"_br3map2_cmdline\" \"-v -deluxe -samples 2\"", "", nullptr},
      {"\"hdrRGBE\" \"1\" \"fogColor\" \"0.5 0.25 1\" \"fogDensity\" \"0.75\"", "", nullptr},
      {"\"classname\" \"info_null\"", "", "WARNING: expected worldspawn found 'info_null'\n"},
      {"\"remapshader\" \"a b\"", "", "WARNING: no semi colon in shaderremap 'a b'\n"},
      {"\"vertexremapshader\" \"x\"", "", "WARNING: no semi colon in vertexshaderremap 'x'\n"},
      {"", "\"light_scale\" \"5\" \"rotation\" \"0 1 0 -1 0 0 0 0 1\" \"noshadows\" \"1\" \"noradiosity\" \"1\"", nullptr},
      {"", "\"light_scale\" \"0.5\" \"texture\" \"lights/x\" \"light_center\" \"1 2 3\"", nullptr},
      {"", "\"origin\"", "WARNING: missing value for key 'origin'\n"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    Map m = RoomMap();
    m.entities = std::string("{\n\"classname\" \"worldspawn\" ") + cases[i].worldspawn + "\n}\n{\n\"classname\" \"light\" " +
                 cases[i].light + "\n}\n";
    tr->mapOverBrightBits = 1;
    const std::string out = Reload(m);
    ASSERT_EQ(DropOf(out), "") << i << out;
    if (cases[i].warning) EXPECT_NE(out.find(cases[i].warning), std::string::npos) << i << out;
    const refLight_t &l = world->lights[0].l;
    switch (i) {
      case 0: EXPECT_EQ(tr->mapOverBrightBits, 3); break;
      case 1: EXPECT_EQ(tr->mapOverBrightBits, 0); break;
      case 2: EXPECT_EQ(tr->mapOverBrightBits, 2); break;
      case 3:
      case 4:
        EXPECT_TRUE(tr->worldDeluxeMapping);
        EXPECT_NE(out.find("map features directional light mapping\n"), std::string::npos);
        break;
      case 5:
        EXPECT_TRUE(tr->worldHDR_RGBE);
        EXPECT_FALSE(tr->worldDeluxeMapping);
        EXPECT_EQ(tr->fogColor[2], 1);
        EXPECT_EQ(tr->fogDensity, 0.75f);
        break;
      case 9:
        EXPECT_EQ(l.scale, 2);  // clamped to r_lightScale without HDR rendering
        EXPECT_NEAR(l.rotation[2], 0.7071f, 1e-3f);  // a quarter turn about z
        EXPECT_TRUE(l.noShadows);
        EXPECT_TRUE(world->lights[0].noRadiosity);
        break;
      case 10:
        EXPECT_EQ(l.scale, 0.5f);
        EXPECT_GT(l.attenuationShader, 0);
        EXPECT_EQ(l.center[2], 3);
        break;
      default: break;
    }
    if (i != 5) {
      EXPECT_FALSE(tr->worldHDR_RGBE) << i;
      EXPECT_EQ(tr->fogColor[0], 0.5f) << i;  // the medium grey reset
      EXPECT_EQ(tr->fogDensity, 0) << i;
    }
  }
}

TEST_F(WorldLoad, AmbientFromWorldspawnOnlyWithoutForcedAmbient) {
  Map m = RoomMap();
  m.entities = "{\n\"classname\" \"worldspawn\" \"_color\" \"1 0.5 0\"\n}\n";
  ASSERT_EQ(DropOf(Load(m)), "");
  EXPECT_EQ(tr->worldEntity.ambientLight[1], 0.125f);  // r_forceAmbient's default
  CvarSet("r_forceAmbient", "0");
  ASSERT_EQ(DropOf(Reload(m)), "");
  EXPECT_FLOAT_EQ(tr->worldEntity.ambientLight[0], 0.6f);  // times r_ambientScale
  EXPECT_FLOAT_EQ(tr->worldEntity.ambientLight[1], 0.3f);
}

TEST_F(WorldLoad, LightmapNumbersAtlasAndColourShift) {
  Map m = RoomMap();
  m.surfaces.resize(1);
  m.numInlineModels = 0;
  const int records[4] = {4, 3, 1, -1};
  for (int i = 0; i < 4; i++) {
    Surface f = FaceQuad(-256 + 64.0f * i, -256, -200 + 64.0f * i, -200, 0, RM_FLOOR);
    f.lightmapNum = records[i];
    m.surfaces.push_back(f);
  }
  m.entities = "{\n\"classname\" \"worldspawn\" \"deluxeMapping\" \"1\"\n}\n";
  m.numLightmaps = 0;
  ASSERT_EQ(DropOf(Load(m)), "");
  const int deluxe[4] = {2, 1, 1, -1};
  for (int i = 0; i < 4; i++) EXPECT_EQ(world->surfaces[1 + i].lightmapNum, deluxe[i]) << i;

  // a 1024-pixel atlas of 8 x 8 cells: record lightmap 10 is cell (2, 1)
  m.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  m.surfaces[0].lightmapNum = 10;
  m.surfaces[0].lightmap = {Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0.5f, 0.25f}};
  m.numLightmaps = 11;  // the atlas loader makes it 1024 pixels of 8 x 8 cells
  ASSERT_EQ(DropOf(Reload(m)), "");
  const srfSurfaceFace_t *face = (const srfSurfaceFace_t *)world->surfaces[0].data;
  EXPECT_EQ(world->surfaces[0].lightmapNum, 0);
  EXPECT_FLOAT_EQ(face->verts[3].lightmap[0], (0.5f + 2) / 8);
  EXPECT_FLOAT_EQ(face->verts[3].lightmap[1], (0.25f + 1) / 8);
  EXPECT_FLOAT_EQ(face->verts[2].lightmap[0], 3.0f / 8);

  // vertex lighting: no lightmaps at all
  tr->fatLightmapSize = 0;
  CvarSet("r_vertexLighting", "1");
  ASSERT_EQ(DropOf(Reload(m)), "");
  for (int i = 0; i < 5; i++) EXPECT_EQ(world->surfaces[i].lightmapNum, -1) << i;
}

TEST_F(WorldLoad, VertexColoursFollowTheOverbrightShift) {
  // (map bits, screen bits) -> the soup's colour (255, 128, 0)
  const struct {
    int mapBits, screenBits;
    float r, g;
  } cases[] = {
      {0, 0, 1, 128 / 255.0f},
      {1, 0, 1, 128 / 255.0f},             // 510, 256: scaled back so the largest is 255
      {0, 1, 127 / 255.0f, 64 / 255.0f},   // a negative shift halves
      {1, 3, 63 / 255.0f, 32 / 255.0f},
  };
  for (const auto &c : cases) {
    Map m = RoomMap();
    m.entities = "{\n\"classname\" \"worldspawn\" \"mapOverBrightBits\" \"" + std::to_string(c.mapBits) + "\"\n}\n";
    tr->overbrightBits = c.screenBits;
    ASSERT_EQ(DropOf(Reload(m)), "");
    const srfTriangles_t *soup = (const srfTriangles_t *)world->surfaces[2].data;
    EXPECT_FLOAT_EQ(soup->verts[0].lightColor[0], c.r) << c.mapBits << " " << c.screenBits;
    EXPECT_FLOAT_EQ(soup->verts[0].lightColor[1], c.g) << c.mapBits << " " << c.screenBits;
    EXPECT_FLOAT_EQ(soup->verts[0].lightColor[3], 1);
  }
}

TEST_F(WorldLoad, FogVolumesBrushAndGlobal) {
  const std::string out = Load(FogMap());
  ASSERT_EQ(DropOf(out), "") << out;
  ASSERT_EQ(world->numFogs, 3);
  EXPECT_NE(out.find("3 fog volumes loaded\n"), std::string::npos);
  const fog_t *box = &world->fogs[1], *global = &world->fogs[2];
  EXPECT_EQ(box->bounds[0][0], 256);
  EXPECT_EQ(box->bounds[1][1], 512);
  EXPECT_EQ(box->bounds[0][2], 0);
  EXPECT_EQ(box->bounds[1][2], 128);
  EXPECT_FLOAT_EQ(box->tcScale, 0.125f / 64);
  EXPECT_EQ(box->color[3], 1);
  // side 3 of the brush is its +y face: the surface plane faces -y
  ASSERT_TRUE(box->hasSurface);
  EXPECT_EQ(box->surface[1], -1);
  EXPECT_EQ(box->surface[3], -512);
  EXPECT_EQ(global->originalBrushNumber, -1);
  EXPECT_EQ(global->bounds[0][1], -131072);
  EXPECT_EQ(global->bounds[1][2], 131072);
  EXPECT_FALSE(global->hasSurface);
  EXPECT_EQ(world->globalFog, 2);
  EXPECT_EQ(world->globalOriginalFog[2], 1);
  EXPECT_EQ(world->globalOriginalFog[3], 256);
  EXPECT_EQ(world->surfaces[0].fogIndex, 1);
  EXPECT_EQ(world->surfaces[1].fogIndex, 0);
}

TEST_F(WorldLoad, EmptyVisibilityAndExternalRows) {
  Map m = RoomMap();
  m.vis = false;
  ASSERT_EQ(DropOf(Load(m)), "");
  EXPECT_EQ(world->vis, nullptr);
  EXPECT_EQ(world->numClusters, 2);
  for (int i = 0; i < 64; i++) ASSERT_EQ(world->novis[i], 0xff) << i;

  static const byte engineRows[2] = {1, 2};
  W->setWorldVisData(engineRows);
  ASSERT_EQ(DropOf(Reload(RoomMap())), "");
  EXPECT_EQ(world->vis, engineRows);
}

TEST_F(WorldLoad, EntityTokensRunOutAndStartOver) {
  Map m = RoomMap();
  m.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  ASSERT_EQ(DropOf(Load(m)), "");
  char buf[8];
  const char *want[] = {"{", "classna", "worldsp", "}"};  // cut by the buffer
  for (const char *w : want) {
    ASSERT_TRUE(W->getEntityToken(buf, sizeof(buf)));
    EXPECT_STREQ(buf, w);
  }
  strcpy(buf, "x");
  EXPECT_FALSE(W->getEntityToken(buf, sizeof(buf)));
  EXPECT_STREQ(buf, "");
  ASSERT_TRUE(W->getEntityToken(buf, sizeof(buf)));
  EXPECT_STREQ(buf, "{");
}

// The stitch map's two patches form one LOD group: their boxes from the
// file give bit-identical centres and radii.
TEST_F(WorldLoad, StitchMapPatchesShareALodGroup) {
  ASSERT_EQ(DropOf(Load(StitchMap())), "");
  ASSERT_EQ(world->numSurfaces, 2);
  ASSERT_EQ(Type(0), SF_GRID);
  ASSERT_EQ(Type(1), SF_GRID);
  const srfGridMesh_t *a = (const srfGridMesh_t *)world->surfaces[0].data, *b = (const srfGridMesh_t *)world->surfaces[1].data;
  EXPECT_EQ(memcmp(a->lodOrigin, b->lodOrigin, sizeof(a->lodOrigin)), 0);
  EXPECT_EQ(a->lodRadius, b->lodRadius);
  EXPECT_EQ(a->lodOrigin[0], 128);
  EXPECT_FLOAT_EQ(a->lodRadius, sqrtf(128 * 128 + 64 * 64 + 32 * 32));
  EXPECT_EQ(a->verts[a->width - 1].xyz[0], 128);  // the shared edge: the first's last column is the second's first
  EXPECT_EQ(b->verts[0].xyz[0], 128);
}

// Loaded with stitching on (the default), the coarser patch of the stitch
// map takes the finer one's two missing edge points, so both grids end with
// as many points along the shared edge.
TEST_F(WorldLoad, StitchMapCracksAreClosed) {
  Fake_CvarUserSet("developer", "1");
  const std::string out = Load(StitchMap());
  ASSERT_EQ(DropOf(out), "");
  EXPECT_NE(out.find("stitched 2 LoD cracks\n"), std::string::npos) << out;
  const srfGridMesh_t *a = (const srfGridMesh_t *)world->surfaces[0].data, *b = (const srfGridMesh_t *)world->surfaces[1].data;
  EXPECT_EQ(a->height, b->height);
}

TEST_F(WorldLoad, RefusedLoadsAndTheirMessages) {
  EXPECT_EQ(DropOf(LoadFile("maps/none.bsp")), "RE_LoadWorldMap: maps/none.bsp not found");
  EXPECT_TRUE(tr->worldMapLoaded);
  EXPECT_EQ(DropOf(LoadFile("maps/none.bsp")), "ERROR: attempted to redundantly load world map");

  Map v45 = RoomMap();
  v45.version = 45;
  EXPECT_EQ(DropOf(Reload(v45)),
            "RE_LoadWorldMap: maps/test.bsp has wrong version number (45 should be 47 for Dorn or 46 for Br3)");
  EXPECT_EQ(fake.tempBlocks, 0);  // the file went first

  Map v46 = RoomMap();
  v46.version = BSP_VERSION_OLD;
  ASSERT_EQ(DropOf(Reload(v46)), "");
  world_t *first = tr->world;
  const int surfaces = world->numSurfaces;
  EXPECT_EQ(DropOf(Load(StitchMap(), "maps/other.bsp")), "ERROR: attempted to redundantly load world map");
  EXPECT_EQ(tr->world, first);
  EXPECT_EQ(world->numSurfaces, surfaces);
  EXPECT_STREQ(world->name, "maps/test.bsp");
}

}  // namespace
