// MDX bone files: what the registry keeps of a sound file, and every layout
// defect refused with a warning as not loaded.
#include "skel_bench.h"

namespace {

using skelw::MdxDefect;

// Drives the MDX loader through the bench. Each test builds file bytes with the writer, loads them
// into a fresh model and checks the result, the printed text and the model's fields.
class Mdx : public SkelBench {
 protected:
  // The fixed name models/a.mdx is the one the expected messages quote. Leave out null when the
  // text does not matter.
  int LoadMdx(model_t *mod, const std::string &bytes, std::string *out = nullptr) {
    return Load([&](char *d, int n) { return S->loadMDX(mod, d, n, "models/a.mdx"); }, bytes, out);
  }
};

TEST_F(Mdx, SoundFileIsKeptUpToItsEnd) {
  model_t *mod = NewModel();
  // A starting size other than zero shows that the loader adds to dataSize: 10 before the load
  // gives 10 + ofsEnd after it.
  mod->dataSize = 10;
  std::string bytes = skelw::WriteMdx(skelw::CanonicalMdx(3));
  const int ofsEnd = (int)bytes.size();
  bytes += std::string(40, 'x');  // bytes after ofsEnd are not kept
  std::string out;
  ASSERT_EQ(LoadMdx(mod, bytes, &out), 1) << out;
  // Even the 40 surplus bytes must pass without a message.
  EXPECT_EQ(out, "");
  EXPECT_EQ(mod->type, MOD_MDX);
  EXPECT_EQ(mod->dataSize, 10 + ofsEnd);
  ASSERT_TRUE(mod->mdx);
  EXPECT_EQ(memcmp(mod->mdx, bytes.data(), ofsEnd), 0);
}

TEST_F(Mdx, DefectsAreNotLoaded) {
  struct Case {
    MdxDefect defect;
    const char *message;
  } cases[] = {
      {MdxDefect::Version1, "R_LoadMDX: models/a.mdx has wrong version (1 should be 2)\n"},
      {MdxDefect::NumBones200, "bone count"},
      {MdxDefect::NumBones0, "bone count"},
      {MdxDefect::NoFrames, "no frames"},
      {MdxDefect::OfsEndPastFile, "end offset"},
      {MdxDefect::OfsEndSmall, "end offset"},
      {MdxDefect::FramesPastOfsEnd, "frames past"},
      {MdxDefect::BonesPastOfsEnd, "bone records past"},
      {MdxDefect::NegativeOffset, "frames past"},
      {MdxDefect::BadParent, "parent"},
      {MdxDefect::ParentBelowRoot, "parent"},
      {MdxDefect::ShortHeader, "shorter than its header"},
  };
  // A refused file must leave the model as unloaded: type MOD_BAD, no mdx pointer and nothing
  // added to dataSize.
  for (const Case &c : cases) {
    model_t *mod = NewModel();
    std::string out;
    EXPECT_EQ(LoadMdx(mod, skelw::WriteMdx(skelw::CanonicalMdx(2), c.defect), &out), 0) << (int)c.defect;
    EXPECT_NE(out.find(c.message), std::string::npos) << (int)c.defect << ": " << out;
    EXPECT_EQ(mod->type, MOD_BAD) << (int)c.defect;
    EXPECT_FALSE(mod->mdx) << (int)c.defect;
    EXPECT_EQ(mod->dataSize, 0) << (int)c.defect;
  }
  // a file that ends inside the version field
  model_t *mod = NewModel();
  std::string out;
  // The version check answers here, not the "shorter than its header" one that the ShortHeader
  // case expects.
  EXPECT_EQ(LoadMdx(mod, "MDXW", &out), 0);
  EXPECT_NE(out.find("wrong version"), std::string::npos) << out;
}

}  // namespace
