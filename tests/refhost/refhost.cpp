// refhost.cpp: the renderer host program. Loads a renderer library, binds
// it to the fake engine services and runs a script given on the command
// line, one step per argument ("register", "pic 0 0 64 64", "cmd screenshot
// a", ...), printing what the library prints and what each step observes.
// A drop error ends only the step it happened in; a fatal error ends the
// program with status 3, an unused service with status 5.
//   refhost <library> <home directory> <step>...
#include <GL/gl.h>
#include <SDL.h>
#include <dlfcn.h>
#include <math.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "fake_engine.h"

// ---- limits
#define MAX_STEP_WORDS 16
#define MAX_VIDEO_BYTES (2048 * 2048 * 3 + 64)

// ---- state
static refimport_t imports;
static refexport_t *re;
static GetRefAPI_t getRefAPI;
static R_Probe_t probeFn;
static void *library;
static glconfig_t glconfig;
static glconfig2_t glconfig2;
static polyBuffer_t polyBuffer;
static polyVert_t polyVerts[4096];
static refEntity_t entity;
static byte *videoCapture, *videoEncode;

typedef struct {
  int argc;
  const char *argv[MAX_STEP_WORDS];
  char text[1024];
} step_t;

static void SplitStep(const char *s, step_t *step) {
  snprintf(step->text, sizeof(step->text), "%s", s);
  step->argc = 0;
  for (char *tok = strtok(step->text, " "); tok && step->argc < MAX_STEP_WORDS; tok = strtok(nullptr, " "))
    step->argv[step->argc++] = tok;
}

static float F(const step_t &s, int i, float def = 0) { return i < s.argc ? (float)atof(s.argv[i]) : def; }
static int I(const step_t &s, int i, int def = 0) { return i < s.argc ? atoi(s.argv[i]) : def; }

// ---- steps

// The material of pictures that name none: the built-in white image, so a
// picture shows the current colour as it is. Registered on first use after
// each registration; before one, the default (nothing is drawn then).
static bool hostRegistered;
static brhandle_t picMaterial = -1;
static brhandle_t PicMaterial(const step_t &s, int i) {
  // a material named rather than numbered is registered by its name
  if (i < s.argc && hostRegistered && s.argv[i][0] && !strchr("-0123456789", s.argv[i][0]))
    return re->RegisterShader(s.argv[i]);
  if (i < s.argc) return I(s, i);
  if (!hostRegistered) return 0;
  if (picMaterial < 0) picMaterial = re->RegisterShader("_white");
  return picMaterial;
}

static void Step_Api(const step_t &s) {
  re = getRefAPI(I(s, 1, REF_API_VERSION), &imports);
  if (!re) {
    printf("api %d: none\n", I(s, 1));
    return;
  }
  void *const *slots = (void *const *)re;
  int set = 0;
  for (int i = 0; i < REF_EXPORT_COUNT; i++) set += slots[i] != nullptr;
  printf("api %d: table, %d of %d slots set\n", I(s, 1), set, REF_EXPORT_COUNT);
}

static void Step_Register(const step_t &s) {
  picMaterial = -1;
  hostRegistered = false;
  memset(&glconfig, 0xAB, sizeof(glconfig));
  if (!re->BeginRegistration(&glconfig, &glconfig2)) {
    // the outputs stay untouched on failure
    const byte *b = (const byte *)&glconfig;
    brboolean untouched = brtrue;
    for (size_t i = 0; i < sizeof(glconfig); i++) untouched = (brboolean)(untouched && b[i] == 0xAB);
    printf("registration: refused, outputs %s\n", untouched ? "untouched" : "written");
    return;
  }
  hostRegistered = true;
  printf("registration: ok %dx%d aspect %.3f colour %d depth %d stencil %d driver %d hardware %d\n",
         glconfig.vidWidth, glconfig.vidHeight, glconfig.windowAspect, glconfig.colorBits, glconfig.depthBits,
         glconfig.stencilBits, glconfig.driverType, glconfig.hardwareType);
  printf("glconfig2: occlusion bits %d, fbo %d, skinning %d bones %d, anisotropy %d\n", glconfig2.occlusionQueryBits,
         glconfig2.framebufferObjectAvailable, glconfig2.vboVertexSkinningAvailable, glconfig2.maxVertexSkinningBones,
         glconfig2.textureAnisotropyAvailable);
}

// "raw <x> <y> <w> <h> <cols> <rows> [client] [dirty]": draws a raw frame
// whose left half of columns is red and right half blue.
static void Step_Raw(const step_t &s) {
  const int cols = I(s, 5), rows = I(s, 6);
  static byte *frame;
  const long bytes = (long)(cols > 0 ? cols : 1) * (rows > 0 ? rows : 1) * 4;
  frame = (byte *)realloc(frame, bytes);
  for (long i = 0; i < bytes / 4; i++) {
    const bool left = cols > 0 && (i % cols) < cols / 2;
    frame[i * 4 + 0] = left ? 255 : 0, frame[i * 4 + 1] = 0, frame[i * 4 + 2] = left ? 0 : 255;
    frame[i * 4 + 3] = 255;
  }
  re->DrawStretchRaw(I(s, 1), I(s, 2), I(s, 3), I(s, 4), cols, rows, frame, I(s, 7), (brboolean)I(s, 8, 1));
}

static void Step_Poly2d(const step_t &s) {
  const int n = I(s, 1);
  for (int i = 0; i < (int)ARRAY_LEN(polyVerts); i++) polyVerts[i].xyz[0] = (float)i;
  re->Add2dPolys(polyVerts, n, 0);
}

static void Step_Poly3d(const step_t &s) {
  static polyVert_t *big;
  const int shader = I(s, 1), numVerts = I(s, 2), numPolys = I(s, 3, 1);
  const long need = (long)(numVerts > 0 ? numVerts : 1) * (numPolys > 0 ? numPolys : 1);
  big = (polyVert_t *)realloc(big, need * sizeof(polyVert_t));
  memset(big, 0, need * sizeof(polyVert_t));
  re->AddPolysToScene(shader, numVerts, big, numPolys);
}

static void Step_PolyBuffer(const step_t &s) {
  polyBuffer.numVerts = I(s, 1);
  polyBuffer.numIndicies = I(s, 2);
  for (int i = 0; i < MAX_PB_INDICIES; i++) polyBuffer.indicies[i] = 0;
  if (s.argc > 3 && polyBuffer.numIndicies > 0) polyBuffer.indicies[polyBuffer.numIndicies - 1] = I(s, 3);
  re->AddPolyBufferToScene(&polyBuffer);
}

// The eye of later scenes: "view <x> <y> <z> [yaw]" (degrees about z; 0
// looks along +x).
static vec3_t viewOrigin;
static float viewYaw, viewPitch;
static void Step_View(const step_t &s) {
  for (int i = 0; i < 3; i++) viewOrigin[i] = F(s, 1 + i);
  viewYaw = F(s, 4);
  viewPitch = F(s, 5);  // "view x y z yaw [pitch]", pitch positive looking down
}

static void RenderView(int rdflags, int time);

static void Step_Scene(const step_t &s) { RenderView(I(s, 1), I(s, 2)); }  // "scene <rdflags> [time]"

// "updatescreen <0|1>": with 1, every "updatescreen" the library runs draws
// one frame of the current view, as the client's command does in a game.
static void HostUpdateScreen(void) {
  re->BeginFrame(STEREO_CENTER);
  RenderView(0, 0);
  int fe = -1, be = -1;
  re->EndFrame(&fe, &be);
  printf("updatescreen: frame drawn\n");
}

static void RenderView(int rdflags, int time) {
  refdef_t fd;
  memset(&fd, 0, sizeof(fd));
  fd.width = glconfig.vidWidth;
  fd.height = glconfig.vidHeight;
  fd.fov_x = fd.fov_y = 90;
  const float yaw = viewYaw * (float)M_PI / 180.0f, pitch = viewPitch * (float)M_PI / 180.0f;
  const float cp = cosf(pitch), sp = sinf(pitch);
  // forward, left and up of a yaw then a pitch (no roll)
  fd.viewaxis[0][0] = cosf(yaw) * cp, fd.viewaxis[0][1] = sinf(yaw) * cp, fd.viewaxis[0][2] = -sp;
  fd.viewaxis[1][0] = -sinf(yaw), fd.viewaxis[1][1] = cosf(yaw);
  fd.viewaxis[2][0] = cosf(yaw) * sp, fd.viewaxis[2][1] = sinf(yaw) * sp, fd.viewaxis[2][2] = cp;
  for (int i = 0; i < 3; i++) fd.vieworg[i] = viewOrigin[i];
  fd.rdflags = rdflags;
  fd.time = time;
  re->RenderScene(&fd);
}

// "shape <reType> <material> <x y z> <old x y z> <radius> <rotation> <r g b a>":
// one entity without a model (sprites, rails, beams, lightning), unturned,
// drawn with the named material.
static void Step_Shape(const step_t &s) {
  if (s.argc < 15) {
    printf("shape: needs 14 values\n");
    return;
  }
  memset(&entity, 0, sizeof(entity));
  entity.reType = (refEntityType_t)I(s, 1);
  entity.customShader = PicMaterial(s, 2);
  for (int i = 0; i < 3; i++) {
    entity.origin[i] = entity.lightingOrigin[i] = F(s, 3 + i);
    entity.oldorigin[i] = F(s, 6 + i);
  }
  entity.axis[0][0] = entity.axis[1][1] = entity.axis[2][2] = 1;
  entity.radius = F(s, 9);
  entity.rotation = F(s, 10);
  for (int i = 0; i < 4; i++) entity.shaderRGBA[i] = (byte)I(s, 11 + i);
  entity.skeleton.type = SK_INVALID;
  re->AddRefEntityToScene(&entity);
}

// Axes of a turn by yaw degrees about z.
static void YawAxes(float yaw, vec3_t axis[3]) {
  const float a = yaw * (float)M_PI / 180.0f;
  const float rows[3][3] = {{cosf(a), sinf(a), 0}, {-sinf(a), cosf(a), 0}, {0, 0, 1}};
  memcpy(axis, rows, sizeof(rows));
}

// "place <model handle> <x> <y> <z> [up] [yaw <degrees>] [material <name>]":
// one model entity, unturned, or with "up" its own +z turned to face -x (a
// flat model seen from -x), or turned about z; "material" draws it with a
// material registered by name instead of its own.
static void Step_Place(const step_t &s) {
  memset(&entity, 0, sizeof(entity));
  entity.reType = RT_MODEL;
  entity.hModel = I(s, 1);
  for (int i = 0; i < 3; i++) entity.origin[i] = entity.lightingOrigin[i] = entity.oldorigin[i] = F(s, 2 + i);
  entity.axis[0][0] = entity.axis[1][1] = entity.axis[2][2] = 1;
  for (int i = 5; i < s.argc; i++) {
    if (!strcmp(s.argv[i], "up")) {
      memset(entity.axis, 0, sizeof(entity.axis));
      entity.axis[0][1] = 1, entity.axis[1][2] = -1, entity.axis[2][0] = -1;
    } else if (!strcmp(s.argv[i], "yaw") && i + 1 < s.argc) {
      YawAxes(F(s, ++i), entity.axis);
    } else if (!strcmp(s.argv[i], "material") && i + 1 < s.argc) {
      entity.customShader = re->RegisterShader(s.argv[++i]);
    }
  }
  entity.skeleton.type = SK_INVALID;
  re->AddRefEntityToScene(&entity);
}

// "portal <x> <y> <z> <camera x> <camera y> <camera z> [yaw [skin]]": the
// entity that marks a mirror or portal surface near its origin; the camera
// at the origin makes a mirror, elsewhere a portal that looks from there
// along the yaw (degrees about z), turned by skin degrees about its view.
static void Step_Portal(const step_t &s) {
  memset(&entity, 0, sizeof(entity));
  entity.reType = RT_PORTALSURFACE;
  for (int i = 0; i < 3; i++) {
    entity.origin[i] = F(s, 1 + i);
    entity.oldorigin[i] = F(s, 4 + i);
  }
  YawAxes(F(s, 7), entity.axis);
  entity.skinNum = I(s, 8);
  entity.skeleton.type = SK_INVALID;
  re->AddRefEntityToScene(&entity);
}

// "decal <material> <x> <y> <z> <radius> [life msec]": one decal projector
// of the scene, projecting every way from the point (the one-point form),
// white, without a fade.
static void Step_Decal(const step_t &s) {
  if (s.argc < 6) {
    printf("decal: too few words\n");
    return;
  }
  vec3_t point[1] = {{F(s, 2), F(s, 3), F(s, 4)}};
  vec4_t projection = {0, 0, -1, F(s, 5)};
  vec4_t color = {1, 1, 1, 1};
  re->ProjectDecal(re->RegisterShader(s.argv[1]), 1, point, projection, color, I(s, 6, 1000), 0);
}

// "readback <file>": the frame just ended as an uncompressed 24-bit TGA,
// bottom row first like the screenshots. It reads the back buffer after the
// swap: the software GL keeps its content there, while the front buffer of
// an Xvfb window reads black. Shows what the swap itself drew (the image
// overview), which no screenshot of the frame can see.
static void Step_Readback(const step_t &s) {
  const int w = glconfig.vidWidth, h = glconfig.vidHeight;
  if (s.argc < 2 || w <= 0 || h <= 0 || w > 4096 || h > 4096) {
    printf("readback: no frame\n");
    return;
  }
  byte *rows = (byte *)malloc((size_t)w * h * 3);
  glFinish();
  GLint align = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_BGR, GL_UNSIGNED_BYTE, rows);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  const byte header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, (byte)(w & 255), (byte)(w >> 8),
                           (byte)(h & 255), (byte)(h >> 8), 24, 0};
  FILE *f = fopen(s.argv[1], "wb");
  if (f) {
    fwrite(header, 1, sizeof(header), f);
    fwrite(rows, 1, (size_t)w * h * 3, f);
    fclose(f);
  }
  printf("readback %dx%d %s\n", w, h, f ? "written" : "not written");
  free(rows);
}

// lerptag <model> <tag> <oldframe> <frame> <backlerp> [start]: the tag's
// index, origin and axes
static void Step_LerpTag(const step_t &s) {
  if (s.argc < 6) return;
  refEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  ent.hModel = I(s, 1);
  ent.oldframe = I(s, 3);
  ent.frame = I(s, 4);
  ent.backlerp = F(s, 5);
  orientation_t tag;
  memset(&tag, 0, sizeof(tag));
  const int index = re->LerpTag(&tag, &ent, s.argv[2], I(s, 6));
  printf("lerptag %d origin %.4f %.4f %.4f", index, tag.origin[0], tag.origin[1], tag.origin[2]);
  for (int i = 0; i < 3; i++) printf(" axis%d %.4f %.4f %.4f", i, tag.axis[i][0], tag.axis[i][1], tag.axis[i][2]);
  printf("\n");
}

static void Step_Probe(void) {
  if (!probeFn) {
    printf("probe: none\n");
    return;
  }
  const refProbe_t *p = probeFn();
  printf("probe entities=%d lights=%d polys=%d polyverts=%d polybuffers=%d capacity=%d/%d cmdused=%d drawsurfs=%d\n",
         *p->numEntities, *p->numLights, *p->numPolys, *p->numPolyVerts, *p->numPolybuffers, *p->polyCapacity,
         *p->polyVertCapacity, *p->commandsUsed, p->numDrawSurfs());
}

// GLSL programs: "glsl quad r g b a" draws with the generic program and
// prints the centre pixel; "glsl bind <program> <macro bits>" binds a
// permutation; "glsl slots <program>" prints its built slots; "glsl
// describe <program>" builds one and prints its slots; "glsl picture
// <case> <x> <y>" draws a picture case and prints a pixel; "glsl stats"
// the permutations compiled and taken from the cache so far.
static void Step_Glsl(const step_t &s) {
  const glslProbe_t *g = probeFn ? probeFn()->glsl : nullptr;
  if (!g || s.argc < 2) {
    printf("glsl: none\n");
    return;
  }
  if (!strcmp(s.argv[1], "quad") && s.argc >= 6) {
    const float c[4] = {(float)atof(s.argv[2]), (float)atof(s.argv[3]), (float)atof(s.argv[4]), (float)atof(s.argv[5])};
    unsigned char px[4] = {0, 0, 0, 0};
    const brboolean ok = g->drawQuad(c, px);
    printf("glsl quad %s %d %d %d %d\n", ok ? "ok" : "failed", px[0], px[1], px[2], px[3]);
  } else if (!strcmp(s.argv[1], "bind") && s.argc >= 4) {
    g->bind(s.argv[2], atoi(s.argv[3]));
  } else if (!strcmp(s.argv[1], "slots") && s.argc >= 3) {
    printf("glsl slots %s %d\n", s.argv[2], g->builtSlots(s.argv[2]));
  } else if (!strcmp(s.argv[1], "describe") && s.argc >= 3) {
    printf("glsl described %s %d\n", s.argv[2], g->describeProgram(s.argv[2]));
  } else if (!strcmp(s.argv[1], "picture") && s.argc >= 5) {
    unsigned char px[4] = {0, 0, 0, 0};
    const brboolean ok = g->picture(s.argv[2], atoi(s.argv[3]), atoi(s.argv[4]), px);
    printf("glsl picture %s %s %s %s %d %d %d %d\n", s.argv[2], s.argv[3], s.argv[4], ok ? "ok" : "failed", px[0], px[1],
           px[2], px[3]);
  } else if (!strcmp(s.argv[1], "stats")) {
    printf("glsl compiled %d loaded %d\n", *g->numCompiled, *g->numLoaded);
  }
}

static void Step_Jpeg(const step_t &s) {
  FILE *f = fopen(s.argv[1], "rb");
  if (!f) {
    printf("jpeg: cannot open %s\n", s.argv[1]);
    return;
  }
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int w = cinfo.output_width, h = cinfo.output_height;
  unsigned char *img = (unsigned char *)malloc((size_t)w * h * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img + cinfo.output_scanline * w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(f);
  printf("jpeg %dx%d", w, h);
  for (int i = 2; i + 1 < s.argc; i += 2) {
    const int x = atoi(s.argv[i]), y = atoi(s.argv[i + 1]);
    const unsigned char *p = img + (y * w + x) * 3;
    if (x >= 0 && x < w && y >= 0 && y < h) printf(" (%d,%d)=%d,%d,%d", x, y, p[0], p[1], p[2]);
  }
  printf("\n");
  free(img);
}

// ---- image steps (the probe build's image bench, on the real context)

static const imageProbe_t *Images(void) { return probeFn ? probeFn()->images : nullptr; }

static void PrintImage(const char *what, const char *name, brboolean found, const probeImage_t &im) {
  if (!found) {
    printf("%s %s: none\n", what, name);
    return;
  }
  printf("%s %s: %dx%d upload %dx%d format 0x%x type 0x%x bits %u\n", what, im.name, im.width, im.height,
         im.uploadWidth, im.uploadHeight, im.internalFormat, im.type, im.bits);
}

// image|cube <name> [bits filter wrap]
static void Step_Image(const step_t &s, brboolean cube) {
  const imageProbe_t *img = Images();
  if (!img || s.argc < 2) return;
  probeImage_t im;
  const int bits = I(s, 2, 0), filter = I(s, 3, 0), wrap = I(s, 4, 0);
  const brboolean found = cube ? img->findCube(s.argv[1], bits, filter, wrap, "", &im)
                               : img->find(s.argv[1], bits, filter, wrap, "", &im);
  PrintImage(cube ? "cube" : "image", s.argv[1], found, im);
}

// dds <name> [filter]
static void Step_Dds(const step_t &s) {
  const imageProbe_t *img = Images();
  if (!img || s.argc < 2) return;
  probeImage_t im;
  PrintImage("dds", s.argv[1], img->loadDDS(s.argv[1], I(s, 2, 0), &im), im);
}

// texel <name> <face> <level> <x> <y>
static void Step_Texel(const step_t &s) {
  const imageProbe_t *img = Images();
  if (!img || s.argc < 6) return;
  unsigned char t[4];
  if (img->readTexel(s.argv[1], I(s, 2), I(s, 3), I(s, 4), I(s, 5), t))
    printf("texel %s %d %d %d %d = %d,%d,%d,%d\n", s.argv[1], I(s, 2), I(s, 3), I(s, 4), I(s, 5), t[0], t[1], t[2],
           t[3]);
  else
    printf("texel %s %d %d %d %d = none\n", s.argv[1], I(s, 2), I(s, 3), I(s, 4), I(s, 5));
}

// "font <name> <fallback or -> <size> <code point>...": a module's font
// registration and the glyphs of the code points.
static void Step_Font(const step_t &s) {
  if (s.argc < 4) return;
  fontMetrics_t m;
  memset(&m, 0, sizeof(m));
  re->RegisterFontVM(s.argv[1], strcmp(s.argv[2], "-") ? s.argv[2] : nullptr, I(s, 3), &m);
  printf("font %s = %d %d %d %.6f\n", s.argv[1], m.handle, m.isBitmap, m.height, m.glyphScale);
  for (int i = 4; i < s.argc; i++) {
    glyphInfo_t g;
    re->GlyphCharVM(m.handle, (int)strtol(s.argv[i], nullptr, 0), &g);
    printf("glyph %s = %d %d %.6f %.6f %.6f %.6f %d %s\n", s.argv[i], g.height, g.pitch, g.s, g.t, g.s2, g.t2,
           g.glyph, g.shaderName);
  }
}

// ---- world lighting steps: the probe build runs them itself (its
// R_ProbeLightingStep), since they need the library's records

typedef void (*R_ProbeLightingStep_t)(int argc, const char **argv);

static void Step_Lighting(const step_t &s) {
  R_ProbeLightingStep_t fn = library ? (R_ProbeLightingStep_t)dlsym(library, "R_ProbeLightingStep") : nullptr;
  if (fn) fn(s.argc, (const char **)s.argv);
}

// "uniforms build|check|repeat|free": the uniform probe's test program on
// the real context (R_ProbeUniformsStep)
static void Step_Uniforms(const step_t &s) {
  R_ProbeLightingStep_t fn = library ? (R_ProbeLightingStep_t)dlsym(library, "R_ProbeUniformsStep") : nullptr;
  if (fn) fn(s.argc, (const char **)s.argv);
  else printf("uniforms: none\n");
}

// "batch lightmap|draw|clear ...": hand-made batches through the drawing
// batch and the generic stage iterator (R_ProbeBatchStep)
static void Step_Batch(const step_t &s) {
  R_ProbeLightingStep_t fn = library ? (R_ProbeLightingStep_t)dlsym(library, "R_ProbeBatchStep") : nullptr;
  if (fn) fn(s.argc, (const char **)s.argv);
  else printf("batch: none\n");
}

// "mirror on|off|report": the GL state mirror checked against the context
// at every GL marker (R_ProbeMirrorStep; markers flow while r_logFile is set)
static void Step_Mirror(const step_t &s) {
  R_ProbeLightingStep_t fn = library ? (R_ProbeLightingStep_t)dlsym(library, "R_ProbeMirrorStep") : nullptr;
  if (fn) fn(s.argc, (const char **)s.argv);
  else printf("mirror: none\n");
}

static void Step_VideoSave(const step_t &s) {
  FILE *f = fopen(s.argv[1], "wb");
  if (f && fakeLastVideoFrame) fwrite(fakeLastVideoFrame, 1, fake.lastVideoFrameSize, f);
  if (f) fclose(f);
  printf("video frames %d, last %d bytes\n", fake.videoFrames, fake.lastVideoFrameSize);
}

// "skeleton <anim> <start> <end> <frac> [model]": builds a skeleton, and
// checks it against the model when one is named.
static void Step_Skeleton(const step_t &s) {
  static refSkeleton_t skel;
  memset(&skel, 0, sizeof(skel));
  const int built = re->BuildSkeleton(&skel, I(s, 1), I(s, 2), I(s, 3), F(s, 4), brfalse);
  printf("skeleton %d %d %d built %d bones %d", I(s, 1), I(s, 2), I(s, 3), built, skel.numBones);
  if (s.argc >= 6) printf(" check %d", re->CheckSkeleton(&skel, I(s, 5), I(s, 1)));
  printf("\n");
}

static void RunStep(const step_t &s) {
  const char *op = s.argv[0];
  if (!strcmp(op, "api")) Step_Api(s);
  else if (!strcmp(op, "register")) Step_Register(s);
  else if (!strcmp(op, "endreg")) re->EndRegistration();
  else if (!strcmp(op, "model") && s.argc >= 2) printf("model %s %d\n", s.argv[1], re->RegisterModel(s.argv[1]));
  else if (!strcmp(op, "lerptag")) Step_LerpTag(s);
  else if (!strcmp(op, "shader") && s.argc >= 2) printf("shader %s %d\n", s.argv[1], re->RegisterShader(s.argv[1]));
  else if (!strcmp(op, "world") && s.argc >= 2) {
    re->LoadWorld(s.argv[1]);
    printf("world %s loaded\n", s.argv[1]);
  }
  else if (!strcmp(op, "anim") && s.argc >= 2) {
    const brhandle_t h = re->RegisterAnimation(s.argv[1]);
    printf("anim %s %d frames %d rate %d\n", s.argv[1], h, re->AnimNumFrames(h), re->AnimFrameRate(h));
  } else if (!strcmp(op, "skeleton") && s.argc >= 5) Step_Skeleton(s);
  else if (!strcmp(op, "updatescreen")) fakeUpdateScreen = I(s, 1) ? HostUpdateScreen : nullptr;
  else if (!strcmp(op, "begin")) re->BeginFrame((stereoFrame_t)I(s, 1));
  else if (!strcmp(op, "end")) {
    int fe = -1, be = -1;
    re->EndFrame(&fe, &be);
    Fake_PumpEvents();
  } else if (!strcmp(op, "color")) {
    const float c[4] = {F(s, 1), F(s, 2), F(s, 3), F(s, 4, 1)};
    re->SetColor(s.argc > 1 && strcmp(s.argv[1], "none") ? c : nullptr);
  } else if (!strcmp(op, "clip")) {
    const float c[4] = {F(s, 1), F(s, 2), F(s, 3), F(s, 4)};
    re->SetClipRegion(s.argc > 1 && strcmp(s.argv[1], "none") ? c : nullptr);
  } else if (!strcmp(op, "pic")) {
    re->DrawStretchPic(F(s, 1), F(s, 2), F(s, 3), F(s, 4), F(s, 5), F(s, 6), F(s, 7, 1), F(s, 8, 1), PicMaterial(s, 9));
  } else if (!strcmp(op, "pics")) {
    for (int i = 0; i < I(s, 1); i++) re->DrawStretchPic(F(s, 2), F(s, 3), F(s, 4), F(s, 5), 0, 0, 1, 1, PicMaterial(s, 6));
  } else if (!strcmp(op, "rtt")) {
    re->RenderToTexture(0, 0, 0, 1, 1);
  } else if (!strcmp(op, "rotpic")) {
    re->DrawRotatedPic(F(s, 1), F(s, 2), F(s, 3), F(s, 4), 0, 0, 1, 1, PicMaterial(s, 6), F(s, 5));
  } else if (!strcmp(op, "gradpic")) {
    const float g[4] = {F(s, 5), F(s, 6), F(s, 7), F(s, 8)};
    re->DrawStretchPicGradient(F(s, 1), F(s, 2), F(s, 3), F(s, 4), 0, 0, 1, 1, PicMaterial(s, 9), g, 1);
  } else if (!strcmp(op, "poly2d")) Step_Poly2d(s);
  else if (!strcmp(op, "raw")) Step_Raw(s);
  else if (!strcmp(op, "poly3d")) Step_Poly3d(s);
  else if (!strcmp(op, "polybuffer")) Step_PolyBuffer(s);
  else if (!strcmp(op, "entity")) {
    memset(&entity, 0, sizeof(entity));
    entity.reType = (refEntityType_t)I(s, 2, RT_MODEL);
    for (int i = 0; i < I(s, 1, 1); i++) re->AddRefEntityToScene(&entity);
  } else if (!strcmp(op, "place") && s.argc >= 5) Step_Place(s);
  else if (!strcmp(op, "portal") && s.argc >= 7) Step_Portal(s);
  else if (!strcmp(op, "decal")) Step_Decal(s);
  else if (!strcmp(op, "shape")) Step_Shape(s);
  else if (!strcmp(op, "readback")) Step_Readback(s);
  else if (!strcmp(op, "clock") && s.argc >= 2) {
    // "clock <msec>|real": the time the library reads, fixed or running
    fakeClockFixed = (brboolean)(strcmp(s.argv[1], "real") != 0);
    fakeClockMsec = atoi(s.argv[1]);
  } else if (!strcmp(op, "view")) Step_View(s);
  else if (!strcmp(op, "light")) {
    const vec3_t org = {0, 0, 0};
    for (int i = 0; i < I(s, 1, 1); i++) re->AddLightToScene(org, F(s, 3, 100), F(s, 2, 1), 1, 1, 1, 0, 0);
  } else if (!strcmp(op, "lightat") && s.argc >= 5) {
    // "lightat <x> <y> <z> <radius> [r g b]": one omni light placed in the scene
    const vec3_t org = {F(s, 1), F(s, 2), F(s, 3)};
    re->AddLightToScene(org, F(s, 4), 1, F(s, 5, 1), F(s, 6, 1), F(s, 7, 1), 0, 0);
  } else if (!strcmp(op, "clearscene")) re->ClearScene();
  else if (!strcmp(op, "scene")) Step_Scene(s);
  else if (!strcmp(op, "finish")) re->Finish();
  else if (!strcmp(op, "purge")) re->purgeCache();
  else if (!strcmp(op, "cmd")) {
    char text[1024] = "";
    for (int i = 1; i < s.argc; i++) {
      strncat(text, s.argv[i], sizeof(text) - strlen(text) - 2);
      if (i + 1 < s.argc) strcat(text, " ");
    }
    if (!Fake_ExecuteCommand(text)) printf("Unknown command \"%s\"\n", s.argv[1]);
  } else if (!strcmp(op, "set")) Fake_CvarUserSet(s.argv[1], s.argc > 2 ? s.argv[2] : "");
  else if (!strcmp(op, "force")) imports.Cvar_Set(s.argv[1], s.argc > 2 ? s.argv[2] : "");
  else if (!strcmp(op, "print")) {
    cvar_t *cv = Fake_CvarFind(s.argv[1]);
    if (cv)
      printf("cvar %s = \"%s\" flags %d\n", cv->name, cv->string, cv->flags);
    else
      printf("cvar %s unknown\n", s.argv[1]);
  } else if (!strcmp(op, "shutdown")) {
    re->Shutdown((brboolean)I(s, 1));
    picMaterial = -1;
    hostRegistered = false;
  }
  else if (!strcmp(op, "hunkclear")) Fake_HunkClear();
  else if (!strcmp(op, "counts")) {
    printf("counts safeinit=%d ininit=%d inshutdown=%d inrestart=%d ininit-without-window=%d tempfaults=%d\n",
           fake.safeInit, fake.inInit, fake.inShutdown, fake.inRestart, fake.inInitWithoutWindow,
           fake.tempOrderFaults);
  } else if (!strcmp(op, "leakcheck")) {
    printf("leakcheck zone=%d temp=%d\n", fake.zoneBlocks, fake.tempBlocks);
  } else if (!strcmp(op, "commands")) {
    printf("command %s %s\n", s.argv[1], Fake_CommandExists(s.argv[1]) ? "present" : "absent");
  } else if (!strcmp(op, "probe")) Step_Probe();
  else if (!strcmp(op, "lastpic")) {
    float v[8];
    if (probeFn && probeFn()->lastPic(v))
      printf("lastpic %g %g %g %g %g %g %g %g\n", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    else
      printf("lastpic none\n");
  } else if (!strcmp(op, "tables")) {
    const refProbe_t *p = probeFn ? probeFn() : nullptr;
    if (p)
      printf("tables sin[0]=%g sin[1023]=%g square[511]=%g square[512]=%g triangle[255]=%.9g triangle[256]=%g "
             "triangle[768]=%g sawtooth[1023]=%.9g inverse[0]=%g\n",
             p->sinTable[0], p->sinTable[1023], p->squareTable[511], p->squareTable[512], p->triangleTable[255],
             p->triangleTable[256], p->triangleTable[768], p->sawToothTable[1023], p->inverseSawToothTable[0]);
  } else if (!strcmp(op, "context")) {
    const refProbe_t *p = probeFn ? probeFn() : nullptr;
    if (p) printf("context version %d\n", p->contextVersion());
  }
  else if (!strcmp(op, "video")) fakeVideoRecording = (brboolean)!strcmp(s.argv[1], "on");
  else if (!strcmp(op, "videoframe")) {
    if (!videoCapture) {
      videoCapture = (byte *)calloc(1, MAX_VIDEO_BYTES);
      videoEncode = (byte *)calloc(1, MAX_VIDEO_BYTES);
    }
    re->TakeVideoFrame(I(s, 1), I(s, 2), videoCapture, videoEncode, (brboolean)I(s, 3));
  } else if (!strcmp(op, "videosave")) Step_VideoSave(s);
  else if (!strcmp(op, "jpeg")) Step_Jpeg(s);
  else if (!strcmp(op, "pump")) Fake_PumpEvents();
  else if (!strcmp(op, "image")) Step_Image(s, brfalse);
  else if (!strcmp(op, "cube")) Step_Image(s, brtrue);
  else if (!strcmp(op, "dds")) Step_Dds(s);
  else if (!strcmp(op, "texel")) Step_Texel(s);
  else if (!strcmp(op, "font")) Step_Font(s);
  else if (!strcmp(op, "lightmaps") || !strcmp(op, "lightshift")) Step_Lighting(s);
  else if (!strcmp(op, "glsl")) Step_Glsl(s);
  else if (!strcmp(op, "uniforms")) Step_Uniforms(s);
  else if (!strcmp(op, "batch")) Step_Batch(s);
  else if (!strcmp(op, "mirror")) Step_Mirror(s);
  else if (!strcmp(op, "glerror")) glEnable(0x7FFF);  // an invalid enum, on the library's context
  else if (!strcmp(op, "unload")) {
    dlclose(library);
    library = nullptr;
    re = nullptr;
  } else {
    printf("refhost: unknown step \"%s\"\n", op);
    fflush(stdout);
    exit(2);
  }
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: refhost <library> <home directory> <step>...\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  library = Fake_LoadLibrary(argv[1], &getRefAPI);
  if (!library) return 1;
  probeFn = (R_Probe_t)dlsym(library, "R_Probe");
  Fake_InitImports(&imports, argv[2]);
  // the default of an engine run with developer output, as the tests read it
  Fake_CvarUserSet("developer", "1");

  for (int i = 3; i < argc; i++) {
    static step_t step;
    SplitStep(argv[i], &step);
    if (step.argc == 0) continue;
    printf("== %s\n", argv[i]);
    if (setjmp(fakeDropJump)) continue;
    if (!re && strcmp(step.argv[0], "api") && strcmp(step.argv[0], "tables") && strcmp(step.argv[0], "set") && strcmp(step.argv[0], "print") &&
        strcmp(step.argv[0], "counts") && strcmp(step.argv[0], "leakcheck") && strcmp(step.argv[0], "jpeg") &&
        strcmp(step.argv[0], "commands") && strcmp(step.argv[0], "videosave")) {
      printf("refhost: no renderer bound for \"%s\"\n", argv[i]);
      continue;
    }
    RunStep(step);
  }
  Fake_HunkClear();
  free(videoCapture);
  free(videoEncode);
  free(fakeLastVideoFrame);
  printf("refhost: done\n");
  return 0;
}
