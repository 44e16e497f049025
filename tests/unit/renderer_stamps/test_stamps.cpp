// The shapes appended to the batch, on the recording GL with markers: the
// corners, indexes, texture coordinates, normals and colours of the quad
// routines (centre form and corner form), the face order and normals of
// boxes, tetrahedra, the instant quad that drops the pending batch and is
// drawn at once, and the entity geometry: sprite axes (rotation, mirror),
// splashes, the kinds that add nothing, rail cores, lightning, rail rings
// and their spacing, rails whose length cannot be counted, and a full batch
// being drawn and restarted to make room.
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_stamps.h"
#include "probe_surfaces.h"

namespace stamps_test {
namespace {

// GL target values as the recorder reports them in the first argument of glBufferSubData; the
// instant quad test compares them as doubles, like the other recorded arguments.
enum : unsigned {
  T_ARRAY_BUFFER = 0x8892,
  T_ELEMENT_ARRAY_BUFFER = 0x8893,
};

constexpr float kEps = 1e-4f;
// A full batch of this many vertexes fills slots 0 to kLastVertex - 1, so the slot with this index
// stays free as a guard. The full batch test checks that it is never written.
constexpr int kLastVertex = SHADER_MAX_VERTEXES - 1;  // the most a batch holds

void Set4(float *v, float a, float b, float c, float d) { v[0] = a, v[1] = b, v[2] = c, v[3] = d; }

// Each component of v near the one wanted; what names the vertex on failure.
void Near(const float *v, std::initializer_list<float> want, const std::string &what = std::string()) {
  // Only as many components as the list holds are read, so three wanted values leave the fourth
  // component of a vec4 unchecked. v must have at least that many.
  int i = 0;
  for (float w : want) {
    EXPECT_NEAR(v[i], w, kEps) << what << " component " << i;
    i++;
  }
}
// These pass no name for the vertex, so in loops a failure is placed only by the SCOPED_TRACE
// around it. The values land in a braced float list: integer literals are fine there, but an int
// variable would be a narrowing conversion.
#define EXPECT_VEC3(v, x, y, z) Near((v), {(x), (y), (z)})
#define EXPECT_VEC4(v, x, y, z, w) Near((v), {(x), (y), (z), (w)})

// Fixture that calls the shape routines through the probe tables and reads the result straight
// from the renderer's own state. tess, ent and view point into that state rather than to copies,
// so a test sets up its input by writing through them and must call Fresh before each further
// case. The shader is a member so that it lasts as long as the batch begun with it.
class Stamps : public ImageBench {
 protected:
  const stampsProbe_t *P = nullptr;
  const surfacesProbe_t *S = nullptr;
  shaderCommands_t *tess = nullptr;
  trRefEntity_t *ent = nullptr;
  viewParms_t *view = nullptr;
  shader_t plain;

  void SetUp() override {
    Fake_CvarResetAll();
    Start(Caps());
    R_ProbeStamps_t fn = (R_ProbeStamps_t)dlsym(lib, "R_ProbeStamps");
    R_ProbeSurfaces_t sfn = (R_ProbeSurfaces_t)dlsym(lib, "R_ProbeSurfaces");
    // A fatal failure in SetUp skips the test body, so no test runs with null probes; TearDown
    // still runs.
    ASSERT_TRUE(fn && sfn);
    P = fn();
    S = sfn();
    tess = S->tess;
    ent = S->entity;
    view = &S->backEnd->viewParms;
    gl->install(1);
    SetInt("r_logFile", 1);
    memset(&plain, 0, sizeof(plain));
    Br_strncpyz(plain.name, "plain", sizeof(plain.name));
    plain.sort = SS_OPAQUE;
    Fresh();
  }

  void TearDown() override {
    // Put back while the bench is still up, before the base class takes it down.
    SetInt("r_logFile", 0);
    ImageBench::TearDown();
  }

  // An empty batch of the recording iterator on the streaming buffers, a
  // view looking along (0.6, 0, 0.8) from the origin, no GL calls recorded.
  void Fresh() {
    // Tests with several cases call this again for each one. It clears the view, so a mirror flag
    // or a view origin has to be set after it, and the tests that count draws rely on the count
    // starting at 0 here. Console variables are not touched: a value given with Set stays until it
    // is set again.
    S->init();
    S->begin(S->recordIterator, nullptr, &plain, brfalse, brfalse);
    memset(view, 0, sizeof(*view));
    // The three axes are unit length and at right angles (0.36 + 0.64 = 1, and -0.48 + 0.48 = 0).
    // Since the view is tilted, a normal towards the viewer is (-0.6, 0, -0.8), which no world
    // axis could be mistaken for.
    VectorSet(view->orientation.axis[0], 0.6f, 0, 0.8f);
    VectorSet(view->orientation.axis[1], 0, 1, 0);
    VectorSet(view->orientation.axis[2], -0.8f, 0, 0.6f);
    // Last, so that calls made while the batch is being set up do not show. The test of kinds
    // without geometry compares the whole marker list and would fail on extra ones.
    gl->clear();
  }

  // k vertexes and k indexes already in the batch, so offsets show
  void Pending(uint32_t vertexes, uint32_t indexes) {
    // Only the counts move. The slots below them keep whatever they held, so tests look only at
    // what is appended after them.
    tess->numVertexes = vertexes;
    tess->numIndexes = indexes;
  }

  // Marker texts in the order of the calls, each with its trailing newline, which the wanted
  // strings must therefore have too.
  std::vector<std::string> Markers() {
    std::vector<std::string> out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }
  bool HasMarker(const char *text) {
    for (const std::string &m : Markers())
      if (m == text) return true;
    return false;
  }

  // The range ends at the current index count, so comparing the result with a list also checks how
  // many indexes were added. from must not be beyond that count.
  std::vector<uint32_t> Indexes(uint32_t from) {
    return std::vector<uint32_t>(tess->indexes + from, tess->indexes + tess->numIndexes);
  }

  // Clears the whole entity first, so origin, radius and rotation have to be set after this call
  // and before Draw.
  void Entity(refEntityType_t type) {
    memset(&ent->e, 0, sizeof(ent->e));
    ent->e.reType = type;
    // Bytes chosen to give round fractions of 255: 51 is 0.2, 102 is 0.4, 204 is 0.8 and 153 is
    // 0.6, the values ExpectEntityColor wants.
    ent->e.shaderRGBA[0] = 51, ent->e.shaderRGBA[1] = 102, ent->e.shaderRGBA[2] = 204, ent->e.shaderRGBA[3] = 153;
  }
  void Draw() {
    // The routine is handed just the surface type; the shape it builds follows from the entity
    // that ent points to, which Entity has filled in.
    surfaceType_t entitySurface = SF_ENTITY;
    P->surfaceEntity(&entitySurface);
  }
  // from becomes the old origin and to the origin. Both are set after Entity, which would wipe
  // them.
  void Rail(refEntityType_t type, const vec3_t from, const vec3_t to) {
    Entity(type);
    VectorCopy(from, ent->e.oldorigin);
    VectorCopy(to, ent->e.origin);
    Draw();
  }
  // the entity colour as a vertex colour, red, green and blue scaled
  void ExpectEntityColor(uint32_t n, float scale) {
    // Alpha is left out of the scale: with 0.25 the wanted colour is 0.05, 0.1, 0.2 and still 0.6.
    Near(tess->colors[n], {0.2f * scale, 0.4f * scale, 0.8f * scale, 0.6f}, "vertex " + std::to_string(n));
  }
};

// ---- quads

TEST_F(Stamps, EveryQuadRoutineWritesTheSharedCornerOrder) {
  enum Form { EXT, STAMP, EXT2, STAMP2, STAMP2_NORMALS };
  struct Case {
    const char *what;
    Form form;
    float s1, t1, s2, t2;
  } cases[] = {
      {"centre form with a texture rectangle", EXT, 0.25f, 0.5f, 0.75f, 2},
      {"centre form", STAMP, 0, 0, 1, 1},
      {"corner form with a texture rectangle", EXT2, 0.125f, 0.25f, 3, 4},
      {"corner form", STAMP2, 0, 0, 1, 1},
      {"corner form with normals", STAMP2_NORMALS, 0, 0, 1, 1},
  };
  // left and up have different lengths on different axes, so each corner is distinct: the first is
  // (10, 20 + 2, 30 + 3) = (10, 22, 33).
  const vec3_t origin = {10, 20, 30}, left = {0, 2, 0}, up = {0, 0, 3};
  const vec4_t color = {0.1f, 0.2f, 0.3f, 0.4f};
  // corners in the plane z = 5, with fourth components the routines must keep
  const float corners[4][4] = {{0, 0, 5, 0.5f}, {1, 0, 5, 2}, {1, 1, 5, 3}, {0, 1, 5, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    // With two vertexes pending, the quad's pattern 0, 1, 3, 3, 1, 2 must come out as 2, 3, 5, 5,
    // 3, 4. A routine that forgot the base vertex would give the bare pattern.
    Pending(2, 3);
    vec4_t quad[4];
    // Each case works on a copy, so the results are compared with values the routine had no chance
    // to change.
    memcpy(quad, corners, sizeof(quad));
    switch (c.form) {
      case EXT: P->quadStampExt(origin, left, up, color, c.s1, c.t1, c.s2, c.t2); break;
      case STAMP: P->quadStamp(origin, left, up, color); break;
      case EXT2: P->quadStampExt2(quad, color, c.s1, c.t1, c.s2, c.t2, brfalse); break;
      case STAMP2: P->quadStamp2(quad, color); break;
      case STAMP2_NORMALS: P->quadStamp2WithNormals(quad, color); break;
    }
    ASSERT_EQ(tess->numVertexes, 6u);
    ASSERT_EQ(tess->numIndexes, 9u);
    EXPECT_EQ(Indexes(3), (std::vector<uint32_t>{2, 3, 5, 5, 3, 4}));
    // The forms without a texture rectangle are expected to leave the marker of the Ext routine of
    // their kind, and the one with normals that of Ext2.
    const bool centre = c.form == EXT || c.form == STAMP;
    EXPECT_TRUE(HasMarker(centre ? "--- Tess_AddQuadStampExt ---\n" : "--- Tess_AddQuadStampExt2 ---\n"));
    if (centre) {
      // origin + left + up, origin - left + up, origin - left - up, origin + left - up
      EXPECT_VEC4(tess->xyz[2], 10, 22, 33, 1);
      EXPECT_VEC4(tess->xyz[3], 10, 18, 33, 1);
      EXPECT_VEC4(tess->xyz[4], 10, 18, 27, 1);
      EXPECT_VEC4(tess->xyz[5], 10, 22, 27, 1);
    } else {
      for (int v = 0; v < 4; v++)
        EXPECT_VEC4(tess->xyz[2 + v], corners[v][0], corners[v][1], corners[v][2], corners[v][3]);
    }
    // s changes between corners 0 and 1 and t between corners 1 and 2. The forms that take no
    // rectangle must act as if given 0, 0, 1, 1.
    const float st[4][2] = {{c.s1, c.t1}, {c.s2, c.t1}, {c.s2, c.t2}, {c.s1, c.t2}};
    for (int v = 0; v < 4; v++) {
      EXPECT_VEC4(tess->texCoords[2 + v], st[v][0], st[v][1], 0, 1);
      EXPECT_VEC4(tess->colors[2 + v], 0.1f, 0.2f, 0.3f, 0.4f);
      // The normal is the edge from corner 0 to 2 crossed with the edge from 0 to 1: (1, 1, 0) x
      // (1, 0, 0) = (0, 0, -1). Swapping the factors would turn it round, and with it the outward
      // normals of the box test.
      if (c.form == STAMP2_NORMALS)
        EXPECT_VEC3(tess->normals[2 + v], 0, 0, -1);  // the plane through corners 0, 1, 2
      else
        EXPECT_VEC3(tess->normals[2 + v], -0.6f, 0, -0.8f);  // towards the viewer
    }
  }
}

// ---- boxes and tetrahedra

TEST_F(Stamps, BoxesAreSixQuadsInFaceOrderWithOutwardNormals) {
  const vec3_t position = {10, 20, 30}, mins = {-1, -2, -3}, maxs = {4, 5, 6};
  const vec4_t color = {1, 0.5f, 0.25f, 1};
  // Position plus mins and position plus maxs: 10 - 1 = 9 and 10 + 4 = 14 along x, and so on. All
  // six offsets differ in size, so a mixed-up axis or side shows.
  const float x0 = 9, y0 = 18, z0 = 27, x1 = 14, y1 = 25, z1 = 36;
  const struct {
    float corners[4][3];
    float normal[3];  // outwards
  } faces[6] = {
      {{{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}, {-1, 0, 0}},
      {{{x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, {x1, y0, z0}}, {1, 0, 0}},
      {{{x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}}, {0, 0, 1}},
      {{{x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z0}}, {0, 0, -1}},
      {{{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}}, {0, -1, 0}},
      {{{x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {x0, y1, z0}}, {0, 1, 0}},
  };
  // Both routines must give the same corners, indexes and colours; only the normals differ.
  for (bool withNormals : {false, true}) {
    SCOPED_TRACE(withNormals ? "with normals" : "facing the viewer");
    Fresh();
    (withNormals ? P->cubeWithNormals : P->cube)(position, mins, maxs, color);
    // Six faces of four vertexes and six indexes each. Corners are not shared between faces,
    // because each face needs a normal of its own.
    ASSERT_EQ(tess->numVertexes, 24u);
    ASSERT_EQ(tess->numIndexes, 36u);
    for (uint32_t f = 0; f < 6; f++) {
      const uint32_t k = f * 4;
      const uint32_t quad[6] = {k, k + 1, k + 3, k + 3, k + 1, k + 2};
      for (int i = 0; i < 6; i++) EXPECT_EQ(tess->indexes[f * 6 + i], quad[i]) << "face " << f;
      for (int v = 0; v < 4; v++) {
        const float *c = faces[f].corners[v];
        Near(tess->xyz[k + v], {c[0], c[1], c[2], 1}, "face " + std::to_string(f) + " corner " + std::to_string(v));
        EXPECT_VEC4(tess->colors[k + v], 1, 0.5f, 0.25f, 1);
        if (withNormals)
          Near(tess->normals[k + v], {faces[f].normal[0], faces[f].normal[1], faces[f].normal[2]}, "face " + std::to_string(f));
        else
          EXPECT_VEC3(tess->normals[k + v], -0.6f, 0, -0.8f);
      }
    }
  }
}

TEST_F(Stamps, ATetrahedronIsFourTrianglesOfTheirOwnVertexes) {
  vec4_t corners[4];
  Set4(corners[0], 0, 0, 0, 1);
  Set4(corners[1], 8, 0, 0, 1);
  Set4(corners[2], 0, 8, 0, 1);
  Set4(corners[3], 0, 0, 8, 0.5f);  // kept whole
  const vec4_t color = {0.5f, 0.25f, 1, 0.75f};
  // Twelve vertexes and twelve indexes come on top of these, which makes 15 of each.
  Pending(3, 3);
  // texture coordinates and normals are left as they were
  for (int v = 3; v < 15; v++) {
    // A filler value that the routine would not produce, so any write to these arrays shows.
    Set4(tess->texCoords[v], 7, 7, 7, 7);
    Set4(tess->normals[v], 7, 7, 7, 7);
  }
  P->tetrahedron(corners, color);
  ASSERT_EQ(tess->numVertexes, 15u);
  ASSERT_EQ(tess->numIndexes, 15u);
  // Corners in the order they must be written: the face 0, 1, 2 first, then the three faces that
  // meet in corner 3.
  const int order[12] = {0, 1, 2, 3, 0, 1, 3, 1, 2, 3, 2, 0};
  for (int i = 0; i < 12; i++) {
    // No vertex is reused, so the indexes simply count up from the first new vertex, which is 3
    // here.
    EXPECT_EQ(tess->indexes[3 + i], 3u + i);
    const float *c = corners[order[i]];
    Near(tess->xyz[3 + i], {c[0], c[1], c[2], c[3]}, "vertex " + std::to_string(i));
    EXPECT_VEC4(tess->colors[3 + i], 0.5f, 0.25f, 1, 0.75f);
    EXPECT_VEC4(tess->texCoords[3 + i], 7, 7, 7, 7);
    EXPECT_VEC4(tess->normals[3 + i], 7, 7, 7, 7);
  }
}

// ---- the instant quad

TEST_F(Stamps, TheInstantQuadDropsThePendingBatchAndIsDrawnAtOnce) {
  Pending(40, 60);
  tess->multiDrawPrimitives = 3;
  // The counter is compared with its value before the call, not with a fixed number, since nothing
  // here sets it to 0.
  const int drawsBefore = S->backEnd->pc.c_drawElements;
  vec4_t quad[4];
  Set4(quad[0], 0, 0, 0, 1);
  Set4(quad[1], 64, 0, 0, 1);
  Set4(quad[2], 64, 32, 0.5f, 1);
  Set4(quad[3], 0, 32, 0.5f, 2);
  P->instantQuad(quad);

  // nothing of the pending batch was drawn, and nothing is left pending
  EXPECT_EQ(S->numDrawn(), 0);
  EXPECT_EQ(tess->numVertexes, 0u);
  EXPECT_EQ(tess->numIndexes, 0u);
  EXPECT_EQ(tess->multiDrawPrimitives, 0);
  EXPECT_EQ(S->backEnd->pc.c_drawElements, drawsBefore + 1);

  // positions, texture coordinates and colours of four vertexes, six indexes
  std::vector<uintptr_t> arrays;
  std::vector<std::string> draws;
  for (int i = 0; i < gl->numRecords(); i++) {
    const probeGLRecord_t *r = gl->record(i);
    if (!strcmp(r->name, "glBufferSubData")) {
      if (r->args[0] == (double)T_ARRAY_BUFFER) {
        // Just the four vertexes in use are uploaded, 4 * 16 = 64 bytes for each array, not the
        // whole batch array.
        EXPECT_EQ(r->args[2], 4 * sizeof(vec4_t));
        arrays.push_back((uintptr_t)r->args[3]);
      } else {
        EXPECT_EQ(r->args[0], (double)T_ELEMENT_ARRAY_BUFFER);
        EXPECT_EQ(r->args[2], 6 * sizeof(glIndex_t));
        arrays.push_back((uintptr_t)r->args[3]);
      }
    }
    // Matches every GL call with Draw in its name, so a second draw of another kind would also end
    // up in the list and fail the comparison.
    if (strstr(r->name, "Draw")) draws.push_back(gl->describe(i));
  }
  // The order of the uploads is checked as well as their sources. Normals are not among them.
  EXPECT_EQ(arrays, (std::vector<uintptr_t>{(uintptr_t)tess->xyz, (uintptr_t)tess->texCoords,
                                            (uintptr_t)tess->colors, (uintptr_t)tess->indexes}));
  // Mode 4 is GL_TRIANGLES and type 5125 is GL_UNSIGNED_INT.
  EXPECT_EQ(draws, std::vector<std::string>{"glDrawElements(4, 6, 5125, 0)"});  // from the bound index buffer
  EXPECT_TRUE(HasMarker("--- Tess_InstantQuad ---\n"));

  // This quad is split along the diagonal from corner 0 to 2, while the appended quads use the one
  // from 1 to 3. The data can still be read here because the call sets only the counts back to
  // zero.
  const uint32_t indexes[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; i++) EXPECT_EQ(tess->indexes[i], indexes[i]);
  const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int v = 0; v < 4; v++) {
    EXPECT_VEC4(tess->xyz[v], quad[v][0], quad[v][1], quad[v][2], quad[v][3]);
    EXPECT_VEC4(tess->texCoords[v], st[v][0], st[v][1], 0, 1);
    EXPECT_VEC4(tess->colors[v], 1, 1, 1, 1);
  }
}

// ---- entity geometry

TEST_F(Stamps, SpritesFaceTheViewerTurnedByTheirRotationAndMirrored) {
  struct Case {
    const char *what;
    float rotation;
    bool mirror;
    // The wanted axes follow left = r (cos A1 - sin A2) and up = r (cos A2 + sin A1), with left
    // negated in a mirror and up unchanged. At 90 degrees left is -2 * (-0.8, 0, 0.6) = (1.6, 0,
    // -1.2) and up is 2 * A1 = (0, 2, 0).
    float left[3], up[3];  // with A1 = (0, 1, 0), A2 = (-0.8, 0, 0.6), r = 2
  } cases[] = {
      {"no rotation", 0, false, {0, 2, 0}, {-1.6f, 0, 1.2f}},
      {"a quarter turn: left is -r A2", 90, false, {1.6f, 0, -1.2f}, {0, 2, 0}},
      {"mirror", 0, true, {0, -2, 0}, {-1.6f, 0, 1.2f}},
      {"a quarter turn in a mirror", 90, true, {-1.6f, 0, 1.2f}, {0, 2, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    view->isMirror = c.mirror ? brtrue : brfalse;
    Entity(RT_SPRITE);
    VectorSet(ent->e.origin, 100, 200, 300);
    ent->e.radius = 2;
    ent->e.rotation = c.rotation;
    Draw();
    ASSERT_EQ(tess->numVertexes, 4u);
    EXPECT_EQ(Indexes(0), (std::vector<uint32_t>{0, 1, 3, 3, 1, 2}));
    const float *l = c.left, *u = c.up;
    // Corners 0 and 2 are opposite: the origin plus left + up, and the origin minus it.
    EXPECT_VEC3(tess->xyz[0], 100 + l[0] + u[0], 200 + l[1] + u[1], 300 + l[2] + u[2]);
    EXPECT_VEC3(tess->xyz[2], 100 - l[0] - u[0], 200 - l[1] - u[1], 300 - l[2] - u[2]);
    for (int v = 0; v < 4; v++) ExpectEntityColor(v, 1);
    EXPECT_TRUE(HasMarker("--- Tess_SurfaceSprite ---\n"));
  }
}

TEST_F(Stamps, SplashesLieFlatAndAreMirroredAlongX) {
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirror" : "plain view");
    Fresh();
    view->isMirror = mirror ? brtrue : brfalse;
    Entity(RT_SPLASH);
    VectorSet(ent->e.origin, 10, 20, 30);
    ent->e.radius = 4;
    Draw();
    ASSERT_EQ(tess->numVertexes, 4u);
    // left is (-4, 0, 0), or (4, 0, 0) in a mirror, and up is (0, 4, 0), so the first corner is
    // (6, 24, 30) or (14, 24, 30). The tilted view axes play no part, and z stays at the origin's
    // 30.
    const float lx = mirror ? 4 : -4;
    EXPECT_VEC4(tess->xyz[0], 10 + lx, 24, 30, 1);
    EXPECT_VEC4(tess->xyz[1], 10 - lx, 24, 30, 1);
    EXPECT_VEC4(tess->xyz[2], 10 - lx, 16, 30, 1);
    EXPECT_VEC4(tess->xyz[3], 10 + lx, 16, 30, 1);
    ExpectEntityColor(0, 1);
    EXPECT_TRUE(HasMarker("--- Tess_SurfaceSplash ---\n"));
  }
}

TEST_F(Stamps, EntityKindsWithoutGeometryAddNothing) {
  struct Case {
    refEntityType_t type;
    const char *marker;
  } cases[] = {
      {RT_BEAM, "--- Tess_SurfaceBeam ---\n"},
      {RT_MODEL, "--- Tess_SurfaceAxis ---\n"},
      {RT_POLY, "--- Tess_SurfaceAxis ---\n"},
      {RT_RAIL_CORE_TAPER, "--- Tess_SurfaceAxis ---\n"},
      {RT_PORTALSURFACE, "--- Tess_SurfaceAxis ---\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Fresh();
    Pending(5, 6);
    Entity(c.type);
    // Ends 100 apart and a radius of 8 give these kinds enough to build a shape from, so an
    // unchanged batch is not just the result of empty input.
    VectorSet(ent->e.oldorigin, 0, 0, 0);
    VectorSet(ent->e.origin, 100, 0, 0);
    ent->e.radius = 8;
    Draw();
    EXPECT_EQ(tess->numVertexes, 5u);
    EXPECT_EQ(tess->numIndexes, 6u);
    // The full list is compared, so no other routine may leave a marker. All kinds here except the
    // beam share the axis marker.
    EXPECT_EQ(Markers(), (std::vector<std::string>{"--- Tess_SurfaceEntity ---\n", c.marker}));
  }
}

TEST_F(Stamps, ARailCoreIsOneStripAcrossTheLineOfSight) {
  // The eye and both ends of the rail lie in the plane z = 0, so a strip lying across the line of
  // sight must extend along z.
  VectorSet(view->orientation.origin, 150, -100, 0);
  const vec3_t from = {0, 0, 0}, to = {300.75f, 0, 0};  // the length is cut to 300
  Pending(1, 3);
  Rail(RT_RAIL_CORE, from, to);
  ASSERT_EQ(tess->numVertexes, 5u);
  // The vertexes zigzag from side to side, start pair then end pair, so the pattern is 0, 1, 2, 2,
  // 1, 3 and not that of the quads.
  EXPECT_EQ(Indexes(3), (std::vector<uint32_t>{1, 2, 3, 3, 2, 4}));
  // seen from the side, the strip spans r_railCoreWidth (16) along z, from the old origin to the origin
  EXPECT_VEC4(tess->xyz[1], 0, 0, -16, 1);
  EXPECT_VEC4(tess->xyz[2], 0, 0, 16, 1);
  EXPECT_VEC4(tess->xyz[3], 300.75f, 0, -16, 1);
  EXPECT_VEC4(tess->xyz[4], 300.75f, 0, 16, 1);
  // The texture repeats every 256 units of the whole-number length: 300 / 256 = 1.171875. The
  // positions keep the uncut end at 300.75.
  const float s = 300 / 256.0f;
  EXPECT_VEC4(tess->texCoords[1], 0, 0, 0, 1);
  EXPECT_VEC4(tess->texCoords[2], 0, 1, 0, 1);
  EXPECT_VEC4(tess->texCoords[3], s, 0, 0, 1);
  EXPECT_VEC4(tess->texCoords[4], s, 1, 0, 1);
  ExpectEntityColor(1, 0.25f);  // the start edge darker, the alpha the entity's
  for (int v = 2; v < 5; v++) ExpectEntityColor(v, 1);
  EXPECT_TRUE(HasMarker("--- Tess_SurfaceRailCore ---\n"));
}

TEST_F(Stamps, LightningIsFourStripsTurnedByAnEighthAroundTheBolt) {
  // The eye is level with the middle of the bolt and off to one side along x, which makes the
  // first strip extend along y.
  VectorSet(view->orientation.origin, 50, 0, 50);
  const vec3_t from = {0, 0, 100}, to = {0, 0, 0};
  Rail(RT_LIGHTNING, from, to);
  ASSERT_EQ(tess->numVertexes, 16u);
  ASSERT_EQ(tess->numIndexes, 24u);
  // Cosines of 0, 45, 90 and 135 degrees, the angle of each strip from the first. Four strips
  // cover the half turn, since each one reaches to both sides.
  const float cosines[4] = {1, 0.70710677f, 0, -0.70710677f};
  for (uint32_t strip = 0; strip < 4; strip++) {
    SCOPED_TRACE(strip);
    const uint32_t k = strip * 4;
    const uint32_t indexes[6] = {k, k + 1, k + 2, k + 2, k + 1, k + 3};
    for (int i = 0; i < 6; i++) EXPECT_EQ(tess->indexes[strip * 6 + i], indexes[i]);
    // from the origin (z 0) to the old origin (z 100), 8 to each side
    vec3_t side;
    // The bolt runs along the z axis, so the first vertex of a strip is purely its sideways
    // offset, and dividing by the width of 8 must leave a unit vector.
    VectorScale(tess->xyz[k], 1 / 8.0f, side);
    EXPECT_NEAR(side[2], 0, kEps);
    EXPECT_NEAR(VectorLength(side), 1, kEps);
    EXPECT_NEAR(side[1], cosines[strip], kEps);  // the first side is the view's side direction (0, 1, 0)
    EXPECT_VEC3(tess->xyz[k + 1], -8 * side[0], -8 * side[1], 0);
    EXPECT_VEC3(tess->xyz[k + 2], 8 * side[0], 8 * side[1], 100);
    EXPECT_VEC3(tess->xyz[k + 3], -8 * side[0], -8 * side[1], 100);
    EXPECT_VEC4(tess->texCoords[k + 3], 100 / 256.0f, 1, 0, 1);
    ExpectEntityColor(k, 0.25f);
    ExpectEntityColor(k + 3, 1);
  }
  EXPECT_TRUE(HasMarker("--- Tess_SurfaceLightningBolt ---\n"));
}

TEST_F(Stamps, RailRingsSkipTheLastSegmentAndTheFirstWhileOthersRemain) {
  // The length is cut to a whole number and divided by the segment length. One segment fewer than
  // that is ringed, but at least one; a single ring sits at the old origin, several start one
  // segment along. For 127.5 and 32: 127 / 32 gives 3 segments, so two rings, at 32 and 64.
  struct Case {
    const char *what;
    float length;
    const char *segment;  // r_railSegmentLength
    std::vector<float> rings;  // distances of the rings from the old origin
  } cases[] = {
      {"shorter than a segment", 20, "32", {0}},
      {"two segments", 64, "32", {0}},
      {"three segments", 96, "32", {32, 64}},
      {"a length cut to three segments", 127.5f, "32", {32, 64}},
      {"four segments", 128, "32", {32, 64, 96}},
      {"a segment length of 0 counts as 1", 4, "0", {1, 2, 3}},
      {"a negative segment length counts as 1", 3, "-5", {1, 2}},
      {"a segment length below 1 counts as 1", 3, "0.25", {1, 2}},
      {"a segment length that is no number counts as 1", 3, "nan", {1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Set("r_railSegmentLength", c.segment);
    // Starting at x = 10 makes the distance along the rail differ from the world coordinate.
    const vec3_t from = {10, 0, 0}, to = {10 + c.length, 0, 0};
    Rail(RT_RAIL_RINGS, from, to);
    ASSERT_EQ(tess->numVertexes, 4 * c.rings.size());
    ASSERT_EQ(tess->numIndexes, 6 * c.rings.size());
    for (uint32_t n = 0; n < c.rings.size(); n++) {
      const uint32_t k = 4 * n;
      const uint32_t quad[6] = {k, k + 1, k + 3, k + 3, k + 1, k + 2};
      for (int i = 0; i < 6; i++) EXPECT_EQ(tess->indexes[6 * n + i], quad[i]);
      // a square around the axis: corners r_railWidth / 4 (24) from it, a quarter turn apart
      for (int v = 0; v < 4; v++) {
        const float *p = tess->xyz[k + v];
        EXPECT_NEAR(p[0], 10 + c.rings[n], kEps) << "ring " << n;
        EXPECT_NEAR(sqrtf(p[1] * p[1] + p[2] * p[2]), 24, kEps);
        EXPECT_NEAR(p[3], 1, kEps);
        // Neighbouring corners must be at right angles seen from the axis, so their dot product is
        // 0. The products are of the order of 24 * 24 = 576, hence the wider tolerance.
        const float *q = tess->xyz[k + (v + 1) % 4];
        EXPECT_NEAR(p[1] * q[1] + p[2] * q[2], 0, 1e-2f);
        ExpectEntityColor(k + v, 1);
      }
      EXPECT_VEC4(tess->texCoords[k], 1, 0, 0, 1);
      EXPECT_VEC4(tess->texCoords[k + 1], 1, 1, 0, 1);
      EXPECT_VEC4(tess->texCoords[k + 2], 0, 1, 0, 1);
      EXPECT_VEC4(tess->texCoords[k + 3], 0, 0, 0, 1);
    }
  }
}

TEST_F(Stamps, RailsWhoseLengthCannotBeCountedAreNotDrawn) {
  const float inf = INFINITY, nan = NAN;
  // Each row fails in its own way: 1e30 squared overflows a float, 3e9 is finite but above the int
  // limit of 2147483647, and the rest give infinity or NaN. Converting such a length to int is
  // undefined in C++, so the rail has to be dropped before that.
  struct Case {
    const char *what;
    vec3_t from, to;
  } cases[] = {
      {"origins 1e30 apart", {-5e29f, 0, 0}, {5e29f, 0, 0}},
      {"past the int range", {0, 0, 0}, {3e9f, 0, 0}},
      {"an endless rail", {0, 0, 0}, {inf, 0, 0}},
      {"an origin that is no number", {0, 0, 0}, {nan, 0, 0}},
      {"an old origin that is no number", {0, nan, 0}, {100, 0, 0}},
  };
  for (refEntityType_t type : {RT_RAIL_CORE, RT_RAIL_RINGS, RT_LIGHTNING}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + " of kind " + std::to_string(type));
      Fresh();
      // With segments of length 1 the number of rings would follow the length itself, the worst
      // case for a length that slipped through.
      Set("r_railSegmentLength", "1");
      Pending(2, 3);
      Rail(type, c.from, c.to);
      EXPECT_EQ(tess->numVertexes, 2u);
      EXPECT_EQ(tess->numIndexes, 3u);
      EXPECT_EQ(S->numDrawn(), 0);
    }
  }
}

// ---- making room

TEST_F(Stamps, AFullBatchIsDrawnAndRestartedBeforeAShapeIsAdded) {
  enum Shape { QUAD, CORNERS, TETRA, SPRITE, CORE, RINGS };
  struct Case {
    const char *what;
    Shape shape;
    uint32_t size;    // room it needs: the pending batch leaves one vertex less
    uint32_t after;   // vertexes in the new batch
  } cases[] = {
      {"a quad", QUAD, 4, 4},
      {"a corner quad", CORNERS, 4, 4},
      {"a tetrahedron", TETRA, 12, 12},
      {"a sprite", SPRITE, 4, 4},
      {"a rail core", CORE, 4, 4},
      {"three rings with room for one", RINGS, 8, 8},
  };
  const vec3_t origin = {0, 0, 0}, left = {1, 0, 0}, up = {0, 1, 0};
  const vec4_t color = {1, 1, 1, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Set("r_railSegmentLength", "32");
    // This equals SHADER_MAX_VERTEXES - size, so adding the shape would reach SHADER_MAX_VERTEXES,
    // one above kLastVertex.
    const uint32_t pending = kLastVertex - c.size + 1;  // one vertex too many
    Pending(pending, 30);
    vec4_t quad[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
    // A length of 128 in segments of 32 gives three rings. Seven vertexes are free, so the first
    // ring still fits, and the other two go into the new batch as 8 vertexes.
    const vec3_t from = {0, 0, 0}, to = {128, 0, 0};
    switch (c.shape) {
      case QUAD: P->quadStamp(origin, left, up, color); break;
      case CORNERS: P->quadStamp2(quad, color); break;
      case TETRA: P->tetrahedron(quad, color); break;
      case SPRITE:
        Entity(RT_SPRITE);
        ent->e.radius = 1;
        Draw();
        break;
      case CORE: Rail(RT_RAIL_CORE, from, to); break;
      case RINGS: Rail(RT_RAIL_RINGS, from, to); break;
    }
    ASSERT_EQ(S->numDrawn(), 1);
    // For the rings the drawn batch holds the pending vertexes and the four of the first ring; the
    // other shapes must not be split, so nothing of them is in it.
    EXPECT_EQ(S->drawn(0)->numVertexes, c.shape == RINGS ? pending + 4 : pending);
    EXPECT_EQ(tess->numVertexes, c.after);
    EXPECT_EQ(tess->indexes[0], 0u);  // the shape starts the new batch
    EXPECT_EQ(tess->xyz[kLastVertex][0], 0);  // the guard slot was never written
  }
}

TEST_F(Stamps, EntityGeometryFirstDrawsTheRangesOfASurfacesOwnBuffers) {
  // Stand-alone buffers, bound as if a surface had just queued a range from them. They are locals,
  // so it matters that the streaming buffers are current again when the test ends.
  VBO_t own;
  IBO_t ownIndexes;
  memset(&own, 0, sizeof(own));
  memset(&ownIndexes, 0, sizeof(ownIndexes));
  Br_strncpyz(own.name, "own", sizeof(own.name));
  Br_strncpyz(ownIndexes.name, "ownIndexes", sizeof(ownIndexes.name));
  S->glState->currentVBO = &own;
  S->glState->currentIBO = &ownIndexes;
  // One range of three indexes is waiting. It refers to the bound buffers, so it has to be drawn
  // before the sprite switches to the streaming ones.
  tess->multiDrawPrimitives = 1;
  tess->multiDrawCounts[0] = 3;
  Entity(RT_SPRITE);
  ent->e.radius = 1;
  Draw();
  ASSERT_EQ(S->numDrawn(), 1);
  // The record shows which buffer was bound when the range was drawn; the checks on glState below
  // show the state after the switch.
  EXPECT_EQ(S->drawn(0)->vbo, &own);
  EXPECT_EQ(S->drawn(0)->multiDrawPrimitives, 1);
  EXPECT_EQ(S->glState->currentVBO, tess->vbo);
  EXPECT_EQ(S->glState->currentIBO, tess->ibo);
  EXPECT_EQ(tess->numVertexes, 4u);
  EXPECT_EQ(tess->multiDrawPrimitives, 0);
}

}  // namespace
}  // namespace stamps_test
