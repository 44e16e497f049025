// test_cvar_shader_reload.cpp: the rule the renderer's GLSL programs rely
// on: an ordinary set that changes a variable carrying the shader-reload
// flag asks for a rebuild from source (r_recompileShaders 1) and says so;
// a forced set, an unchanged value or a variable without the flag leaves
// the request alone.
#include "cvar_fixture.h"

namespace {

std::string SetCaptured(const char *name, const char *value, brboolean force) {
  testing::internal::CaptureStdout();
  Cvar_Set2(name, value, force);
  return testing::internal::GetCapturedStdout();
}

TEST_F(CvarTest, ShaderReloadRequestFollowsOrdinaryChangesOnly) {
  Cvar_Get("r_recompileShaders", "0", 0);
  const struct {
    const char *name;
    int flags;
    const char *initial, *value;
    brboolean force;
    const char *printed;
    const char *running;  // the value in use afterwards
    int request;
  } cases[] = {
      {"sr_plain", CVF_SHADER_RELOAD, "1", "2", brfalse, "sr_plain will be changed upon recompiling shaders.\n", "2", 1},
      {"sr_same", CVF_SHADER_RELOAD, "1", "1", brfalse, "", "1", 0},
      {"sr_forced", CVF_SHADER_RELOAD, "1", "2", brtrue, "", "2", 0},
      {"sr_none", 0, "1", "2", brfalse, "", "2", 0},
      {"sr_latched", CVF_SHADER_RELOAD | CVF_LATCHED, "1", "2", brfalse,
       "sr_latched will be changed upon recompiling shaders.\nsr_latched will be changed upon restarting.\n", "1", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Cvar_Get(c.name, c.initial, c.flags);
    Cvar_Set("r_recompileShaders", "0");
    EXPECT_EQ(SetCaptured(c.name, c.value, c.force), c.printed);
    EXPECT_STREQ(Cvar_VariableString(c.name), c.running);
    EXPECT_EQ(Cvar_VariableIntegerValue("r_recompileShaders"), c.request);
  }
}

}  // namespace
