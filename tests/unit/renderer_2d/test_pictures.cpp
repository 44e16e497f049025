// 2D records on the recording GL with the real batch: pictures of one
// material share a batch and a material change draws it, the corners,
// texture coordinates and colours of stretched, gradient and rotated
// pictures, polygon fans, the 2D entity, a batch left by a view never
// continued, the record walk, a picture queued before a raw frame drawn
// before the frame, and a screenshot that shows the pictures still
// batched.
#include <math.h>

#include "bench_2d.h"

namespace bench2d {
namespace {

// Builds 2D command records by hand, runs them through the renderer's own handlers by way of the
// probe, then reads back the shared batch in P->tess and the GL calls recorded since the last
// clear. Draw runs one handler and checks that nothing dropped and that the handler returned the
// address just past its record; DrawCounts turns the recorded draws into index counts. Batch
// contents can be read while a batch is still open, but a draw appears in the recording once
// something closes the batch. Tests that loop over cases call P->init() first, since vertexes left
// from the preceding case would add to the counts.
class Pictures : public Bench2D {
 public:
  stretchPicCommand_t Pic(shader_t *shader, float x, float y, float w, float h, int id = RC_STRETCH_PIC) {
    stretchPicCommand_t c;
    memset(&c, 0, sizeof(c));
    c.commandId = id;
    c.shader = shader;
    c.x = x, c.y = y, c.w = w, c.h = h;
    // The s and t ranges differ (0.25 to 0.75 against 0.125 to 0.875), so a handler that swapped
    // the two axes would fail the corner checks.
    c.s1 = 0.25f, c.t1 = 0.125f, c.s2 = 0.75f, c.t2 = 0.875f;
    c.gradientColor[0] = c.gradientColor[1] = c.gradientColor[2] = c.gradientColor[3] = 255;
    return c;
  }
  void Color(float r, float g, float b, float a) {
    setColorCommand_t c = {RC_SET_COLOR, {r, g, b, a}};
    EXPECT_EQ(P->setColor(&c), &c + 1);
  }
  // Runs one picture handler; a drop error fails the test.
  void Draw(const void *(*handler)(const void *), const stretchPicCommand_t &c) {
    // Starts as null so that a handler which drops before it returns cannot pass the address check
    // by chance.
    const void *next = nullptr;
    EXPECT_EQ(Drop([&] { next = handler(&c); }), "");
    EXPECT_EQ(next, &c + 1);
  }
  // the index counts of the draws since the clear
  std::vector<int> DrawCounts() {
    std::vector<int> out;
    // Argument 1 of glDrawElements is the index count: 6 for a lone picture, 12 for two that
    // shared a batch.
    for (auto *r : Records("glDrawElements")) out.push_back((int)r->args[1]);
    return out;
  }
};

// Two pictures of material a add up without a draw, b then forces out their 12 indexes, and going
// back to a forces out b's 6. The last picture stays open, which is why four pictures give three
// begins and two draws.
TEST_F(Pictures, OneMaterialSharesABatchAndAChangeDrawsIt) {
  shader_t *a = P->material(0), *b = P->material(1);
  Draw(P->stretchPic, Pic(a, 0, 0, 10, 10));
  Draw(P->stretchPic, Pic(a, 20, 0, 10, 10));
  // Points at the live batch, not at a copy, so the later check for 4 vertexes sees the state
  // after the last picture.
  const shaderCommands_t *t = P->tess;
  EXPECT_EQ(t->numVertexes, 8u);
  EXPECT_EQ(t->numIndexes, 12u);
  // A picture adds the pattern 3 0 2, 2 0 1 offset by its first vertex. The second picture starts
  // at vertex 4, which gives 7 4 6, 6 4 5.
  const glIndex_t want[12] = {3, 0, 2, 2, 0, 1, 7, 4, 6, 6, 4, 5};
  for (int i = 0; i < 12; i++) EXPECT_EQ(t->indexes[i], want[i]) << i;
  EXPECT_EQ(t->surfaceShader, a);
  EXPECT_EQ(P->backEnd->currentEntity, &P->backEnd->entity2D);
  EXPECT_EQ(t->lightmapNum, -1);
  EXPECT_EQ(t->fogNum, 0);
  EXPECT_EQ(CountMarkersStarting("--- Tess_Begin("), 1);
  EXPECT_TRUE(DrawCounts().empty());  // still open

  Draw(P->stretchPic, Pic(b, 0, 20, 10, 10));
  EXPECT_EQ(DrawCounts(), std::vector<int>{12});
  Draw(P->stretchPic, Pic(a, 0, 40, 10, 10));
  EXPECT_EQ(DrawCounts(), (std::vector<int>{12, 6}));
  EXPECT_EQ(CountMarkersStarting("--- Tess_Begin("), 3);
  EXPECT_EQ(t->numVertexes, 4u);
  EXPECT_EQ(CountMarkersStarting("--- RB_StretchPic ---"), 4);
  EXPECT_EQ(CountMarkersStarting("--- RB_SetGL2D ---"), 1);  // once per stretch of 2D mode
}

TEST_F(Pictures, CornersTextureCoordinatesAndColoursOfEachPictureKind) {
  // The 40 x 20 rectangle at (100, 50) has its centre at (100 + 20, 50 + 10) = (120, 60). The
  // unequal half sizes 20 and 10 make a quarter turn visible in the corners.
  const float x = 100, y = 50, w = 40, h = 20, cx = 120, cy = 60, hw = 20, hh = 10;
  struct Case {
    const char *name;
    const void *(*Probe2DHandler)(const void *);
    int id;
    float angle;
    byte gradient[4];
    float corners[4][2];
    float bottom[4];  // colour of p2 and p3
  };
  const float c2d[4] = {0.25f, 0.5f, 0.75f, 1};
  // In the 90 degree row the top left corner, offset (-20, -10) from the centre, lands at (120 -
  // 10, 60 + 20) = (110, 80). The top right one, offset (20, -10), lands at (110, 40).
  const Case cases[] = {
      {"stretched", P->stretchPic, RC_STRETCH_PIC, 0, {255, 255, 255, 255},
       {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, {0.25f, 0.5f, 0.75f, 1}},
      {"gradient", P->gradientPic, RC_STRETCH_PIC_GRADIENT, 0, {255, 0, 0, 128},
       {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, {1, 0, 0, 128 / 255.0f}},
      {"rotated by 0", P->rotatedPic, RC_ROTATED_PIC, 0, {255, 255, 255, 255},
       {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, {0.25f, 0.5f, 0.75f, 1}},
      {"rotated by 90", P->rotatedPic, RC_ROTATED_PIC, 90, {255, 255, 255, 255},
       {{cx - hh, cy + hw}, {cx - hh, cy - hw}, {cx + hh, cy - hw}, {cx + hh, cy + hw}}, {0.25f, 0.5f, 0.75f, 1}},
  };
  // One table serves the rotated rows too: the coordinates stay with their vertex while the
  // corners move, so the image turns together with its quad.
  const float st[4][2] = {{0.25f, 0.125f}, {0.75f, 0.125f}, {0.75f, 0.875f}, {0.25f, 0.875f}};
  for (const Case &c : cases) {
    // Without the reset the next picture of the same material would join the open batch and the
    // count would be 8, not 4.
    P->init();
    Color(c2d[0], c2d[1], c2d[2], c2d[3]);
    stretchPicCommand_t cmd = Pic(P->material(0), x, y, w, h, c.id);
    cmd.angle = c.angle;
    memcpy(cmd.gradientColor, c.gradient, 4);
    Draw(c.Probe2DHandler, cmd);
    const shaderCommands_t *t = P->tess;
    ASSERT_EQ(t->numVertexes, 4u) << c.name;
    for (int i = 0; i < 4; i++) {
      EXPECT_NEAR(t->xyz[i][0], c.corners[i][0], 1e-4) << c.name << " p" << i;
      EXPECT_NEAR(t->xyz[i][1], c.corners[i][1], 1e-4) << c.name << " p" << i;
      EXPECT_EQ(t->xyz[i][2], 0) << c.name;
      EXPECT_EQ(t->xyz[i][3], 1) << c.name;
      EXPECT_FLOAT_EQ(t->texCoords[i][0], st[i][0]) << c.name << " p" << i;
      EXPECT_FLOAT_EQ(t->texCoords[i][1], st[i][1]) << c.name << " p" << i;
      // Vertexes 0 and 1 are the top edge and take the current 2D colour. Vertexes 2 and 3 take
      // the gradient colour in the gradient row alone; the other rows carry white gradient bytes,
      // which must not replace the current colour.
      const float *want = i < 2 ? c2d : c.bottom;
      for (int k = 0; k < 4; k++) EXPECT_NEAR(t->colors[i][k], want[k], 1e-6) << c.name << " p" << i << " " << k;
    }
  }
  // the gradient's bottom alpha, as a module would read it
  EXPECT_NEAR(128 / 255.0f, 0.502f, 5e-4);
}

// A polygon of n vertexes becomes n - 2 triangles that share its first vertex, so 5 vertexes give
// 3 triangles and 9 indexes. With 1 or 2 vertexes the vertexes still enter the batch, but no index
// refers to them.
TEST_F(Pictures, PolygonsAreFansAndFewerThanThreeVertexesAddNoTriangle) {
  polyVert_t verts[5];
  for (int i = 0; i < 5; i++) {
    memset(&verts[i], 0, sizeof(verts[i]));
    verts[i].xyz[0] = (float)(10 * i), verts[i].xyz[1] = (float)(i * i), verts[i].xyz[2] = 99;
    verts[i].st[0] = 0.1f * i, verts[i].st[1] = 0.2f * i;
    // 51 * i reaches 204 at most, so it fits a byte. The zero alpha shows that alpha is copied
    // from the vertex and not forced to opaque.
    verts[i].modulate[0] = 255, verts[i].modulate[1] = (byte)(51 * i), verts[i].modulate[3] = 0;
  }
  struct Case {
    int n;
    std::vector<glIndex_t> indexes;  // after one picture's 4 vertexes
  } cases[] = {
      {1, {}}, {2, {}}, {3, {4, 5, 6}}, {5, {4, 5, 6, 4, 6, 7, 4, 7, 8}},
  };
  for (const Case &c : cases) {
    P->init();
    // Puts 4 vertexes in the batch first, so the fan's indexes have to start from 4. A fan that
    // counted from 0 would pass on an empty batch.
    Draw(P->stretchPic, Pic(P->material(0), 0, 0, 1, 1));
    poly2dCommand_t cmd = {RC_2DPOLYS, verts, c.n, P->material(0)};
    const void *next = nullptr;
    EXPECT_EQ(Drop([&] { next = P->polys(&cmd); }), "");
    EXPECT_EQ(next, &cmd + 1);
    const shaderCommands_t *t = P->tess;
    EXPECT_EQ(t->numVertexes, 4u + c.n) << c.n;
    ASSERT_EQ(t->numIndexes, 6u + c.indexes.size()) << c.n;
    for (size_t i = 0; i < c.indexes.size(); i++) EXPECT_EQ(t->indexes[6 + i], c.indexes[i]) << c.n << " " << i;
    for (int i = 0; i < c.n; i++) {
      const int v = 4 + i;
      EXPECT_EQ(t->xyz[v][0], 10 * i);
      EXPECT_EQ(t->xyz[v][1], i * i);
      EXPECT_EQ(t->xyz[v][2], 0);  // the polygon's z is not used
      EXPECT_EQ(t->xyz[v][3], 1);
      EXPECT_FLOAT_EQ(t->texCoords[v][1], 0.2f * i);
      EXPECT_FLOAT_EQ(t->colors[v][0], 1);
      EXPECT_FLOAT_EQ(t->colors[v][1], 51 * i / 255.0f);
      EXPECT_FLOAT_EQ(t->colors[v][3], 0);
    }
  }
}

// An equal material is not enough to join a batch. With currentEntity pointing elsewhere the
// picture has to begin a new one, and that begin also replaces the stale lightmap number 7 by -1.
TEST_F(Pictures, ABatchLeftByAViewIsNotContinued) {
  // what a light pass leaves behind: the same material, another entity
  trRefEntity_t other;
  memset(&other, 0, sizeof(other));
  P->tess->surfaceShader = P->material(0);
  P->backEnd->currentEntity = &other;
  P->tess->lightmapNum = 7;
  Draw(P->stretchPic, Pic(P->material(0), 0, 0, 10, 10));
  EXPECT_EQ(CountMarkersStarting("--- Tess_Begin("), 1);
  EXPECT_EQ(P->backEnd->currentEntity, &P->backEnd->entity2D);
  EXPECT_EQ(P->tess->lightmapNum, -1);
}

// The records lie back to back, so a handler that returned a wrong address would make the walk
// read the next id from the middle of a record. Three pictures and a triangle of one material
// share the batch: 3 * 4 + 3 = 15 vertexes and 3 * 6 + 3 = 21 indexes.
TEST_F(Pictures, TheRecordWalkStepsOverEachTwoDimensionalRecord) {
  std::vector<unsigned char> list;
  auto add = [&](const void *rec, size_t size) {
    list.insert(list.end(), (const unsigned char *)rec, (const unsigned char *)rec + size);
  };
  polyVert_t verts[3];
  memset(verts, 0, sizeof(verts));
  setColorCommand_t color = {RC_SET_COLOR, {0, 1, 0, 1}};
  stretchPicCommand_t pic = Pic(P->material(0), 0, 0, 8, 8), rot = Pic(P->material(0), 0, 0, 8, 8, RC_ROTATED_PIC),
                      grad = Pic(P->material(0), 0, 0, 8, 8, RC_STRETCH_PIC_GRADIENT);
  // The record holds a pointer to verts, not the vertexes, so the array has to live until execute
  // returns.
  poly2dCommand_t poly = {RC_2DPOLYS, verts, 3, P->material(0)};
  add(&color, sizeof(color));
  add(&pic, sizeof(pic));
  add(&rot, sizeof(rot));
  add(&grad, sizeof(grad));
  add(&poly, sizeof(poly));
  const int end[2] = {RC_END_OF_LIST, 0};
  add(end, sizeof(end));
  EXPECT_EQ(Drop([&] { P->execute(list.data()); }), "");
  EXPECT_EQ(P->tess->numVertexes, 15u);
  EXPECT_EQ(P->tess->numIndexes, 21u);
  EXPECT_FLOAT_EQ(P->backEnd->color2D[1], 1);
  // Vertex 14 is the last one of the polygon, whose zeroed modulate bytes give green 0, although
  // the current colour set by the first record has green 1.
  EXPECT_FLOAT_EQ(P->tess->colors[14][1], 0);  // the polygon's own colour
  EXPECT_FLOAT_EQ(P->tess->colors[0][1], 1);
}

// stretchRaw draws at once while the picture waits in the queue, so the queue has to be emptied
// first or the two would reach the window in the wrong order.
TEST_F(Pictures, APictureQueuedBeforeARawFrameIsDrawnFirst) {
  std::vector<byte> frame(64 * 64 * 4, 0x40);
  P->queuePic(P->material(0), 5, 5, 50, 50);
  EXPECT_EQ(Drop([&] { P->stretchRaw(0, 0, 320, 240, 64, 64, frame.data(), 0, brtrue); }), "");
  // the picture's batch, then the frame
  EXPECT_EQ(DrawCounts(), (std::vector<int>{6, 6}));
  int pictureMarker = -1, frameUpload = -1;
  for (int i = 0; i < gl->numRecords(); i++) {
    const probeGLRecord_t *r = gl->record(i);
    // The 39 characters end with the material name, so whatever the marker prints after it does
    // not matter.
    if (pictureMarker < 0 && !strncmp(r->text, "--- Tess_StageIteratorGeneric( picture0", 39)) pictureMarker = i;
    if (frameUpload < 0 && !strcmp(r->name, "glTexSubImage2D")) frameUpload = i;
  }
  ASSERT_GE(pictureMarker, 0);
  // Fails as well when no upload was recorded, because frameUpload then stays at -1.
  EXPECT_LT(pictureMarker, frameUpload);
  EXPECT_EQ(P->tess->numIndexes, 0u);
  EXPECT_EQ(P->tess->numVertexes, 0u);
}

// No other record after the picture would close its batch before the pixels are read, so the
// screenshot has to draw it. A draw left to the end of the list would come after glReadPixels and
// fail the order check.
TEST_F(Pictures, AScreenshotShowsThePicturesStillBatched) {
  std::vector<unsigned char> list;
  auto add = [&](const void *rec, size_t size) {
    list.insert(list.end(), (const unsigned char *)rec, (const unsigned char *)rec + size);
  };
  stretchPicCommand_t pic = Pic(P->material(0), 0, 0, 8, 8);
  add(&pic, sizeof(pic));
  // Kept as an offset because the adds that follow may reallocate the list. Once the list is
  // complete, fileName is set to the name inside the copied record and not to the one in the local
  // shot.
  const size_t at = list.size();
  screenshotCommand_t shot;
  memset(&shot, 0, sizeof(shot));
  shot.commandId = RC_SCREENSHOT;
  shot.width = shot.height = 2;
  shot.format = SSF_TGA;
  Br_strncpyz(shot.name, "screenshots/batched.tga", sizeof(shot.name));
  add(&shot, sizeof(shot));
  const int end[2] = {RC_END_OF_LIST, 0};
  add(end, sizeof(end));
  ((screenshotCommand_t *)(list.data() + at))->fileName = ((screenshotCommand_t *)(list.data() + at))->name;
  const int packAlignment = 4;  // what the recording GL pads read rows to
  gl->setIntegers(0x0D05, &packAlignment, 1);
  EXPECT_EQ(Drop([&] { P->execute(list.data()); }), "");
  int draw = -1, read = -1;
  for (int i = 0; i < gl->numRecords(); i++) {
    if (draw < 0 && !strcmp(gl->record(i)->name, "glDrawElements")) draw = i;
    if (read < 0 && !strcmp(gl->record(i)->name, "glReadPixels")) read = i;
  }
  ASSERT_GE(read, 0);
  ASSERT_GE(draw, 0);
  EXPECT_LT(draw, read);
}

}  // namespace
}  // namespace bench2d
