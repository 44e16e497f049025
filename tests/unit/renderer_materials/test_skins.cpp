// Skin files: surface-and-material pairs, skipped tag keys, model entries
// and the letter case of their types, the array limits, long words, and the
// handles a module may pass.
#include "material_bench.h"

namespace {

// Fixture with one usable material, skin/mat, for the surfaces to point to. The script is written
// before Init, which reads it, and the skin table is set up after that.
class Skins : public MaterialBench {
 protected:
  brhandle_t Register(const std::string &name, std::string *out = nullptr) {
    // Starts at -1, so a 0 seen by a test is the function's own answer.
    brhandle_t h = -1;
    const std::string text = Output([&] { h = M->registerSkin(name.c_str()); });
    if (out) *out = text;
    return h;
  }
  void SetUp() override {
    MaterialBench::SetUp();
    WriteImage("textures/img.tga");
    Write("scripts/skin.shader", "skin/mat\n{\n  {\n    map textures/img.tga\n  }\n}\n");
    Init();
    M->initSkins();
  }
};

TEST_F(Skins, PairsTagsAndModels) {
  Write("models/a.skin",
        "// a comment\nHead,skin/mat\ntag_head,\n/* block\n comment */ tag_weapon,\nBody, \"skin/mat\"\n"
        "md3_Hat,models/hat.md3\n");
  const brhandle_t h = Register("models/a.skin");
  ASSERT_GT(h, 0);
  const skin_t *skin = M->skinByHandle(h);
  // Two of the five entries count as surfaces: the tag keys are skipped and the md3_ entry goes to
  // the model list. Surface names are stored in lower case, while model types keep theirs.
  ASSERT_EQ(skin->numSurfaces, 2);
  EXPECT_STREQ(skin->surfaces[0]->name, "head");
  EXPECT_STREQ(skin->surfaces[1]->name, "body");
  EXPECT_STREQ(skin->surfaces[0]->shader->name, "skin/mat");
  ASSERT_EQ(skin->numModels, 1);
  char name[MAX_BRPATH] = "";
  EXPECT_TRUE(M->getSkinModel(h, "md3_Hat", name));
  EXPECT_STREQ(name, "models/hat.md3");
  EXPECT_FALSE(M->getSkinModel(h, "md3_hat", name));  // the hash sees the case as written
  // Skin names match without case, so the existing handle comes back.
  EXPECT_EQ(Register("MODELS/A.SKIN"), h);

  // only models: registered, but answers 0, and again 0
  Write("models/only.skin", "md3_a,models/a.md3\n");
  // A skin without surfaces takes a slot but answers 0. The second request must find that slot and
  // not fill another, hence the count. A missing file takes no slot.
  EXPECT_EQ(Register("models/only.skin"), 0);
  const int count = M->tr->numSkins;
  EXPECT_EQ(Register("models/only.skin"), 0);
  EXPECT_EQ(M->tr->numSkins, count);
  EXPECT_EQ(Register("models/missing.skin"), 0);
  EXPECT_EQ(M->tr->numSkins, count);
}

// Both lists are overfilled, with 40 surfaces and 7 models. The surplus is dropped with a warning
// for each kind and the entries kept stay in file order, so slot 31 holds surf31.
TEST_F(Skins, LimitsAndWords) {
  std::string text;
  for (int i = 0; i < 40; i++) text += "surf" + std::to_string(i) + ",skin/mat\n";
  for (int i = 0; i < 7; i++) text += "md3_m" + std::to_string(i) + ",models/m" + std::to_string(i) + ".md3\n";
  Write("models/big.skin", text);
  std::string out;
  const brhandle_t h = Register("models/big.skin", &out);
  ASSERT_GT(h, 0);
  const skin_t *skin = M->skinByHandle(h);
  EXPECT_EQ(skin->numSurfaces, MAX_SKIN_SURFACES);
  EXPECT_EQ(skin->numModels, MAX_SKIN_MODELS);
  EXPECT_STREQ(skin->surfaces[31]->name, "surf31");
  EXPECT_NE(out.find("surface entries"), std::string::npos) << out;
  EXPECT_NE(out.find("model entries"), std::string::npos) << out;

  // a word of 1024 characters reads as empty and ends the text
  Write("models/long.skin", "first,skin/mat\n" + std::string(1024, 'w') + ",skin/mat\nlast,skin/mat\n");
  const brhandle_t l = Register("models/long.skin");
  ASSERT_GT(l, 0);
  // Just "first" is left: the over-long word ends the reading, so "last" is not reached.
  EXPECT_EQ(M->skinByHandle(l)->numSurfaces, 1);

  std::string msg;
  EXPECT_EQ(Register("", &msg), 0);
  EXPECT_EQ(msg, "Empty name passed to RE_RegisterSkin\n");
  EXPECT_EQ(Register(std::string(64, 's'), &msg), 0);
  EXPECT_EQ(msg, "Skin name exceeds MAX_BRPATH\n");
}

TEST_F(Skins, HandlesFromModules) {
  Write("models/m.skin", "a,skin/mat\nmd3_x,models/x.md3\n");
  const brhandle_t h = Register("models/m.skin");
  ASSERT_GT(h, 0);
  char name[MAX_BRPATH] = "";
  // Below the range, the default skin, and one past the last handle: none of them yields a model.
  for (brhandle_t bad : {-1, 0, M->tr->numSkins}) EXPECT_FALSE(M->getSkinModel(bad, "md3_x", name)) << bad;
  EXPECT_TRUE(M->getSkinModel(h, "md3_x", name));
  // Bad handles fall back to the default skin in slot 0, so the caller gets a usable pointer.
  EXPECT_EQ(M->skinByHandle(-1), M->skinByHandle(0));
  EXPECT_EQ(M->skinByHandle(M->tr->numSkins), M->skinByHandle(0));
  const std::string list = Output([&] { Fake_ExecuteCommand("skinlist"); });
  EXPECT_NE(list.find("  0:<default skin>\n"), std::string::npos) << list;
  EXPECT_NE(list.find("  1:models/m.skin\n       a = skin/mat\n"), std::string::npos) << list;
}

}  // namespace
