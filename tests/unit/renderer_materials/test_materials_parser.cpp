// The material parser and the stage keywords, one table per keyword
// family: each row names a material of a fixture script (fixtures/scripts,
// a file per family) and the fields, state bits and warning its parse
// gives. The finishing stand-in keeps the parser's working material, which
// the rows inspect.
#include "material_bench.h"

namespace {

// One material to look up and what its parse must leave behind. RunTable calls check straight
// after the lookup, while the parser's working data still belongs to this material.
struct Row {
  const char *name;
  // A null here is a check in itself: RunTable then fails the row if the text WARNING turns up
  // anywhere in the output. A non-null text only has to occur somewhere in the output, so further
  // warnings in such a row go unnoticed.
  const char *warning;  // a text the parse prints, or null for none expected
  // st points at the start of the parser's stage array, so a check can index later stages, as the
  // guide table does with st[1].
  std::function<void(const shader_t &sh, const shaderStage_t *st)> check;
};

class MaterialParser : public MaterialBench {
 protected:
  // Runs one family: copies its script into the home directory, starts the shader system, then
  // looks up each row and inspects the result. Images, guides and cinematic handles that rows
  // depend on must be set up by the test before this call. A failed ASSERT in here leaves only
  // this function, so the calling test goes on with whatever follows the table.
  void RunTable(const char *family, const std::vector<Row> &rows, shaderType_t type = SHADER_3D_DYNAMIC) {
    Fixture(std::string("scripts/") + family);
    const std::string start = Init();
    // A script that fails to scan would make every row fail for the same reason, so the table
    // stops here and shows the start output instead.
    ASSERT_EQ(start.find("incorrect syntax"), std::string::npos) << start;
    for (const Row &row : rows) {
      const std::string out = Find(row.name, type);
      // Find clears found before the lookup, so a drop error that jumps out of the parse leaves it
      // null. The table then stops before a check could read working data from a parse that was
      // cut short.
      ASSERT_TRUE(found) << row.name;
      // The unbraced if and else around these macros pair up correctly because gtest writes its
      // assertions so that they cannot capture a following else.
      if (row.warning) EXPECT_NE(out.find(row.warning), std::string::npos) << row.name << ":\n" << out;
      else EXPECT_EQ(out.find("WARNING"), std::string::npos) << row.name << ":\n" << out;
      // The check reads the parser's shared working material, not the shader in found. Each row
      // therefore needs a name not looked up before in this test: a repeat is answered from the
      // registry without parsing and would leave an earlier material's data here.
      row.check(*M->working, M->stages);
    }
  }
};

// A bad word does not always spoil the material. An invalid cull word warns and leaves front-sided
// culling, and a sort word that is not known gives 0 without a warning. An unknown name after
// surfaceParm is accepted silently, while the same kind of word standing alone warns and turns the
// material into the default form.
TEST_F(MaterialParser, GlobalKeywords) {
  RunTable("global.shader", {
    {"sort/number", nullptr, [](auto &sh, auto) { EXPECT_EQ(sh.sort, 16); }},
    {"sort/additive", nullptr, [](auto &sh, auto) { EXPECT_EQ(sh.sort, SS_BLEND1); }},
    {"sort/word", nullptr, [](auto &sh, auto) { EXPECT_EQ(sh.sort, 0); }},
    {"cull/front", "WARNING: invalid cull parm 'front' in shader 'cull/front'",
     [](auto &sh, auto) { EXPECT_EQ(sh.cullType, CT_FRONT_SIDED); }},
    {"cull/none", nullptr, [](auto &sh, auto) { EXPECT_EQ(sh.cullType, CT_TWO_SIDED); }},
    {"cull/back", nullptr, [](auto &sh, auto) { EXPECT_EQ(sh.cullType, CT_BACK_SIDED); }},
    {"flags/various", nullptr, [](auto &sh, auto) {
       // One material sets all of these, so the row also shows that the keywords do not undo one
       // another within a block.
       EXPECT_TRUE(sh.noShadows && sh.translucent && sh.polygonOffset && sh.noPicMip && sh.uncompressed);
       EXPECT_EQ(sh.polygonOffsetValue, 2);
       EXPECT_TRUE(sh.isPortal);
       EXPECT_EQ(sh.portalRange, 300);
       // No sort value is mixed in from the other keywords: being a portal decides the sort, even
       // with the translucent and polygon offset flags set.
       EXPECT_EQ(sh.sort, SS_PORTAL);
     }},
    // a bare surface parameter and the same after "surfaceParm" agree; with
    // nothing to draw the block is still the default form
    {"parm/bare", nullptr, [](auto &sh, auto) { EXPECT_EQ(sh.surfaceFlags, 0x80); EXPECT_TRUE(sh.defaultShader); }},
    {"parm/keyword", nullptr, [](auto &sh, auto) { EXPECT_EQ(sh.surfaceFlags, 0x80); EXPECT_TRUE(sh.defaultShader); }},
    {"parm/unknown", nullptr, [](auto &sh, auto) { EXPECT_FALSE(sh.defaultShader); }},
    {"parm/unknownbare", "WARNING: unknown general shader parameter 'nothing' in 'parm/unknownbare'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"parm/fog", nullptr, [](auto &sh, auto) { EXPECT_EQ(sh.contentFlags, 0x40); EXPECT_FALSE(sh.defaultShader); }},
    {"empty/block", nullptr, [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"empty/opaque", nullptr, [](auto &sh, auto) { EXPECT_FALSE(sh.defaultShader); EXPECT_EQ(sh.numStages, 0); }},
    {"decal/macro", nullptr, [](auto &sh, auto) {
       EXPECT_EQ(sh.sort, SS_DECAL);
       // The decal sort comes with an offset value of 1, against the 2 that flags/various ends
       // with.
       EXPECT_EQ(sh.polygonOffsetValue, 1);
     }},
  });
}

// Shows what identifies a material in the registry: the name without its extension and without
// regard to case, plus the kind, except for materials that ended in the default form.
TEST_F(MaterialParser, KindsExtensionsAndDefaults) {
  // kind/a is valid with a single stage, while the stray word in kind/bad is an unknown general
  // parameter, which makes that material default. The file has to exist before Init, as with the
  // fixtures.
  Write("scripts/kinds.shader", "kind/a\n{\n  {\n    map $white\n  }\n}\nkind/bad\n{\n  nothing\n}\n");
  Init();
  Find("kind/a.tga");
  shader_t *a = found;
  EXPECT_FALSE(a->defaultShader);
  // Comparing pointers proves that the registry returned the same entry rather than an equal copy
  // parsed again.
  Find("KIND/A");
  EXPECT_EQ(found, a);
  Find("kind/a", SHADER_2D);
  EXPECT_NE(found, a);  // another kind is another material
  Find("kind/bad", SHADER_2D);
  shader_t *bad = found;
  EXPECT_TRUE(bad->defaultShader);
  // a defaulted material answers for every kind, without a second parse
  const std::string out = Find("kind/bad", SHADER_LIGHT);
  EXPECT_EQ(found, bad);
  EXPECT_EQ(out, "");
}

TEST_F(MaterialParser, SunLightKeyword) {
  Fixture("scripts/global.shader");
  Init();
  Find("sun/light");
  const trGlobals_t &tr = *M->tr;
  // The length of (3, 0, 4) is 5, so the unit vector is (0.6, 0, 0.8), and doubling it gives 1.2
  // and 1.6.
  EXPECT_NEAR(tr.sunLight[0], 1.2f, 1e-5);  // (3, 0, 4) normalised, times 2
  EXPECT_NEAR(tr.sunLight[2], 1.6f, 1e-5);
  // With elevation 0 the direction lies in the horizontal plane, and azimuth 90 turns it fully
  // onto y: cos 90 = 0 for x, sin 90 = 1 for y.
  EXPECT_NEAR(tr.sunDirection[1], 1.0f, 1e-5);  // azimuth 90, elevation 0
}

// Covers the list of deforms, which holds three entries, and what is left in it when a line is
// incomplete or one too many.
TEST_F(MaterialParser, Deformations) {
  RunTable("deform.shader", {
    {"deform/wave", "WARNING: illegal div value of 0 in deformVertexes command for shader 'deform/wave'",
     [](auto &sh, auto) {
       EXPECT_EQ(sh.deforms[0].deformation, DEFORM_WAVE);
       // The zero div is not used as a divisor. The parser warns and falls back to a spread of
       // 100, and the rest of the wave is still read.
       EXPECT_EQ(sh.deforms[0].deformationSpread, 100);
       EXPECT_EQ(sh.deforms[0].deformationWave.func, GF_SIN);
       EXPECT_EQ(sh.deforms[0].deformationWave.frequency, 4);
     }},
    {"deform/bulge2", "WARNING: missing deformVertexes bulge parm in shader 'deform/bulge2'", [](auto &sh, auto) {
       // The slot is counted before its parameters are read, so an incomplete bulge leaves one
       // entry of type DEFORM_NONE. Code that walks the deforms must accept such an entry.
       EXPECT_EQ(sh.numDeforms, 1);
       EXPECT_EQ(sh.deforms[0].deformation, DEFORM_NONE);
     }},
    // the fourth line warns and its words are read as global keywords
    {"deform/fourth", "WARNING: MAX_SHADER_DEFORMS in 'deform/fourth'", [](auto &sh, auto) {
       // The count stays at three and the earlier entries keep their values, so the refused line
       // does not overwrite the last slot.
       EXPECT_EQ(sh.numDeforms, 3);
       EXPECT_EQ(sh.deforms[1].deformation, DEFORM_TEXT3);
       EXPECT_EQ(sh.deforms[2].deformation, DEFORM_MOVE);
       EXPECT_EQ(sh.deforms[2].moveVector[2], 3);
       EXPECT_TRUE(sh.defaultShader);  // "normal" is an unknown general parameter
     }},
    {"deform/fourthnumber", "WARNING: unknown general shader parameter '10' in 'deform/fourthnumber'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"deform/flare", nullptr, [](auto &sh, auto) {
       // A flare keeps only its size in the slot; the deformation type stays DEFORM_NONE.
       EXPECT_EQ(sh.deforms[0].deformation, DEFORM_NONE);
       EXPECT_EQ(sh.deforms[0].flareSize, 8);
     }},
  });
}

TEST_F(MaterialParser, SkyParameters) {
  // A cube map is named by its base, here env/box, and is made of six files with these suffixes,
  // so all six are written before the table runs.
  for (const char *face : {"px", "nx", "py", "ny", "pz", "nz"}) WriteImage(std::string("env/box_") + face + ".tga");
  RunTable("sky.shader", {
    {"sky/dashes", nullptr, [](auto &sh, auto) {
       // Having neither an outer nor an inner box does not stop the material from being a sky.
       EXPECT_TRUE(sh.isSky);
       EXPECT_EQ(sh.sky.cloudHeight, 512);
       EXPECT_FALSE(sh.sky.outerbox);
       EXPECT_FALSE(sh.sky.innerbox);
     }},
    {"sky/outeronly", "WARNING: 'skyParms' missing parameter in shader 'sky/outeronly'", [](auto &sh, auto) {
       // Reading stops at the missing parameter. The outer box is already stored by then, but
       // isSky is not yet set, so a filled outerbox alone does not mean the material is a sky.
       EXPECT_FALSE(sh.isSky);
       EXPECT_TRUE(sh.sky.outerbox);
     }},
    {"sky/missingbox", "WARNING: could not find cubemap 'env/nothing' for outer skybox in shader 'sky/missingbox'",
     [this](auto &sh, auto) {
       EXPECT_TRUE(sh.isSky);
       // A box that cannot be found is replaced by the built-in black cube, and reading goes on to
       // the cloud height. Unlike a missing parameter, this leaves a working sky.
       EXPECT_EQ(sh.sky.outerbox, M->tr->blackCubeImage);
       EXPECT_EQ(sh.sky.cloudHeight, 128);
     }},
  });
}

// Global fog keywords act by calling the fog setter rather than by filling the material, so these
// rows look at the calls the probe recorded. They run in a loop of their own because RunTable
// checks only the material.
TEST_F(MaterialParser, GlobalFogSettings) {
  Fixture("scripts/fog.shader");
  Init();
  struct {
    const char *name;
    // How many setter calls the parse makes. Zero means that the keyword was dropped, and the
    // three numbers after it are then not compared.
    int calls;
    float fogvar, var2, density;
    const char *warning;
  } rows[] = {
      {"fog/water2000", 1, FOG_WATER, 2000, 1.1f, nullptr},
      {"fog/water0", 0, 0, 0, 0, nullptr},
      {"fog/waterdensity", 1, FOG_WATER, 5, 0.5f, nullptr},
      {"fog/sky", 1, FOG_SKY, 5, 0.25f, nullptr},
      {"fog/skytoodense", 0, 0, 0, 0, "WARNING: last value for skyfogvars is 'density' which needs to be 0.0-1.0"},
      {"fog/map", 2, FOG_MAP, 800, 800, nullptr},
  };
  for (const auto &row : rows) {
    // The probe keeps adding to its record, so it is emptied for each row; otherwise the count and
    // call 0 would include earlier materials.
    M->clearFogCalls();
    const std::string out = Find(row.name);
    ASSERT_EQ(M->fogCalls(), row.calls) << row.name << out;
    if (row.warning) EXPECT_NE(out.find(row.warning), std::string::npos) << out;
    // A row without calls has no call 0 to read.
    if (!row.calls) continue;
    const probeFogCall_t *c = M->fogCall(0);
    EXPECT_EQ(c->fogvar, row.fogvar) << row.name;
    EXPECT_EQ(c->var2, row.var2) << row.name;
    EXPECT_FLOAT_EQ(c->density, row.density) << row.name;
  }
  // This reads what the last row left in the record, so fog/map has to stay last in the table. It
  // makes two calls: the first sets the map fog, the second is the command that switches to it.
  EXPECT_EQ(M->fogCall(1)->fogvar, FOG_CMD_SWITCHFOG);
  Find("fog/badvector");
  EXPECT_TRUE(found->defaultShader);
  Find("fog/volume");
  EXPECT_FALSE(found->defaultShader);
  // These fields come from the working material of the latest lookup, so no other Find may come
  // between fog/volume and these lines.
  EXPECT_EQ(M->working->sort, SS_FOG);
  EXPECT_FLOAT_EQ(M->working->fogParms.color[2], 0.3f);
  EXPECT_EQ(M->working->fogParms.depthForOpaque, 512);
}

// Implicit materials build their stage from one keyword, so each row checks the state bits and the
// image that the keyword chose for stage 0.
TEST_F(MaterialParser, ImplicitMaterials) {
  WriteImage("implicit/blend.tga");
  RunTable("implicit.shader", {
    {"implicit/mask", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].stateBits, 0x1020000u);  // depth write and the alpha test
       EXPECT_EQ(sh.cullType, CT_TWO_SIDED);
       EXPECT_EQ(ImageName(st[0]), "textures/img");
     }},
    {"implicit/blend", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].stateBits, 0x24010u);
       EXPECT_EQ(ImageName(st[0]), "implicit/blend");  // "-" takes the material's own name
     }},
    {"implicit/missing", nullptr, [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
  });
}

// With no script in the home directory a lookup falls back to an image of the same name, and the
// kind alone decides how the stages are set up.
TEST_F(MaterialParser, ImplicitMaterialOfEachKind) {
  Init();
  // Written after Init and still found: images are looked for when the material is built, not when
  // the scripts are scanned.
  WriteImage("gfx/pic.tga");
  struct {
    shaderType_t type;
    stageType_t stage0;
    colorGen_t rgbGen;
    uint32_t stateBits;
  } rows[] = {
      {SHADER_2D, ST_COLORMAP, CGEN_VERTEX, 0x84010},
      {SHADER_3D_DYNAMIC, ST_DIFFUSEMAP, CGEN_IDENTITY_LIGHTING, GLS_DEPTHMASK_TRUE},
      {SHADER_3D_STATIC, ST_DIFFUSEMAP, CGEN_VERTEX, GLS_DEPTHMASK_TRUE},
      {SHADER_LIGHT, ST_ATTENUATIONMAP_Z, CGEN_IDENTITY, GLS_DEPTHMASK_TRUE},
  };
  // All rows use the same name, and each still gets its own parse because the kind is part of the
  // lookup. Without that, the second row would return the first row's material.
  for (const auto &row : rows) {
    const std::string out = Find("gfx/pic.tga", row.type, brfalse);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->defaultShader) << out;
    EXPECT_STREQ(found->name, "gfx/pic");
    EXPECT_EQ(found->type, row.type);
    EXPECT_EQ(M->stages[0].type, row.stage0);
    EXPECT_EQ(M->stages[0].rgbGen, row.rgbGen);
    EXPECT_EQ(M->stages[0].stateBits, row.stateBits);
    // Follows from passing brfalse as the mip argument.
    EXPECT_TRUE(M->working->noPicMip);
  }
  // The stages still belong to the last row, so SHADER_LIGHT must stay last. A light made from one
  // image has no falloff of its own: stage 0 takes the built-in image for that, and stage 1 is the
  // XY attenuation.
  EXPECT_EQ(M->stages[0].bundle[0].image[0], M->tr->noFalloffImage);
  EXPECT_EQ(M->stages[1].type, ST_ATTENUATIONMAP_XY);
  // the same name again answers from the registry; a missing image only
  // tells the developer and gives the default form
  shader_t *first = found;
  // The name now lacks its extension and mip is brtrue instead of brfalse, yet the entry is the
  // same, so the mip argument does not tell materials apart.
  Find("gfx/pic", SHADER_LIGHT);
  EXPECT_EQ(found, first);
  const std::string out = Find("gfx/none", SHADER_2D);
  EXPECT_TRUE(found->defaultShader);
  EXPECT_NE(out.find("Couldn't find image file for shader gfx/none"), std::string::npos);
  EXPECT_EQ(out.find("WARNING"), std::string::npos);
  Find("");
  EXPECT_EQ(found, M->tr->defaultShader);
}

// Keywords that describe a whole stage on one line. The last row goes past the stage limit, which
// turns the entire material into the default form rather than dropping the extra stage.
TEST_F(MaterialParser, SingleLineStageKeywords) {
  WriteImage("textures/falloff.tga");
  WriteImage("textures/normal.tga");
  RunTable("linestage.shader", {
    {"line/diffuse", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].type, ST_DIFFUSEMAP);
       EXPECT_EQ(st[0].rgbGen, CGEN_IDENTITY);
       EXPECT_EQ(st[0].stateBits, GLS_DEPTHMASK_TRUE);
       EXPECT_FALSE(st[0].forceHighQuality);  // r_compressDiffuseMaps defaults to 1
       EXPECT_EQ(ImageName(st[0]), "textures/img");
     }},
    {"line/flat", nullptr, [this](auto &sh, auto st) { EXPECT_EQ(st[0].bundle[0].image[0], M->tr->flatImage); }},
    {"line/empty", "WARNING: 'map' missing parameter in shader 'line/empty'", [](auto &sh, auto st) {
       // The stage stays active without an image and the material remains valid, so users of a
       // stage must cope with a null image. In a braced stage the same missing map parameter makes
       // the material default, as image/nomap shows.
       EXPECT_TRUE(st[0].active);
       EXPECT_FALSE(st[0].bundle[0].image[0]);
       EXPECT_FALSE(sh.defaultShader);
     }},
    {"line/glow", nullptr, [](auto &sh, auto st) {
       // An additive glow stage has no depth write bit, unlike the diffuse stage above.
       EXPECT_EQ(st[0].stateBits, (uint32_t)(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE));
     }},
    {"line/falloff", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].type, ST_ATTENUATIONMAP_Z);
       // Edge clamping is set as an override on the stage, so it does not depend on the wrap type
       // of the material.
       EXPECT_TRUE(st[0].overrideWrapType);
       EXPECT_EQ(st[0].wrapType, WT_EDGE_CLAMP);
     }},
    {"line/normal", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].type, ST_NORMALMAP);
       EXPECT_TRUE(st[0].forceHighQuality);  // r_compressNormalMaps defaults to 0
     }},
    {"line/seventeen", "WARNING: too many stages in shader line/seventeen",
     [](auto &sh, auto st) { EXPECT_TRUE(sh.defaultShader); }},
  });
}

// Blending removes the default depth write unless the stage asks for it, and the order of the two
// keywords does not matter. ONE with ZERO is the same as no blending, so blend/oneZero keeps the
// depth write and has no blend bits.
TEST_F(MaterialParser, StageBlending) {
  // Unsigned, like the casts below, so that comparing it with stateBits does not mix signed and
  // unsigned values.
  const uint32_t add = GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
  RunTable("stage_blend.shader", {
    {"blend/add", nullptr, [=](auto &sh, auto st) {
       EXPECT_EQ(st[0].stateBits, add);
       // An additive stage without an rgbGen gets CGEN_IDENTITY_LIGHTING, while the filter stage
       // further down gets CGEN_IDENTITY. The default colour source is picked from the blend
       // factors.
       EXPECT_EQ(st[0].rgbGen, CGEN_IDENTITY_LIGHTING);
     }},
    {"blend/adddepth", nullptr, [=](auto &sh, auto st) { EXPECT_EQ(st[0].stateBits, add | GLS_DEPTHMASK_TRUE); }},
    {"blend/depthfirst", nullptr, [=](auto &sh, auto st) { EXPECT_EQ(st[0].stateBits, add | GLS_DEPTHMASK_TRUE); }},
    {"blend/oneZero", nullptr, [](auto &sh, auto st) { EXPECT_EQ(st[0].stateBits, (uint32_t)GLS_DEPTHMASK_TRUE); }},
    {"blend/filter", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].stateBits, (uint32_t)(GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO));
       EXPECT_EQ(st[0].rgbGen, CGEN_IDENTITY);
     }},
    {"blend/plain", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].stateBits, (uint32_t)GLS_DEPTHMASK_TRUE);
       EXPECT_EQ(st[0].rgbGen, CGEN_IDENTITY_LIGHTING);
       EXPECT_TRUE(st[0].active);
     }},
    {"blend/diffuse", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].type, ST_DIFFUSEMAP);
       EXPECT_EQ(st[0].stateBits, (uint32_t)GLS_DEPTHMASK_TRUE);
     }},
    {"blend/names", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].stateBits, (uint32_t)(GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE_MINUS_SRC_COLOR));
     }},
    {"blend/unknown", "WARNING: unknown blend mode 'GL_NOTHING' in shader 'blend/unknown', substituting GL_ONE",
     [=](auto &sh, auto st) { EXPECT_EQ(st[0].stateBits, add); }},
    {"blend/ge128", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].stateBits, (uint32_t)(GLS_ATEST_GE_128 | GLS_DEPTHMASK_TRUE));
       EXPECT_TRUE(sh.alphaTest);
       // Guards the pointer read on the next line. It leaves only this lambda, so the remaining
       // rows still run.
       ASSERT_TRUE(st[0].bundle[0].image[0]);
       EXPECT_TRUE(st[0].bundle[0].image[0]->bits & IF_ALPHATEST);  // the image loads after the block's flags
     }},
    {"blend/equal", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].stateBits,
                 (uint32_t)(GLS_DEPTHFUNC_EQUAL | 0x1c000000 | GLS_POLYMODE_LINE | GLS_DEPTHMASK_TRUE));
     }},
    {"blend/maskdepth", nullptr, [](auto &sh, auto st) { EXPECT_EQ(st[0].stateBits, 0u); }},
  });
}

TEST_F(MaterialParser, StageImages) {
  WriteImage("textures/img2.tga");
  for (const char *face : {"px", "nx", "py", "ny", "pz", "nz"}) WriteImage(std::string("env/box_") + face + ".tga");
  // The fake cinematic service answers with this value, so image/video below sees a video that
  // could not be started.
  matbench::CinematicHandle() = -1;
  RunTable("stage_image.shader", {
    // a second reference replaces the first, with a warning
    {"image/twomaps", "replaces 'textures/img'", [](auto &sh, auto st) {
       EXPECT_EQ(ImageName(st[0]), "textures/img2");
       EXPECT_FALSE(sh.defaultShader);
     }},
    {"image/lightmap", nullptr, [](auto &sh, auto st) {
       // A lightmap reference only changes the stage type; no image is attached while parsing.
       EXPECT_EQ(st[0].type, ST_LIGHTMAP);
       EXPECT_FALSE(st[0].bundle[0].image[0]);
     }},
    {"image/missing", "WARNING: R_FindImageFile could not find image 'textures/nothing' in shader 'image/missing'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"image/nomap", "WARNING: 'map' missing parameter in shader 'image/nomap'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"image/clamp", nullptr, [](auto &sh, auto st) { EXPECT_EQ(ImageName(st[0]), "textures/img"); }},
    {"image/video", nullptr, [](auto &sh, auto st) {
       // A refused video is no parse error: the handle keeps -1, no image is bound and no warning
       // is printed.
       EXPECT_EQ(st[0].bundle[0].videoMapHandle, -1);
       EXPECT_FALSE(st[0].bundle[0].isVideoMap);
       EXPECT_FALSE(st[0].bundle[0].image[0]);
     }},
    {"image/cube", nullptr, [](auto &sh, auto st) { EXPECT_TRUE(st[0].bundle[0].image[0]); }},
    {"image/unknown", "WARNING: unknown shader stage parameter 'nothingAtAll' in shader 'image/unknown'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
  });
}

TEST_F(MaterialParser, VideoMapWithAHandle) {
  Fixture("scripts/stage_image.shader");
  Init();
  // Set before the lookup because the parser starts the video while it reads the stage.
  matbench::CinematicHandle() = 3;
  Find("image/video");
  EXPECT_TRUE(M->stages[0].bundle[0].isVideoMap);
  // A playing video draws from the scratch image whose index is its handle, here 3.
  EXPECT_EQ(M->stages[0].bundle[0].image[0], M->tr->scratchImage[3]);
}

TEST_F(MaterialParser, AnimatedImages) {
  // More images than a bundle can hold, so that the limit is reached with files that all exist.
  for (int i = 1; i <= 30; i++) WriteImage("a" + std::to_string(i) + ".tga");
  RunTable("anim.shader", {
    {"anim/thirty", nullptr, [](auto &sh, auto st) {
       // Frames 25 to 30 are ignored without a warning, and the last slot, index 23, holds a24.
       EXPECT_EQ(st[0].bundle[0].numImages, 24);
       EXPECT_EQ(st[0].bundle[0].imageAnimationSpeed, 5);
       EXPECT_EQ(ImageName(st[0], 23), "a24");
     }},
    {"anim/nofreq", "WARNING: missing parameter for 'animMmap' keyword in shader 'anim/nofreq'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
  });
}

TEST_F(MaterialParser, ColourAndAlpha) {
  RunTable("stage_color.shader", {
    // constants above 1 are clamped, not wrapped
    {"color/const", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].rgbGen, CGEN_CONST);
       EXPECT_EQ(st[0].constantColor[0], 255);
       EXPECT_EQ(st[0].constantColor[2], 255);
       EXPECT_EQ(st[0].alphaGen, AGEN_CONST);
       // 0.5 * 255 is 127.5, which becomes 127 when cut to a byte; rounding would give 128.
       EXPECT_EQ(st[0].constantColor[3], 127);
     }},
    {"color/constneg", nullptr, [](auto &sh, auto st) {
       // The lower end of the clamp: a wrapped negative would show up as some large byte instead
       // of 0.
       EXPECT_EQ(st[0].constantColor[0], 0);
       EXPECT_EQ(st[0].constantColor[1], 127);
       EXPECT_EQ(st[0].constantColor[2], 255);
     }},
    {"color/vertex", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].rgbGen, CGEN_VERTEX);
       EXPECT_EQ(st[0].alphaGen, AGEN_VERTEX);
     }},
    {"color/wave", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].rgbGen, CGEN_WAVEFORM);
       EXPECT_EQ(st[0].rgbWave.func, GF_SQUARE);
       EXPECT_EQ(st[0].rgbWave.frequency, 2);
     }},
    {"color/custom", nullptr, [](auto &sh, auto st) {
       EXPECT_EQ(st[0].rgbGen, CGEN_CUSTOM_RGBs);
       EXPECT_EQ(st[0].alphaGen, AGEN_CUSTOM);
       EXPECT_TRUE(st[0].redExp.active && st[0].blueExp.active && st[0].alphaExp.active);
       // The expression is stored in postfix order, with the operator as an entry of its own: two
       // operands and one multiplication make three.
       EXPECT_EQ(st[0].blueExp.numOps, 3);  // time 2 *
       EXPECT_EQ(st[0].greenExp.ops[0].value, 0.5f);
     }},
    {"color/unknown", "WARNING: unknown alphaGen parameter 'nothing' in shader 'color/unknown'",
     [](auto &sh, auto st) { EXPECT_FALSE(sh.defaultShader); }},
    {"color/portal", "WARNING: alphaGen portal keyword not supported in shader 'color/portal'",
     [](auto &sh, auto st) { EXPECT_EQ(st[0].type, ST_PORTALMAP); }},
  });
}

TEST_F(MaterialParser, TextureModifiers) {
  RunTable("stage_texmod.shader", {
    {"tcmod/four", "WARNING: obsolete tcMod parameter '3' in shader 'tcmod/four'", [](auto &sh, auto st) {
       // Four is the limit. The obsolete number warns but still gives a usable entry, so the
       // material stays valid.
       EXPECT_EQ(st[0].bundle[0].numTexMods, 4);
       EXPECT_EQ(st[0].bundle[0].texMods[0].type, TMOD_SCROLL);
       EXPECT_EQ(st[0].bundle[0].texMods[0].scroll[1], 2);
       EXPECT_EQ(st[0].bundle[0].texMods[3].type, TMOD_TRANSFORM);
       EXPECT_EQ(st[0].bundle[0].texMods[3].matrix[12], 0.5f);
       // Element 10 is 2 * 4 + 2, on the diagonal of a 4x4 matrix whether stored by rows or by
       // columns.
       EXPECT_EQ(st[0].bundle[0].texMods[3].matrix[10], 1.0f);  // the identity underneath
       EXPECT_FALSE(sh.defaultShader);
     }},
    {"tcmod/missing", "WARNING: missing scale scroll parms in shader 'tcmod/missing'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"tcmod/unknown", "WARNING: unknown tcMod 'wobble' in shader 'tcmod/unknown'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"tcmod/env", nullptr, [](auto &sh, auto st) { EXPECT_TRUE(st[0].tcGen_Environment); }},
  });
  // a fifth modifier of any form ends the load with the drop error
  const std::string out = Find("tcmod/fifth");
  // Kept out of the table because a drop jumps out of the lookup and leaves found null, which
  // RunTable treats as a failure. Output adds the DROP text that is searched for here.
  EXPECT_NE(out.find("DROP: ERROR: too many tcMod stages in shader 'tcmod/fifth'"), std::string::npos) << out;
}

TEST_F(MaterialParser, Stencil) {
  RunTable("stage_stencil.shader", {
    {"stencil/both", nullptr, [](auto &sh, auto st) {
       const stencil_t &f = st[0].frontStencil, &b = st[0].backStencil;
       EXPECT_EQ(f.mask, 15);
       EXPECT_EQ(f.writeMask, 7);
       EXPECT_EQ(f.ref, 2);
       // The comparison occupies its own bits, and each operation is shifted to the field of its
       // outcome: stencil fail, depth fail and pass. The shifts bind tighter than the | between
       // them.
       EXPECT_EQ(f.flags, STF_EQUAL | STO_KEEP << STS_SFAIL | STO_ZERO << STS_ZFAIL | STO_REPLACE << STS_ZPASS);
       // One block without a side applies to both faces, so the two structures must match byte for
       // byte.
       EXPECT_EQ(memcmp(&f, &b, sizeof(f)), 0);
     }},
    {"stencil/front", "WARNING: missing stencil zpass op in shader 'stencil/front'", [](auto &sh, auto st) {
       // What was read before the missing word is kept, and the pass field simply adds no bits.
       // The material itself stays valid.
       EXPECT_EQ(st[0].frontStencil.flags, STF_LESS | STO_INCR << STS_SFAIL | STO_DECR << STS_ZFAIL);
       EXPECT_EQ(st[0].frontStencil.mask, 255);
       EXPECT_FALSE(sh.defaultShader);
     }},
    {"stencil/badop", "WARNING: invalid stencil op name 'nothing' in shader 'stencil/badop'",
     [](auto &sh, auto st) { EXPECT_EQ(st[0].backStencil.flags, STF_ALWAYS); }},
  });
}

// A guide is a template that a script fills with arguments. Sixteen arguments are accepted and
// seventeen refused, and the number given must equal the number the guide declares. Each failure,
// an unknown guide included, ends in the default form.
TEST_F(MaterialParser, Guides) {
  WriteImage("textures/foo_d.tga");
  // The guide must be in place before RunTable starts the shader system.
  Fixture("guides/basic.guide");
  RunTable("guides.shader", {
    {"guided/lit", nullptr, [](auto &sh, auto st) {
       EXPECT_TRUE(sh.createdByGuide);
       // The name comes from the argument put into the guide's text, so a correct image here shows
       // that the substitution worked.
       EXPECT_EQ(ImageName(st[0]), "textures/foo_d");
       EXPECT_EQ(st[1].type, ST_SPECULARMAP);
     }},
    {"guided/sixteen", nullptr, [](auto &sh, auto) { EXPECT_FALSE(sh.defaultShader); }},
    {"guided/seventeenargs", "WARNING: more than 16 guide parameters are not allowed",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"guided/seventeen", "WARNING: more than 16 guide parameters are not allowed",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"guided/three", "WARNING: 3 numGuideParameters != 2 numShaderParameters",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
    {"guided/noguide", "WARNING: couldn't create shader 'guided/noguide' by template 'nothing'",
     [](auto &sh, auto) { EXPECT_TRUE(sh.defaultShader); }},
  });
}

}  // namespace
