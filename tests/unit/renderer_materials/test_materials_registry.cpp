// The finished, registered materials: sort order and the draw commands
// already queued for the frame, light materials' falloff stage, stage
// merging (including windows whose stages are not all merged), the stage
// count when a stage is dropped, remapping, and the shaderlist columns.
#include "material_bench.h"

#include <memory>

namespace {

// Fixture that flattens a material's stage list into one string, so a single comparison checks the
// number, the order and the types of its stages. A diffuse stage merged with a normal map and
// followed by a colour map reads as "DB C".
class MaterialRegistry : public MaterialBench {
 protected:
  std::string StageTypes(const shader_t *sh) {
    // Indexed directly by the stage's type, so the 18 words must stay in the order of that enum. A
    // type added in the middle shifts every later word, and a value past the end reads outside the
    // array.
    static const char *const names[] = {"C", "D", "N", "S", "R", "refr", "disp", "sky", "scr", "port", "heat",
                                        "liq", "L", "DB", "DBS", "CB", "XY", "Z"};
    std::string out;
    for (int i = 0; i < sh->numStages; i++) {
      if (!out.empty()) out += " ";
      // An empty slot below numStages prints as "(null)" instead of being dereferenced, so a hole
      // in the list shows up as a plain string mismatch.
      out += sh->stages[i] ? names[sh->stages[i]->type] : "(null)";
    }
    return out;
  }
};

// Registering an opaque material after a fog one inserts it below the fog material in the sorted
// array. If a sits at 3 and f at 4, b takes 4 and f moves to 5. A surface already queued with 4
// would then draw with b, so its number in the command list has to move as well.
TEST_F(MaterialRegistry, ANewSortMovesQueuedDrawSurfaces) {
  WriteImage("textures/img.tga");
  Write("scripts/sort.shader",
        "opaque/a\n{\n  {\n    map textures/img.tga\n  }\n}\n"
        "fogvol/f\n{\n  fogparms ( 1 1 1 ) 100\n}\n"
        "opaque/b\n{\n  {\n    map textures/img.tga\n  }\n}\n");
  Init();
  Find("opaque/a");
  shader_t *a = found;
  Find("fogvol/f");
  shader_t *f = found;
  ASSERT_EQ(a->sort, SS_OPAQUE);
  ASSERT_EQ(f->sort, SS_FOG);
  // Read before the third material exists, because that registration changes f->sortedIndex.
  const int fogOld = f->sortedIndex;

  // a frame queued with a 2D polygon command before its view
  std::unique_ptr<backEndData_t> data(new backEndData_t());
  // The frame's own buffer is swapped for a zeroed one that holds nothing but the commands built
  // below. The pointer must go back before data is destroyed at the end of the test.
  backEndData_t *saved = M->backEndData[M->tr->smpFrame];
  M->backEndData[M->tr->smpFrame] = data.get();
  drawSurf_t surfs[2] = {};
  surfs[0].shaderNum = (uint32_t)fogOld;
  surfs[1].shaderNum = (uint32_t)a->sortedIndex;
  renderCommandList_t &list = data->commands;
  // Commands lie end to end, each starting at the current used offset, which then grows by that
  // command's size. With the polygon command in front, the code that renumbers surfaces has to
  // step over it by the right size to reach the view.
  poly2dCommand_t *polys = (poly2dCommand_t *)(list.cmds + list.used);
  polys->commandId = RC_2DPOLYS;
  list.used += sizeof(poly2dCommand_t);
  drawViewCommand_t *view = (drawViewCommand_t *)(list.cmds + list.used);
  view->commandId = RC_DRAW_VIEW;
  view->viewParms.numDrawSurfs = 2;
  view->viewParms.drawSurfs = surfs;
  // The end marker goes at the new offset but is not counted in used.
  list.used += sizeof(drawViewCommand_t);
  *(int *)(list.cmds + list.used) = RC_END_OF_LIST;

  // This look-up is the step under test: it registers opaque/b while the hand-made list is the
  // current frame.
  Find("opaque/b");
  shader_t *b = found;
  M->backEndData[M->tr->smpFrame] = saved;
  EXPECT_EQ(b->sort, SS_OPAQUE);
  EXPECT_EQ(b->sortedIndex, a->sortedIndex + 1);
  EXPECT_EQ(f->sortedIndex, fogOld + 1);
  EXPECT_EQ(M->tr->sortedShaders[f->sortedIndex], f);
  EXPECT_EQ(M->tr->sortedShaders[b->sortedIndex], b);
  // The fog surface follows its material to the new index, while the one below the insertion point
  // keeps its number.
  EXPECT_EQ(surfs[0].shaderNum, (uint32_t)f->sortedIndex);
  EXPECT_EQ(surfs[1].shaderNum, (uint32_t)a->sortedIndex);
}

// The script gives one stage, but the finished material has two: the falloff stage is put in front
// and the written map becomes the "XY" stage after it. The falloff image is written to disk here
// because the script does not name it.
TEST_F(MaterialRegistry, ALightMaterialGetsItsFalloffStage) {
  WriteImage("textures/img.tga");
  WriteImage("lights/squarelight1a.tga");
  Write("scripts/light.shader", "lights/one\n{\n  {\n    map textures/img.tga\n  }\n}\n");
  Init();
  Find("lights/one", SHADER_LIGHT);
  ASSERT_TRUE(found);
  EXPECT_EQ(StageTypes(found), "Z XY");
  EXPECT_NE(ImageName(*found->stages[0]).find("lights/squarelight1a"), std::string::npos);
  EXPECT_NE(ImageName(*found->stages[1]).find("textures/img"), std::string::npos);
  EXPECT_EQ(found->stages[0]->wrapType, WT_EDGE_CLAMP);
}

// Each case builds a material from a string of stage letters and compares the finished stages with
// the expected words. Order does not matter within a merge: "ND" gives the same DB as "DN". Stages
// between partners stay separate, so "DCN" becomes "DB C", and "CD" merges nothing because it has
// no normal map.
TEST_F(MaterialRegistry, StageMerging) {
  for (const char *n : {"d", "n", "s", "r", "c"}) WriteImage(std::string("textures/") + n + ".tga");
  const std::map<char, std::string> stageText = {{'D', "  diffuseMap textures/d.tga\n"},
                                                 {'N', "  bumpMap textures/n.tga\n"},
                                                 {'S', "  specularMap textures/s.tga\n"},
                                                 {'R', "  reflectionMap textures/r.tga\n"},
                                                 {'C', "  {\n    map textures/c.tga\n  }\n"}};
  // stages doubles as the material's name after "merge/", so each string must be unique in the
  // table. collapse is the value expected for the whole material, even where unmerged stages
  // remain beside the merged one.
  const struct {
    const char *stages, *expect;
    collapseType_t collapse;
  } cases[] = {
      {"DNS", "DBS", COLLAPSE_lighting_DBS}, {"DN", "DB", COLLAPSE_lighting_DB},
      {"ND", "DB", COLLAPSE_lighting_DB},    {"SND", "DBS", COLLAPSE_lighting_DBS},
      {"RN", "CB", COLLAPSE_reflection_CB},  {"CDN", "C DB", COLLAPSE_lighting_DB},
      {"DCN", "DB C", COLLAPSE_lighting_DB}, {"DNDN", "DB DB", COLLAPSE_lighting_DB},
      {"CD", "C D", COLLAPSE_none},          {"SRN", "S CB", COLLAPSE_reflection_CB},
  };
  std::string script;
  for (const auto &c : cases) {
    script += std::string("merge/") + c.stages + "\n{\n";
    // at() throws for a letter without an entry in stageText, so a mistyped case cannot pass as a
    // shorter material.
    for (const char *k = c.stages; *k; k++) script += stageText.at(*k);
    script += "}\n";
  }
  Write("scripts/merge.shader", script);
  Init();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stages);
    Find((std::string("merge/") + c.stages).c_str());
    ASSERT_TRUE(found);
    EXPECT_EQ(StageTypes(found), c.expect);
    EXPECT_EQ(found->collapseType, c.collapse);
    for (int i = 0; i < found->numStages; i++) {
      const shaderStage_t &st = *found->stages[i];
      // Whatever order the script used, a merged stage holds the normal map in bundle 1 and, for
      // DBS, the specular map in bundle 2.
      if (st.type == ST_COLLAPSE_lighting_DB || st.type == ST_COLLAPSE_lighting_DBS ||
          st.type == ST_COLLAPSE_reflection_CB) {
        ASSERT_TRUE(st.bundle[1].image[0]);
        EXPECT_NE(std::string(st.bundle[1].image[0]->name).find("textures/n"), std::string::npos);
      }
      if (st.type == ST_COLLAPSE_lighting_DBS) {
        ASSERT_TRUE(st.bundle[2].image[0]);
        EXPECT_NE(std::string(st.bundle[2].image[0]->name).find("textures/s"), std::string::npos);
      }
    }
  }
}

// The middle stage has no map and is dropped, so the third must move down into its slot. Merging
// is turned off so that the merge pass cannot close the gap instead.
TEST_F(MaterialRegistry, ADroppedStageLeavesNoHoleWithoutMerging) {
  WriteImage("textures/img.tga");
  Write("scripts/drop.shader",
        "drop/one\n{\n  {\n    map textures/img.tga\n  }\n  {\n    alphaGen vertex\n  }\n"
        "  {\n    map textures/img.tga\n    blendfunc add\n  }\n}\n");
  Init();
  cvar_t *collapse = Fake_CvarFind("r_collapseStages");
  ASSERT_TRUE(collapse);
  const int keep = collapse->integer;
  collapse->integer = 0;
  const std::string out = Find("drop/one");
  // Put back before the first assertion, since a failing ASSERT leaves the test at once and would
  // keep merging switched off.
  collapse->integer = keep;
  ASSERT_TRUE(found);
  EXPECT_NE(out.find("Shader drop/one has a colormap stage with no image\n"), std::string::npos);
  // Three stages written, one dropped: the count must be 2 and both slots below it filled and
  // active.
  ASSERT_EQ(found->numStages, 2);
  for (int i = 0; i < found->numStages; i++) EXPECT_TRUE(found->stages[i] && found->stages[i]->active) << i;
}

TEST_F(MaterialRegistry, RemappingAndTheList) {
  WriteImage("textures/img.tga");
  Write("scripts/remap.shader",
        "remap/a\n{\n  {\n    map textures/img.tga\n  }\n}\n"
        "remap/b\n{\n  {\n    map textures/img.tga\n  }\n}\n"
        "remap/dbs\n{\n  diffuseMap textures/img.tga\n  bumpMap textures/img.tga\n  specularMap textures/img.tga\n}\n");
  Init();
  // Handle 0 is the answer for a failed registration, hence the checks for values above 0.
  const brhandle_t a = M->registerShader("remap/a"), b = M->registerShader("remap/b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(M->registerShader("remap/a"), a);
  Output([&] { M->remapShader("remap/a", "remap/b", nullptr); });
  EXPECT_EQ(M->byHandle(a)->remappedShader, M->byHandle(b));
  // Remapping a material to itself clears the earlier remap instead of storing a self-reference.
  Output([&] { M->remapShader("remap/a", "remap/a", nullptr); });
  EXPECT_EQ(M->byHandle(a)->remappedShader, nullptr);
  EXPECT_NE(Output([&] { M->remapShader("remap/a", "remap/nothing", nullptr); })
                .find("WARNING: R_RemapShader: new shader remap/nothing not found\n"),
            std::string::npos);
  EXPECT_EQ(M->byHandle(a)->remappedShader, nullptr);

  // a name with neither text nor image answers 0, every time
  EXPECT_EQ(M->registerShader("remap/nothing"), 0);
  EXPECT_EQ(M->registerShader("remap/nothing"), 0);
  // Starts at -1 so that the 0 checked below must come from the call.
  brhandle_t tooLong = -1;
  EXPECT_EQ(Output([&] { tooLong = M->registerShader(std::string(64, 'x').c_str()); }),
            "Shader name exceeds MAX_BRPATH\n");
  EXPECT_EQ(tooLong, 0);
  EXPECT_NE(Output([&] { M->byHandle(-1); }).find("R_GetShaderByHandle: out of range hShader '-1'\n"),
            std::string::npos);

  Find("remap/dbs");
  // The argument limits the list to names under remap/: a, b, dbs and the defaulted remap/nothing,
  // which makes the 4 in the last check.
  const std::string list = Output([&] { Fake_ExecuteCommand("shaderlist remap/"); });
  EXPECT_NE(list.find("1 2D   " + std::string(15, ' ') + "E SS_OPAQUE              : remap/a\n"), std::string::npos)
      << list;
  // The three maps of remap/dbs were merged, so its stage column reads 1, not 3.
  EXPECT_NE(list.find("1 3D_D lighting_DBS   E SS_OPAQUE           IA : remap/dbs\n"), std::string::npos) << list;
  // No stages and a blank where the others have E, since no script text defined this name.
  EXPECT_NE(list.find("0 2D   " + std::string(15, ' ') + "  SS_FOG                 : remap/nothing (DEFAULTED)\n"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("4 total shaders\n"), std::string::npos) << list;
}

}  // namespace
