// test_batch.cpp: the drawing batch on the recording GL with markers: what
// an empty batch leaves alone, when making room flushes and when a surface
// is refused, the sky redirection, remapping and the begin log line,
// r_debugSort, the overrun guards (and that they clear), the attributes an
// upload picks and the bytes it sends, the three draw modes with their
// counters, the switch back from a surface's own buffers, and the triangle
// overlay (colour, program permutation, depth range).
#include <deque>
#include <string>
#include <vector>

#include "../renderer_buffers/buffer_bench.h"
#include "probe_batch.h"

namespace batch_test {
namespace {

// The type is fixed as unsigned because the expected calls are built with std::to_string, which
// must print the plain decimal values found in the records: T_TRIANGLES becomes 4, T_UNSIGNED_INT
// 5125 and T_ARRAY_BUFFER 34962.
enum : unsigned {
  T_TRIANGLES = 0x0004,
  T_UNSIGNED_INT = 0x1405,
  T_ARRAY_BUFFER = 0x8892,
  T_ELEMENT_ARRAY_BUFFER = 0x8893,
};

// the generic program's macro bits
enum { M_PORTAL = 1, M_ALPHA = 2, M_SKINNING = 4, M_ANIMATION = 8 };

// Kept at namespace scope because an iterator is a plain function pointer without arguments and
// has no other way to reach the batch. Batch::SetUp assigns it before a test can begin a batch.
const batchProbe_t *probe;

// What the batch looked like when it called its iterator.
struct Seen {
  // The only field that accumulates; the others hold the values of the latest call, or zero if
  // there was none since Fresh.
  int calls;
  uint32_t numVertexes, numIndexes;
  int ranges;
  brboolean skinning;
  const shader_t *shader;
  const VBO_t *vbo;
};
// Fresh clears this, Begin does not. A test that runs several batches without Fresh in between
// therefore sees the calls add up.
Seen seen;

// The values are copied out because Tess_End empties the batch as soon as the iterator returns. It
// makes no GL call itself, so whatever a test records around it comes from the code that ends the
// batch.
void RecordingIterator(void) {
  const shaderCommands_t *t = probe->tess;
  seen.calls++;
  seen.numVertexes = t->numVertexes;
  seen.numIndexes = t->numIndexes;
  seen.ranges = t->multiDrawPrimitives;
  seen.skinning = t->vboVertexSkinning;
  seen.shader = t->surfaceShader;
  seen.vbo = probe->glState->currentVBO;
}
// the second iterator of a batch (never called by these tests' batches)
void SecondIterator(void) {}

// Writes a pointer the way the recorded arguments are written, as a double with nine significant
// digits. An address near 1.4e14 is thus rounded to about a million bytes, and arrays lying close
// together can give the same text; the markers and offsets compared beside it tell them apart.
std::string Address(const void *p) {
  char s[32];
  snprintf(s, sizeof(s), "%.9g", (double)(uintptr_t)p);
  return s;
}

// Fixture that drives the batch through the probe's function table. A test usually calls Fresh,
// Begin and Fill, clears the recorder, then ends or splits the batch and compares the counters,
// the trace and what RecordingIterator saw.
class Batch : public BufferBench {
 protected:
  // The same pointer as the global probe, so tests and iterators look at one shared state. It
  // stays null when SetUp stops early, which TearDown code has to allow for.
  const batchProbe_t *P = nullptr;
  shaderCommands_t *tess = nullptr;
  std::deque<shader_t> shaders;  // stable addresses

  void SetUp() override {
    BufferCaps caps;
    caps.c2.vboVertexSkinningAvailable = brtrue;
    StartWith(caps);
    // The assertion has to precede the call: a missing symbol fails the test here instead of
    // jumping through a null pointer.
    R_ProbeBatch_t fn = (R_ProbeBatch_t)dlsym(lib, "R_ProbeBatch");
    ASSERT_TRUE(fn);
    probe = P = fn();
    tess = P->tess;
    // Markers have to be switched on for the log lines to appear in the trace as "marker ..."
    // entries. Fresh comes last so that nothing recorded during the set-up reaches a test.
    LogMarkers();
    Fresh();
  }

  // An empty batch, zero counters, nothing seen, no GL calls recorded.
  void Fresh() {
    // The recorder is cleared after init, not before, so that GL calls or markers made while
    // resetting are dropped too.
    Output([&] { P->init(); });
    memset(&seen, 0, sizeof(seen));
    gl->clear();
  }

  // Makes a zeroed material, so it has no remapping and no deforms until a test sets them. The
  // returned pointer stays good while later materials are added, because emplace_back on a deque
  // does not move its elements. numStages is narrowed to eight bits and must stay below 256.
  shader_t *Material(const char *name, int numStages = 0, bool sky = false, int sort = 3) {
    shaders.emplace_back();
    shader_t *s = &shaders.back();
    memset(s, 0, sizeof(*s));
    snprintf(s->name, sizeof(s->name), "%s", name);
    s->numStages = (uint8_t)numStages;
    s->isSky = sky ? brtrue : brfalse;
    s->sort = (float)sort;
    return s;
  }

  // Begins with no light, lightmap -1 and fog 0. The second iterator defaults to a recognisable
  // function rather than null, so a test can tell whether it was kept or replaced.
  void Begin(probeIterator_t iterator, shader_t *material = nullptr, probeIterator_t iterator2 = SecondIterator) {
    P->begin(iterator, iterator2, material, nullptr, brfalse, brfalse, -1, 0);
  }
  // Sets the counts alone and writes no vertex or index data. That is enough for the tests that
  // look at limits, counters and upload sizes.
  void Fill(uint32_t vertexes, uint32_t indexes) {
    tess->numVertexes = vertexes;
    tess->numIndexes = indexes;
  }

  // Compares the whole entry, so the text must include the newline that ends the logged marker.
  bool HasMarker(const std::string &text) {
    for (const std::string &line : Trace())
      if (line == "marker " + text) return true;
    return false;
  }
  // For markers whose tail varies with the batch, where only the beginning is known.
  bool HasMarkerStarting(const std::string &prefix) {
    for (const std::string &line : Trace())
      if (line.rfind("marker " + prefix, 0) == 0) return true;
    return false;
  }
};

// ---- ending

TEST_F(Batch, AnEmptyBatchEndsWithoutCountingOrCallingItsIterator) {
  // A batch counts as drawable when it has both vertexes and indexes, or when it has ranges. With
  // 0 vertexes, 0 indexes and 1 range the iterator still runs, since ranges draw from bound
  // buffers and need no array data.
  struct Case {
    const char *what;
    uint32_t vertexes, indexes;
    int ranges;
    bool drawn;
  } cases[] = {
      {"nothing", 0, 0, 0, false},
      {"indexes without vertexes", 0, 3, 0, false},
      {"vertexes without indexes", 3, 0, 0, false},
      {"ranges without array vertexes", 0, 0, 1, true},
      {"a triangle", 3, 3, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Begin(RecordingIterator);
    Fill(c.vertexes, c.indexes);
    tess->multiDrawPrimitives = c.ranges;
    // Set in all the cases so that a drawn batch can show two things: the iterator still saw the
    // flag, and ending the batch reset it.
    tess->vboVertexSkinning = brtrue;
    // Begin logs a marker of its own, so the recorder is emptied here; the zero total expected
    // below then speaks for the ending alone.
    gl->clear();
    const std::string out = Output([&] { P->end(); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_EQ(seen.calls, c.drawn ? 1 : 0);
    EXPECT_EQ(P->backEnd->pc.c_batches, c.drawn ? 1 : 0);
    if (!c.drawn) {
      // not even a marker or an error check; the batch stays as it was
      EXPECT_EQ(gl->total(), 0);
      EXPECT_EQ(tess->numVertexes, c.vertexes);
      EXPECT_EQ(tess->numIndexes, c.indexes);
      // The counts are still as Fill left them, so this asks the draw function directly and shows
      // that it applies the same test for emptiness as the ending does.
      P->drawElements();
      EXPECT_EQ(gl->total(), 0);
      EXPECT_EQ(P->backEnd->pc.c_drawElements + P->backEnd->pc.c_multiDrawElements, 0);
      continue;
    }
    // the iterator saw the batch whole; then it is emptied
    EXPECT_EQ(seen.numVertexes, c.vertexes);
    EXPECT_EQ(seen.ranges, c.ranges);
    EXPECT_TRUE(seen.skinning);
    EXPECT_EQ(tess->numVertexes, 0u);
    EXPECT_EQ(tess->numIndexes, 0u);
    EXPECT_EQ(tess->multiDrawPrimitives, 0);
    EXPECT_FALSE(tess->vboVertexSkinning);
    const std::vector<std::string> trace = Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "marker --- Tess_End ---\n");
  }
}

// ---- making room

TEST_F(Batch, MakingRoomDrawsThePendingBatchOnlyWhenTheSurfaceWouldNotFit) {
  // The sums must stay below 10000 vertexes and 60000 indexes. 9998 + 2 reaches the limit and
  // flushes, 9998 + 1 = 9999 fits; likewise 59997 + 3 flushes and 59996 + 3 fits. A surface that
  // reaches a limit on its own is refused, but only after the pending batch was drawn.
  struct Case {
    uint32_t pendingVertexes, pendingIndexes;
    int verts, indexes;
    bool flushed;
    const char *error;  // the drop error after the flush, or null
  } cases[] = {
      {9998, 3, 2, 3, true, nullptr},
      {9998, 3, 1, 3, false, nullptr},
      {0, 0, 9999, 59999, false, nullptr},
      {30, 59997, 3, 3, true, nullptr},
      {30, 59996, 3, 3, false, nullptr},
      {30, 30, 9999, 3, true, nullptr},
      {9000, 3, 10000, 3, true, "Tess_CheckOverflow: verts > MAX (10000 > 10000)"},
      {30, 30, 3, 60000, true, "Tess_CheckOverflow: indexes > MAX (60000 > 60000)"},
      // vertexes are tested first
      {30, 30, 10000, 60000, true, "Tess_CheckOverflow: verts > MAX (10000 > 10000)"},
  };
  shader_t *material = Material("textures/room");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.pendingVertexes) + "+" + std::to_string(c.verts) + ", " +
                 std::to_string(c.pendingIndexes) + "+" + std::to_string(c.indexes));
    Fresh();
    // The parameters differ from those Begin would pass, so one that got lost when the batch is
    // begun again would show up below.
    P->begin(RecordingIterator, SecondIterator, material, nullptr, brtrue, brfalse, 4, 2);
    Fill(c.pendingVertexes, c.pendingIndexes);
    gl->clear();
    const std::string out = Output([&] { P->checkOverflow(c.verts, c.indexes); });
    EXPECT_EQ(seen.calls, c.flushed ? 1 : 0);
    if (c.error) {
      EXPECT_NE(out.find(std::string("DROP: ") + c.error + "\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    }
    if (!c.flushed) {
      EXPECT_EQ(tess->numVertexes, c.pendingVertexes);
      EXPECT_EQ(gl->total(), 0);
      continue;
    }
    EXPECT_EQ(seen.numVertexes, c.pendingVertexes);
    char line[128];
    snprintf(line, sizeof(line), "--- Tess_CheckOverflow(%u + %d vertices, %u + %d triangles ) ---\n",
             c.pendingVertexes, c.verts, c.pendingIndexes / 3, c.indexes);
    EXPECT_TRUE(HasMarker(line)) << line;
    // the new batch is empty and keeps every parameter
    EXPECT_EQ(tess->numVertexes, 0u);
    EXPECT_EQ(tess->numIndexes, 0u);
    // After a refusal only the emptied counts are checked; the parameters are compared where the
    // call returned normally.
    if (c.error) continue;
    EXPECT_EQ(tess->stageIteratorFunc, RecordingIterator);
    EXPECT_EQ(tess->stageIteratorFunc2, SecondIterator);
    EXPECT_EQ(tess->surfaceShader, material);
    EXPECT_TRUE(tess->skipTangentSpaces);
    EXPECT_EQ(tess->lightmapNum, 4);
    EXPECT_EQ(tess->fogNum, 2);
  }
}

TEST_F(Batch, ACopyingSurfaceAfterASurfacesOwnBuffersDrawsThemFirst) {
  // Room for exactly the batch filled in below: 4 vertexes of 16 bytes here and 6 indexes of 4
  // bytes in the index buffer.
  VBO_t *ownVBO = P->createVBO("ownVBO", 4 * 16);
  IBO_t *ownIBO = P->createIBO("ownIBO", 6 * 4);
  // A flush is due as soon as either bound buffer is neither null nor the batch's own, so one
  // foreign buffer beside a streaming one is enough.
  struct Case {
    const char *what;
    VBO_t *vbo;
    IBO_t *ibo;
    bool flushed;
  } cases[] = {
      {"the surface's vertex and index buffers", ownVBO, ownIBO, true},
      {"its index buffer beside the streaming vertexes", tess->vbo, ownIBO, true},
      {"its vertex buffer alone", ownVBO, nullptr, true},
      {"the streaming buffers", tess->vbo, tess->ibo, false},
      {"nothing bound", nullptr, nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Begin(RecordingIterator);
    // Null means "leave unbound". The last case therefore relies on Fresh and Begin having dropped
    // the streaming buffers that the case before it bound.
    if (c.vbo) P->bindVBO(c.vbo);
    if (c.ibo) P->bindIBO(c.ibo);
    Fill(4, 6);
    // 4 + 3 vertexes and 6 + 3 indexes are far below the limits, so only the bindings can cause a
    // flush here.
    Output([&] { P->checkOverflow(3, 3); });
    EXPECT_EQ(seen.calls, c.flushed ? 1 : 0);
    if (!c.flushed) {
      EXPECT_EQ(tess->numVertexes, 4u);
      EXPECT_EQ(P->glState->currentVBO, c.vbo);
      EXPECT_EQ(P->glState->currentIBO, c.ibo);
      continue;
    }
    // drawn from the surface's buffers, then the arrays are the batch again
    EXPECT_EQ(seen.vbo, c.vbo);
    EXPECT_EQ(tess->numVertexes, 0u);
    EXPECT_EQ(tess->stageIteratorFunc, RecordingIterator);
    EXPECT_EQ(P->glState->currentVBO, tess->vbo);
    EXPECT_EQ(P->glState->currentIBO, tess->ibo);
  }
}

// ---- beginning

TEST_F(Batch, ASkyIsDrawnByTheSkyIteratorOnlyInThePassesThatDrawStages) {
  shader_t *sky = Material("textures/sky", 1, true);
  shader_t *wall = Material("textures/wall", 1);
  // Three iterators give way to the sky iterator when the material is a sky. The lighting, shadow
  // and debug iterators keep their place even then, and a material that is no sky changes nothing.
  struct Case {
    const char *what;
    probeIterator_t asked;
    shader_t *material;
    bool redirected;
  } cases[] = {
      {"generic", P->generic, sky, true},
      {"depth fill", P->depthFill, sky, true},
      {"G-buffer", P->gbuffer, sky, true},
      {"lighting", P->lighting, sky, false},
      {"shadow fill", P->shadowFill, sky, false},
      {"debug", P->debug, sky, false},
      {"generic, no sky", P->generic, wall, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Begin(c.asked, c.material);
    // Without redirection both slots hold what was asked for.
    if (!c.redirected) {
      EXPECT_EQ(tess->stageIteratorFunc, c.asked);
      EXPECT_EQ(tess->stageIteratorFunc2, SecondIterator);
      continue;
    }
    EXPECT_EQ(tess->stageIteratorFunc, P->sky);
    // The requested pass moves into the second slot and displaces SecondIterator, so the sky
    // iterator can find out which pass it stands in for.
    EXPECT_EQ(tess->stageIteratorFunc2, c.asked);
    // a split keeps the sky iterator and the pass it hands on to
    Fill(9998, 3);
    gl->clear();
    // 9998 + 2 reaches the vertex limit, so the pending batch is drawn by the real sky iterator
    // and begun again. Redirecting a second time must not lose the pass: the second slot still has
    // to hold c.asked and not the sky iterator.
    const std::string out = Output([&] { P->checkOverflow(2, 3); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_TRUE(HasMarkerStarting("--- Tess_StageIteratorSky"));
    EXPECT_EQ(tess->stageIteratorFunc, P->sky);
    EXPECT_EQ(tess->stageIteratorFunc2, c.asked);
  }
}

TEST_F(Batch, ARemappedMaterialIsDrawnAsItsRemapping) {
  // The stage counts differ, 2 against 3, so the number found in the batch tells which material it
  // was taken from.
  shader_t *remapped = Material("textures/remapped", 2);
  shader_t *original = Material("textures/original", 3);
  original->remappedShader = remapped;
  Begin(RecordingIterator, original);
  EXPECT_EQ(tess->surfaceShader, remapped);
  EXPECT_EQ(tess->surfaceStages, remapped->stages);
  EXPECT_EQ(tess->numSurfaceStages, 2);
  Fill(3, 3);
  Output([&] { P->end(); });
  EXPECT_EQ(seen.shader, remapped);

  // the remapping's sky flag decides
  shader_t *skyBox = Material("textures/skybox", 1, true);
  original->remappedShader = skyBox;
  Begin(P->generic, original);
  EXPECT_EQ(tess->stageIteratorFunc, P->sky);

  // Beginning without a material has to clear the three surface fields, which still describe the
  // previous batch's material at this point.
  Begin(RecordingIterator);
  EXPECT_EQ(tess->surfaceShader, nullptr);
  EXPECT_EQ(tess->surfaceStages, nullptr);
  EXPECT_EQ(tess->numSurfaceStages, 0);
}

TEST_F(Batch, TheBeginLineNamesBothMaterialsOrNone) {
  shader_t *remapped = Material("textures/shown");
  shader_t *surface = Material("textures/asked");
  // The surface is logged under the name of its remapping, textures/shown, so textures/asked must
  // not appear. The light has no remapping and is logged under its own name.
  surface->remappedShader = remapped;
  shader_t *light = Material("lights/round");
  struct Case {
    shader_t *surface, *light;
    brboolean skipTangentSpaces;
    int lightmapNum, fogNum;
    const char *line;
  } cases[] = {
      {nullptr, nullptr, brtrue, -1, 0,
       "--- Tess_Begin( surfaceShader = NONE, lightShader = NONE, skipTangentSpaces = 1, lightmapNum = -1, fogNum = "
       "0) ---\n"},
      {surface, light, brfalse, 3, 2,
       "--- Tess_Begin( surfaceShader = textures/shown, lightShader = lights/round, skipTangentSpaces = 0, "
       "lightmapNum = 3, fogNum = 2) ---\n"},
      {nullptr, light, brfalse, 0, 1,
       "--- Tess_Begin( surfaceShader = NONE, lightShader = lights/round, skipTangentSpaces = 0, lightmapNum = 0, "
       "fogNum = 1) ---\n"},
  };
  for (const Case &c : cases) {
    gl->clear();
    P->begin(RecordingIterator, nullptr, c.surface, c.light, c.skipTangentSpaces, brfalse, c.lightmapNum, c.fogNum);
    // The whole trace is compared, which also shows that beginning a batch makes no GL call.
    EXPECT_EQ(Trace(), std::vector<std::string>{std::string("marker ") + c.line});
    EXPECT_EQ(tess->lightShader, c.light);
  }
}

// Only the first iterator is required; a null second one is accepted by the other tests here.
TEST_F(Batch, ABatchWithoutIteratorIsFatal) {
  EXPECT_FATAL(Begin(nullptr), "FATAL: tess.stageIteratorFunc == NULL");
}

// ---- what Tess_End skips or refuses

TEST_F(Batch, AGLErrorPendingWhenABatchIsDrawnIsFatalUnlessIgnored) {
  Begin(RecordingIterator);
  Fill(3, 3);
  gl->pushError(0x0500);
  Output([&] { P->end(); });  // ignored by default
  EXPECT_EQ(seen.calls, 1);
  // With the setting at 0 the same pending error ends the program. The expected text is a pattern
  // that leaves the directory and the line number open, so edits to the source file do not break
  // it.
  SetInt("r_ignoreGLErrors", 0);
  Begin(RecordingIterator);
  Fill(3, 3);
  gl->pushError(0x0500);
  EXPECT_FATAL(P->end(), "FATAL: caught OpenGL error: GL_INVALID_ENUM in file .*tr_shade\\.cpp line [0-9]+");
}

TEST_F(Batch, DebugSortLeavesLaterMaterialsUndrawnAndFilled) {
  // A material is skipped when r_debugSort is above zero and below the material's sort. With 5,
  // sort 6 is skipped while 5 and 3 are drawn; with 0 even sort 16 is drawn.
  struct Case {
    int debugSort, sort;
    bool drawn;
  } cases[] = {{5, 6, false}, {5, 5, true}, {5, 3, true}, {0, 16, true}, {1, 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.debugSort) + " / " + std::to_string(c.sort));
    Fresh();
    // Set in each case because the value would otherwise carry over from the one before.
    SetInt("r_debugSort", c.debugSort);
    Begin(RecordingIterator, Material("textures/sorted", 1, false, c.sort));
    Fill(3, 3);
    Output([&] { P->end(); });
    EXPECT_EQ(seen.calls, c.drawn ? 1 : 0);
    EXPECT_EQ(P->backEnd->pc.c_batches, c.drawn ? 1 : 0);
    EXPECT_EQ(tess->numVertexes, c.drawn ? 0u : 3u);
    EXPECT_EQ(tess->numIndexes, c.drawn ? 0u : 3u);
    // the next batch starts empty either way
    Begin(RecordingIterator);
    EXPECT_EQ(tess->numVertexes, 0u);
  }
}

TEST_F(Batch, AnOverrunGuardRaisesOnceAndTheNextBatchDraws) {
  // The last element of each array serves as a guard that must still be zero when the batch ends.
  // The index guard is tested first, so with both touched only the index message appears.
  struct Case {
    bool indexGuard, vertexGuard, empty;
    const char *error;  // null: none
  } cases[] = {
      {true, false, false, "Tess_End() - SHADER_MAX_INDEXES hit"},
      {false, true, false, "Tess_End() - SHADER_MAX_VERTEXES hit"},
      {true, true, false, "Tess_End() - SHADER_MAX_INDEXES hit"},
      // an empty batch returns before reading the guards
      {true, true, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error ? c.error : "empty");
    Fresh();
    Begin(RecordingIterator);
    Fill(c.empty ? 0 : 3, c.empty ? 0 : 3);
    // The guard sits at element 59999, one past the largest count that making room lets through; a
    // nonzero value there stands for an array filled to its end.
    if (c.indexGuard) tess->indexes[SHADER_MAX_INDEXES - 1] = 7;
    if (c.vertexGuard) tess->xyz[SHADER_MAX_VERTEXES - 1][0] = 7;
    std::string out = Output([&] { P->end(); });
    // The guards are read before the iterator is called, so a batch that ran over is not drawn.
    EXPECT_EQ(seen.calls, 0);
    if (!c.error) {
      EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
      continue;
    }
    EXPECT_NE(out.find(std::string("DROP: ") + c.error + "\n"), std::string::npos) << out;
    // Both guards must be zero again although only one error was raised. If one stayed set, it
    // would raise the error again for the following batch.
    EXPECT_EQ(tess->indexes[SHADER_MAX_INDEXES - 1], 0u);
    EXPECT_EQ(tess->xyz[SHADER_MAX_VERTEXES - 1][0], 0.0f);
    // the next frame's batch is drawn
    Begin(RecordingIterator);
    Fill(3, 3);
    out = Output([&] { P->end(); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_EQ(seen.calls, 1);
  }
}

// ---- uploads

TEST_F(Batch, AnUploadSendsTheAttributesAskedForOrTheDefaultSet) {
  model_t bspModel, meshModel;
  memset(&bspModel, 0, sizeof(bspModel));
  memset(&meshModel, 0, sizeof(meshModel));
  bspModel.type = MOD_BSP;
  meshModel.type = MOD_MESH;
  P->tr->models[1] = &bspModel;
  P->tr->models[2] = &meshModel;
  // Handles 1 and 2 are in use, so the count has to be 3 for both to lie in range. The models are
  // locals, and the pointers stored above are good for this test only.
  P->tr->numModels = 3;
  trRefEntity_t subModel, mesh;
  memset(&subModel, 0, sizeof(subModel));
  memset(&mesh, 0, sizeof(mesh));
  subModel.e.reType = mesh.e.reType = RT_MODEL;
  subModel.e.hModel = 1;
  mesh.e.hModel = 2;

  // Short names for the table below. The default set starts from position, texture coordinates and
  // colour. Anything but the 2D entity adds normals, normal mapping then adds tangents and
  // binormals, and the world and BSP sub-models add light coordinates.
  const uint32_t P_ = ATTR_POSITION, T = ATTR_TEXCOORD, L = ATTR_LIGHTCOORD, TB = ATTR_TANGENT | ATTR_BINORMAL,
                 N = ATTR_NORMAL, C = ATTR_COLOR;
  struct Case {
    const char *what;
    trRefEntity_t *entity;
    int normalMapping;
    // Zero asks for the default set. A request that names none of the seven arrays falls back to
    // it as well, as the ATTR_POSITION2 case shows.
    uint32_t asked, uploaded;
    uint32_t vertexes;
  } cases[] = {
      {"2D", &P->backEnd->entity2D, 1, 0, P_ | T | C, 5},
      {"world", &P->tr->worldEntity, 0, 0, P_ | T | L | N | C, 5},
      {"world, normal mapping", &P->tr->worldEntity, 1, 0, P_ | T | L | TB | N | C, 5},
      {"BSP sub-model", &subModel, 0, 0, P_ | T | L | N | C, 5},
      {"mesh model, normal mapping", &mesh, 1, 0, P_ | T | TB | N | C, 5},
      {"no entity", nullptr, 0, 0, P_ | T | N | C, 5},
      {"asked for", &P->tr->worldEntity, 1, P_ | T, P_ | T, 5},
      {"only bits outside the arrays", &P->tr->worldEntity, 0, ATTR_POSITION2, P_ | T | L | N | C, 5},
      {"no vertexes", &P->tr->worldEntity, 0, 0, 0, 0},
  };
  // Listed in the order of upload. Each array has its full size reserved in the vertex buffer,
  // 10000 vertexes of 16 bytes, so the offsets rise in steps of 160000 however few vertexes are
  // sent.
  struct Stream {
    uint32_t bit;
    const char *name;
    const void *array;
    unsigned offset;
  } streams[] = {
      {ATTR_POSITION, "ATTR_POSITION", tess->xyz, 0},
      {ATTR_TEXCOORD, "ATTR_TEXCOORD", tess->texCoords, 160000},
      {ATTR_LIGHTCOORD, "ATTR_LIGHTCOORD", tess->lightCoords, 320000},
      {ATTR_TANGENT, "ATTR_TANGENT", tess->tangents, 480000},
      {ATTR_BINORMAL, "ATTR_BINORMAL", tess->binormals, 640000},
      {ATTR_NORMAL, "ATTR_NORMAL", tess->normals, 800000},
      {ATTR_COLOR, "ATTR_COLOR", tess->colors, 960000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    P->backEnd->currentEntity = c.entity;
    SetInt("r_normalMapping", c.normalMapping);
    Fill(c.vertexes, 6);
    gl->clear();
    P->updateVBOs(c.asked);

    std::vector<std::string> expected, got;
    // The marker shows the bits as requested, before the default is filled in: a call with 0 logs
    // 0 although several arrays follow.
    expected.push_back("marker --- Tess_UpdateVBOs( attribBits = " + std::to_string(c.asked) + " ) ---\n");
    for (const Stream &s : streams) {
      if (!(c.uploaded & s.bit)) continue;
      expected.push_back(std::string("marker glBufferSubDataARB( ") + s.name +
                         ", vbo = 'tessVertexArray_VBO', numVertexes = " + std::to_string(c.vertexes) + " )\n");
      // Only the filled part of an array is sent: 5 vertexes of 16 bytes make 80 bytes.
      expected.push_back("glBufferSubData(" + std::to_string(T_ARRAY_BUFFER) + ", " + std::to_string(s.offset) + ", " +
                         std::to_string(c.vertexes * 16) + ", " + Address(s.array) + ")");
    }
    // The indexes follow the vertex arrays, 6 of 4 bytes making 24, and they are sent even when
    // there are no vertexes.
    expected.push_back("glBufferSubData(" + std::to_string(T_ELEMENT_ARRAY_BUFFER) + ", 0, 24, " +
                       Address(tess->indexes) + ")");
    // Binding and attribute calls are left out, so the comparison covers the order and content of
    // the uploads without depending on the state work between them.
    for (const std::string &line : Trace())
      if (line.rfind("glBufferSubData(", 0) == 0 || line.rfind("marker glBufferSubDataARB", 0) == 0 ||
          line.rfind("marker --- Tess_UpdateVBOs", 0) == 0)
        got.push_back(line);
    EXPECT_EQ(got, expected);
    if (c.vertexes) {
      // Exact equality: arrays enabled by an earlier case must be off again if this upload does
      // not send them.
      EXPECT_EQ(P->glState->vertexAttribsState, c.uploaded);
      EXPECT_EQ(P->glState->currentVBO, tess->vbo);
    } else {
      // With nothing to upload the vertex buffer is not even bound, while the index buffer still
      // is.
      EXPECT_EQ(P->glState->currentVBO, nullptr);
    }
    EXPECT_EQ(P->glState->currentIBO, tess->ibo);
  }
}

// ---- draws

TEST_F(Batch, TheDrawFollowsTheBatchsModeAndCountsIt) {
  // The index buffer holds 15 indexes, the sum of the two ranges of 6 and 9 drawn from it.
  VBO_t *ownVBO = P->createVBO("ownVBO", 4 * 16);
  IBO_t *ownIBO = P->createIBO("ownIBO", 15 * 4);
  struct Case {
    const char *what;
    bool vbo, ibo;
    int ranges;
    uint32_t arrayVertexes;
    const char *call;  // the draw: "arrays", "buffer", "ranges" or null
    // Expected counters. Both buffers must be bound before the vbo counters move. A range draw
    // adds 6 + 9 = 15 to the index counters and ignores the batch's own 6 indexes; its 4 array
    // vertexes are counted as vbo vertexes only.
    int drawElements, multiDraws, multiPrimitives, vboVertexes, vertexes, vboIndexes, indexes, multiVboIndexes;
  } cases[] = {
      {"client memory", false, false, 0, 4, "arrays", 1, 0, 0, 0, 4, 0, 6, 0},
      {"a vertex buffer without index buffer", true, false, 0, 4, "arrays", 1, 0, 0, 0, 4, 0, 6, 0},
      {"bound buffers", true, true, 0, 4, "buffer", 1, 0, 0, 4, 4, 6, 6, 0},
      {"ranges of bound buffers", true, true, 2, 4, "ranges", 0, 1, 2, 4, 0, 0, 15, 15},
      {"ranges without array vertexes", true, true, 2, 0, "ranges", 0, 1, 2, 0, 0, 0, 15, 15},
      {"nothing to draw", true, true, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    if (c.vbo) P->bindVBO(ownVBO);
    if (c.ibo) P->bindIBO(ownIBO);
    Fill(c.arrayVertexes, 6);
    tess->multiDrawPrimitives = c.ranges;
    // Set in every case, so that the cases without ranges also show that leftover counts are
    // ignored while multiDrawPrimitives is 0.
    tess->multiDrawCounts[0] = 6, tess->multiDrawCounts[1] = 9;
    // With an index buffer bound these pointers are byte offsets into it. The second range starts
    // after the first one's 6 indexes of 4 bytes, at 24.
    tess->multiDrawIndexes[0] = nullptr, tess->multiDrawIndexes[1] = (uint32_t *)(uintptr_t)24;
    gl->clear();
    P->drawElements();
    const std::vector<std::string> calls = Calls();
    if (!c.call) {
      EXPECT_TRUE(calls.empty());
    } else {
      // the draw and nothing else: no state work
      ASSERT_EQ(calls.size(), 1u);
      const std::string tri = std::to_string(T_TRIANGLES), uint = std::to_string(T_UNSIGNED_INT);
      // Without a bound index buffer the call takes the address of the batch's index array; with
      // one it takes offset 0. What is neither "arrays" nor "buffer" is the range draw, which
      // passes the two arrays and the number of ranges.
      const std::string want =
          !strcmp(c.call, "arrays")   ? "glDrawElements(" + tri + ", 6, " + uint + ", " + Address(tess->indexes) + ")"
          : !strcmp(c.call, "buffer") ? "glDrawElements(" + tri + ", 6, " + uint + ", 0)"
                                      : "glMultiDrawElements(" + tri + ", " + Address(tess->multiDrawCounts) + ", " +
                                            uint + ", " + Address(tess->multiDrawIndexes) + ", 2)";
      EXPECT_EQ(calls[0], want);
    }
    const backEndCounters_t &pc = P->backEnd->pc;
    EXPECT_EQ(pc.c_drawElements, c.drawElements);
    EXPECT_EQ(pc.c_multiDrawElements, c.multiDraws);
    EXPECT_EQ(pc.c_multiDrawPrimitives, c.multiPrimitives);
    EXPECT_EQ(pc.c_vboVertexes, c.vboVertexes);
    EXPECT_EQ(pc.c_vertexes, c.vertexes);
    EXPECT_EQ(pc.c_vboIndexes, c.vboIndexes);
    EXPECT_EQ(pc.c_indexes, c.indexes);
    EXPECT_EQ(pc.c_multiVboIndexes, c.multiVboIndexes);
  }
}

// ---- the triangle overlay

const char *const kGLSLFiles[] = {"generic", "vertexSkinning", "vertexAnimation", "deformVertexes"};

// Adds what the overlay needs to really draw: the generic program built from stub sources, a white
// texture, and buffers for one triangle. The objects handed to the renderer are members, so their
// addresses last for the whole test.
class Overlay : public Batch {
 protected:
  image_t white;
  shader_t *surface = nullptr, *light = nullptr;
  trRefLight_t currentLight;
  VBO_t *ownVBO = nullptr;
  IBO_t *ownIBO = nullptr;

  void SetUp() override {
    Batch::SetUp();
    // The sources must exist before buildGeneric is called. Empty main functions suffice, since
    // the tests look at the recorded calls and not at pixels.
    for (const char *f : kGLSLFiles) {
      Write(std::string("glsl/") + f + "_vp.glsl", "void main() {}\n");
      Write(std::string("glsl/") + f + "_fp.glsl", "void main() {}\n");
    }
    brboolean built = brfalse;
    const std::string out = Output([&] { built = P->buildGeneric(); });
    ASSERT_TRUE(built) << out;
    memset(&white, 0, sizeof(white));
    snprintf(white.name, sizeof(white.name), "*white");
    white.type = T_TEXTURE_2D;
    white.texnum = 77;
    P->tr->whiteImage = &white;
    // stageless materials and a light, so that any iterator can run
    surface = Material("textures/outlined");
    light = Material("lights/outlining");
    memset(&currentLight, 0, sizeof(currentLight));
    ownVBO = P->createVBO("ownVBO", 3 * 16);
    ownIBO = P->createIBO("ownIBO", 3 * 4);
  }
  void TearDown() override {
    // The base TearDown runs even when SetUp failed before the probe was fetched, hence the check.
    // The program is released first, while the bench is still up.
    if (P) P->releaseGeneric();
    Batch::TearDown();
  }

  // A triangle of the batch, ended; answers whether the overlay ran.
  bool EndTriangle(probeIterator_t iterator, bool streaming, int batchesBefore = 0) {
    Fresh();
    P->backEnd->currentLight = &currentLight;
    // Must follow Fresh, which zeroes the counters. Ending the batch adds one, and the overlay
    // takes its colour from the resulting number.
    P->backEnd->pc.c_batches = batchesBefore;
    P->begin(iterator, nullptr, surface, light, brfalse, brfalse, -1, 0);
    P->bindVBO(streaming ? tess->vbo : ownVBO);
    P->bindIBO(streaming ? tess->ibo : ownIBO);
    Fill(3, 3);
    for (int i = 0; i < 3; i++) tess->indexes[i] = (uint32_t)i;
    // Drops the records of beginning and binding, so that the marker searched for below can only
    // come from this ending.
    gl->clear();
    const std::string out = Output([&] { P->end(); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    return HasMarker("--- DrawTris ---\n");
  }

  // The records after the overlay's marker.
  std::vector<std::string> AfterOverlay() {
    std::vector<std::string> trace = Trace(), out;
    bool on = false;
    for (const std::string &line : trace) {
      // Copying before testing keeps the overlay's own marker out of the result.
      if (on) out.push_back(line);
      if (line == "marker --- DrawTris ---\n") on = true;
    }
    return out;
  }
};

struct Colour {
  float r, g, b, a;
};

TEST_F(Overlay, TrianglesAreOutlinedInTheColourOfTheirBuffersOrOfTheirBatch) {
  // These values index the iterators array further down, so the two must keep the same order.
  enum { REC, LIGHTING, SHADOWFILL, DEBUG };
  const Colour red = {1, 0, 0, 1}, blue = {0, 0, 1, 1};
  auto table = [&](int n) {
    const float *c = P->colorTable[n];
    return Colour{c[0], c[1], c[2], c[3]};
  };
  struct Case {
    const char *what;
    int showTris, showBatches, showLightBatches;
    int iterator;
    bool streaming;
    // The colour is the batch's number modulo eight, counted after this batch: 4 before gives
    // entry 5, and 10 before gives 11, which wraps to 3. The wrapping case also has r_showTris on
    // and thus shows that the batch colour takes precedence over blue.
    int batchesBefore;
    bool drawn;
    // Left empty where no overlay is expected, because the loop moves on before comparing it.
    Colour colour;
  } cases[] = {
      {"r_showTris, streaming buffers", 1, 0, 0, REC, true, 0, true, red},
      {"r_showTris, a surface's buffers", 1, 0, 0, REC, false, 0, true, blue},
      {"r_showBatches: the batch's number", 0, 1, 0, REC, true, 4, true, table(5)},
      {"r_showBatches wraps after eight", 1, 1, 0, REC, false, 10, true, table(3)},
      {"r_showLightBatches in a light pass", 0, 0, 1, LIGHTING, true, 1, true, table(2)},
      {"r_showLightBatches outside light passes", 0, 0, 1, REC, true, 0, false, {}},
      {"shadow fill", 1, 1, 0, SHADOWFILL, true, 0, false, {}},
      {"debug drawing", 1, 0, 1, DEBUG, true, 0, false, {}},
      {"all off", 0, 0, 0, REC, true, 0, false, {}},
  };
  const probeIterator_t iterators[] = {RecordingIterator, P->lighting, P->shadowFill, P->debug};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // All three settings are written in each case, as they keep their values from one case to the
    // next.
    SetInt("r_showTris", c.showTris);
    SetInt("r_showBatches", c.showBatches);
    SetInt("r_showLightBatches", c.showLightBatches);
    const bool drawn = EndTriangle(iterators[c.iterator], c.streaming, c.batchesBefore);
    ASSERT_EQ(drawn, c.drawn);
    if (!drawn) continue;
    const float *colour = P->genericColor();
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour[0], c.colour.r);
    EXPECT_EQ(colour[1], c.colour.g);
    EXPECT_EQ(colour[2], c.colour.b);
    EXPECT_EQ(colour[3], c.colour.a);
    // lines over everything, white texture on unit 0
    EXPECT_EQ(P->glState->glStateBits, (uint32_t)(GLS_POLYMODE_LINE | GLS_DEPTHMASK_TRUE));
    EXPECT_EQ(P->glState->currenttmu, 0);
    EXPECT_EQ(P->glState->currenttextures[0], 77);
    // the batch drawn once more at depth 0, then the depth range restored
    const std::vector<std::string> after = AfterOverlay();
    std::vector<std::string> draw;
    for (size_t i = 0; i < after.size(); i++)
      if (after[i].rfind("glDepthRange(", 0) == 0) {
        // Takes the first depth range call and up to two records after it. Any extra call between
        // them breaks the comparison, and the minimum keeps a short trace from being read past its
        // end.
        draw.assign(after.begin() + (long)i, after.begin() + (long)std::min(after.size(), i + 3));
        break;
      }
    // Both kinds of buffers give the same draw at offset 0, since an index buffer is bound either
    // way.
    EXPECT_EQ(draw, (std::vector<std::string>{
                        "glDepthRange(0, 0)",
                        "glDrawElements(" + std::to_string(T_TRIANGLES) + ", 3, " + std::to_string(T_UNSIGNED_INT) + ", 0)",
                        "glDepthRange(0, 1)"}));
    EXPECT_EQ(after.back(), "marker --- Tess_End ---\n");
  }
}

TEST_F(Overlay, TheOutlineProgramFollowsTheBatchsPortalSkinningAndAnimation) {
  SetInt("r_showTris", 1);
  // A deformation does not select a permutation: the deformed case expects 0 and is recognised by
  // the upload of its parameters instead.
  deformStage_t wave;
  memset(&wave, 0, sizeof(wave));
  wave.deformation = DEFORM_WAVE;
  struct Case {
    const char *what;
    bool portal, skinningAvailable, skinning;
    // Any fraction above zero means two frames are being blended; 0.5 selects the animation
    // permutation, 0 leaves it out.
    float interpolation;
    bool deforms;
    int permutation;
  } cases[] = {
      {"plain", false, true, false, 0, false, 0},
      {"portal view", true, true, false, 0, false, M_PORTAL},
      {"skinned batch", false, true, true, 0, false, M_SKINNING},
      {"skinned batch without GPU skinning", false, false, true, 0, false, 0},
      {"interpolated frames", false, true, false, 0.5f, false, M_ANIMATION},
      {"deformed material", false, true, false, 0, true, 0},
  };
  const int bones = P->location("u_BoneMatrix"), deformParms = P->location("u_DeformParms");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The surface is shared by the cases, so its number of deforms is set again each time.
    surface->numDeforms = c.deforms ? 1 : 0;
    surface->deforms[0] = wave;
    P->glConfig2->vboVertexSkinningAvailable = c.skinningAvailable ? brtrue : brfalse;
    Fresh();
    P->backEnd->viewParms.isPortal = c.portal ? brtrue : brfalse;
    P->begin(RecordingIterator, nullptr, surface, nullptr, brfalse, brfalse, -1, 0);
    P->bindVBO(tess->vbo);
    P->bindIBO(tess->ibo);
    P->glState->vertexAttribsInterpolation = c.interpolation;
    Fill(3, 3);
    tess->vboVertexSkinning = c.skinning ? brtrue : brfalse;
    gl->clear();
    const std::string out = Output([&] { P->end(); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_EQ(P->genericPermutation(), c.permutation);
    int boneUploads = 0, deformUploads = 0;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      // Counts one upload of 128 matrices, not single bones. RecordingIterator uploads nothing, so
      // what is found here comes from the overlay.
      if (!strcmp(r->name, "glUniformMatrix4fv") && r->args[0] == bones && r->args[1] == 128) boneUploads++;
      if (!strcmp(r->name, "glUniform1fv") && r->args[0] == deformParms) deformUploads++;
    }
    // The bones are expected only when the skinning permutation was chosen: a batch flagged as
    // skinned without GPU skinning must upload none.
    EXPECT_EQ(boneUploads, c.permutation & M_SKINNING ? 1 : 0);
    EXPECT_EQ(deformUploads, c.deforms ? 1 : 0);
    EXPECT_FALSE(tess->vboVertexSkinning);
  }
}

}  // namespace
}  // namespace batch_test
