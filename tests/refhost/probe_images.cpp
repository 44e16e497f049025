// probe_images.cpp: the image test bench of the probe build: a GL that
// records texture calls (with copies of their pixels) instead of drawing,
// forced capability records, and the image code's entry points for the
// unit tests, the fuzz targets and the host's read-back steps. Never part
// of the shipped library. Single-threaded.
#define BR_GL_NO_REDIRECT
#include "rendererGL/tr_local.h"

#include "fake_engine.h"

// Runs the renderer's image code against recording GL functions and offers its internals to tests
// through one table of function pointers. Bench comes first: it installs the recorders, resets the
// renderer's image state and takes the capability records. Image calls made after that leave
// entries in glCalls, which tests read by index and empty with ClearGLCalls. The pixel store
// recorder also keeps the unpack state, which the texture recorders need to copy pixels correctly.
// ReadTexel stands apart, since it needs a real context.
const glProbe_t *R_GLProbe(void);  // probe_gl.cpp

// ---- constants
#define PROBE_MAX_GL_CALLS 65536

// ---- state
static probeGLCall_t glCalls[PROBE_MAX_GL_CALLS];
// Entries below this count are valid, and only those may own a pixel copy.
static int numGLCalls;
// Starts at 1 because GL reserves texture name 0 for "no texture". Neither Bench nor ClearGLCalls
// resets it, so names keep rising through the process and tests should not expect fixed values.
static GLuint nextTexture = 1;
// These start at GL's defaults, row length 0 (use the image width) and alignment 4. They follow
// the PixelStore calls and are not reset when the log is cleared.
static int unpackRowLength, unpackAlignment = 4;

// Returns null once the log is full, so every recorder that fills in fields has to test the
// result. The call is then dropped from the log without an error.
static probeGLCall_t *NewCall(const char *name) {
  if (numGLCalls >= PROBE_MAX_GL_CALLS) return nullptr;
  probeGLCall_t *c = &glCalls[numGLCalls++];
  // ClearGLCalls frees the pixel copies but leaves the old pointers in the entries. Without this
  // wipe, a reused entry that gets no pixels would keep a dead pointer, and the next clear would
  // free it twice.
  memset(c, 0, sizeof(*c));
  Br_strncpyz(c->call, name, sizeof(c->call));
  return c;
}

// RGBA (or luminance-alpha: glyph pages) byte rows as GL reads them with
// the recorded unpack state.
static void CopyRGBA(probeGLCall_t *c, const void *data, int w, int h, GLenum format, GLenum type) {
  // For anything not handled here the entry keeps a null data pointer and zero dataBytes, while
  // the recorded size and format still show the call.
  if (!data || (format != GL_RGBA && format != GL_LUMINANCE_ALPHA) || type != GL_UNSIGNED_BYTE || w <= 0 || h <= 0)
    return;
  const int bytes = format == GL_RGBA ? 4 : 2;
  const int rowPixels = unpackRowLength > 0 ? unpackRowLength : w;
  int rowBytes = rowPixels * bytes;
  // Rounds the source row up to the unpack alignment. A luminance-alpha row of 3 pixels has 6
  // bytes; with alignment 4, (6 + 3) / 4 * 4 gives 8, so the next row starts 8 bytes on.
  rowBytes = (rowBytes + unpackAlignment - 1) / unpackAlignment * unpackAlignment;
  c->dataBytes = w * h * bytes;
  c->data = (unsigned char *)malloc(c->dataBytes);
  // The copy is packed tightly whatever the source stride. With a row length of 8 and a width of 4
  // in RGBA, the source advances 32 bytes per row and the copy 16, so tests can index it by width
  // alone.
  for (int y = 0; y < h; y++) memcpy(c->data + y * w * bytes, (const byte *)data + y * rowBytes, w * bytes);
}

// Hands out names without making a log entry, so tests see a new texture first through its bind or
// upload.
static void RecGenTextures(GLsizei n, GLuint *t) {
  for (int i = 0; i < n; i++) t[i] = nextTexture++;
}
// One entry per call, however many textures are deleted; the names are not kept.
static void RecDeleteTextures(GLsizei n, const GLuint *t) { NewCall("DeleteTextures"); }
static void RecBindTexture(GLenum target, GLuint t) {
  probeGLCall_t *c = NewCall("BindTexture");
  if (c) c->target = target, c->value = (float)t;
}
static void RecTexImage2D(GLenum target, GLint level, GLint ifmt, GLsizei w, GLsizei h, GLint border, GLenum fmt,
                          GLenum type, const void *data) {
  probeGLCall_t *c = NewCall("TexImage2D");
  if (!c) return;
  c->target = target, c->level = level, c->internalFormat = ifmt, c->width = w, c->height = h;
  c->format = fmt, c->type = type;
  CopyRGBA(c, data, w, h, fmt, type);
}
static void RecTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum fmt,
                             GLenum type, const void *data) {
  probeGLCall_t *c = NewCall("TexSubImage2D");
  if (!c) return;
  c->target = target, c->level = level, c->width = w, c->height = h, c->format = fmt, c->type = type;
  // x takes the low 16 bits and y the high ones: x 4 and y 2 give 4 + 2 * 65536 = 131076.
  c->pname = (unsigned)(x | y << 16);  // the offset, packed
  CopyRGBA(c, data, w, h, fmt, type);
}
static void RecTexImage3D(GLenum target, GLint level, GLint ifmt, GLsizei w, GLsizei h, GLsizei d, GLint border,
                          GLenum fmt, GLenum type, const void *data) {
  probeGLCall_t *c = NewCall("TexImage3D");
  // Only the dimensions and format are recorded here; the pixels of a 3D upload are not copied.
  if (c) c->target = target, c->level = level, c->internalFormat = ifmt, c->width = w, c->height = h, c->depth = d;
}
static void RecCompressed(GLenum target, GLint level, GLenum ifmt, GLsizei w, GLsizei h, GLint border, GLsizei size,
                          const void *data) {
  probeGLCall_t *c = NewCall("Compressed");
  if (!c) return;
  c->target = target, c->level = level, c->internalFormat = ifmt, c->width = w, c->height = h;
  c->dataBytes = size;
  // At least one byte is allocated, so that an upload of size 0 still has a data pointer that can
  // be freed.
  c->data = (unsigned char *)malloc(size > 0 ? size : 1);
  if (size > 0) memcpy(c->data, data, size);
}
static void RecTexParameteri(GLenum target, GLenum name, GLint v) {
  probeGLCall_t *c = NewCall("TexParameter");
  if (c) c->target = target, c->pname = name, c->value = (float)v;
}
static void RecTexParameterf(GLenum target, GLenum name, GLfloat v) {
  probeGLCall_t *c = NewCall("TexParameter");
  if (c) c->target = target, c->pname = name, c->value = v;
}
static void RecTexParameterfv(GLenum target, GLenum name, const GLfloat *v) {
  probeGLCall_t *c = NewCall("TexParameter");
  // Keeps only the fourth value, which for a border colour is its alpha. The caller's array must
  // therefore hold four floats, even for a parameter that takes one.
  if (c) c->target = target, c->pname = name, c->value = v[3];
}
static void RecGenerateMipmap(GLenum target) {
  probeGLCall_t *c = NewCall("GenerateMipmap");
  if (c) c->target = target;
}
static void RecPixelStorei(GLenum name, GLint v) {
  // The unpack state is updated before an entry is requested, so it stays right even when the log
  // is full.
  if (name == GL_UNPACK_ROW_LENGTH) unpackRowLength = v;
  if (name == GL_UNPACK_ALIGNMENT) unpackAlignment = v > 0 ? v : 1;
  probeGLCall_t *c = NewCall("PixelStore");
  if (c) c->pname = name, c->value = (float)v;
}

// The generic recorder everywhere, these where the tests read texture calls.
static void InstallRecorders(void) {
  // Must come first: the generic install fills the table, and the assignments below then replace
  // the texture entries. In the other order these recorders could be overwritten.
  R_GLProbe()->install(0);
  rgl.glGenTextures = RecGenTextures;
  rgl.glDeleteTextures = RecDeleteTextures;
  rgl.glBindTexture = RecBindTexture;
  rgl.glTexImage2D = RecTexImage2D;
  rgl.glTexSubImage2D = RecTexSubImage2D;
  rgl.glTexImage3D = RecTexImage3D;
  rgl.glCompressedTexImage2D = RecCompressed;
  rgl.glTexParameteri = RecTexParameteri;
  rgl.glTexParameterf = RecTexParameterf;
  rgl.glTexParameterfv = RecTexParameterfv;
  rgl.glGenerateMipmap = RecGenerateMipmap;
  rgl.glPixelStorei = RecPixelStorei;
}

// Makes pointers obtained from GLCall stale, including their pixel data. Tests that need a
// recorded call later have to copy it before clearing.
static void ClearGLCalls(void) {
  for (int i = 0; i < numGLCalls; i++) free(glCalls[i].data);
  numGLCalls = 0;
}
static int GLCalls(void) { return numGLCalls; }
// Returns a pointer into the log itself, or null when the index is out of range.
static const probeGLCall_t *GLCall(int i) { return i >= 0 && i < numGLCalls ? &glCalls[i] : nullptr; }

// ---- set-up

static void Bench(const glconfig_t *config, const glconfig2_t *config2) {
  ClearGLCalls();
  InstallRecorders();
  // a bench started again in the same process gives back the lists of the one before
  Com_DestroyGrowList(&tr.images);
  Com_DestroyGrowList(&tr.lightmaps);
  Com_DestroyGrowList(&tr.deluxemaps);
  // Has to follow the three destroy calls, because the wipe clears the list pointers they need to
  // release the memory.
  memset(&tr, 0, sizeof(tr));
  memset(&glState, 0, sizeof(glState));
  glConfig = *config;
  glConfig2 = *config2;
  R_InitFogTable();
  R_Register();
  // The old buckets may still point to images of an earlier bench. A lookup must not find those in
  // the new, empty image list.
  memset(r_imageHashTable, 0, sizeof(r_imageHashTable));
  Com_InitGrowList(&tr.images, 4096);
  Com_InitGrowList(&tr.lightmaps, 128);
  Com_InitGrowList(&tr.deluxemaps, 128);
  R_SetColorMappings();
}

// Unlike Bench, this swaps the capability records alone. Loaded images, cached GL state and the
// call log stay, so a test can change a capability between two loads.
static void ForceCaps(const glconfig_t *config, const glconfig2_t *config2) {
  glConfig = *config;
  glConfig2 = *config2;
}

// Releases the lists made by Bench before R_InitImages runs. Call it after Bench, so that the
// lists are initialised and the recorders are in place.
static void InitImagesProbe(void) {
  Com_DestroyGrowList(&tr.images);
  Com_DestroyGrowList(&tr.lightmaps);
  Com_DestroyGrowList(&tr.deluxemaps);
  R_InitImages();
}

// ---- views of records

static brboolean View(const image_t *image, probeImage_t *out) {
  if (!image) return brfalse;
  if (out) {
    out->name = image->name;
    out->type = image->type;
    out->texnum = image->texnum;
    out->width = image->width;
    out->height = image->height;
    out->uploadWidth = image->uploadWidth;
    out->uploadHeight = image->uploadHeight;
    out->internalFormat = image->internalFormat;
    out->bits = image->bits;
    out->filterType = image->filterType;
    out->wrapType = image->wrapType;
    out->index = Com_IndexForGrowListElement(&tr.images, image);
  }
  return brtrue;
}

// Filter and wrap arrive as plain ints and are cast unchecked, so they must be valid values of the
// renderer's enums.
static brboolean Find(const char *name, int bits, int filter, int wrap, const char *material, probeImage_t *out) {
  return View(R_FindImageFile(name, bits, (filterType_t)filter, (wrapType_t)wrap, material), out);
}
static brboolean FindCube(const char *name, int bits, int filter, int wrap, const char *material, probeImage_t *out) {
  return View(R_FindCubeImage(name, bits, (filterType_t)filter, (wrapType_t)wrap, material), out);
}

static brboolean ByName(const char *name, probeImage_t *out) {
  // Searches from the newest image to the oldest, so when several share a name the latest one is
  // returned. The comparison is exact, including case.
  for (int i = tr.images.currentElements - 1; i >= 0; i--) {
    const image_t *image = (const image_t *)Com_GrowListElement(&tr.images, i);
    if (!strcmp(image->name, name)) return View(image, out);
  }
  return brfalse;
}

static void LoadProgram(const char *program, int *bits, unsigned char **pic, int *width, int *height,
                        const char *material) {
  char text[MAX_IMAGE_NAME];
  // R_LoadImage takes a pointer to a text cursor, so it gets a local writable copy and the
  // caller's string stays as it was. A program longer than the buffer is cut to MAX_IMAGE_NAME - 1
  // characters.
  Br_strncpyz(text, program, sizeof(text));
  char *p = text;
  R_LoadImage(&p, pic, width, height, bits, material);
}

static void LoadFile(int loader, const char *name, unsigned char **pic, int *width, int *height,
                     unsigned char alphaByte) {
  static const imageLoader_t loaders[3] = {LoadTGA, LoadJPG, LoadPNG};
  *pic = nullptr;
  // Loader 0 is TGA, 1 JPG and 2 PNG. Any other number calls nothing and leaves the picture null;
  // width and height are then not written, so test the picture first.
  if (loader >= 0 && loader < 3) loaders[loader](name, pic, width, height, alphaByte);
}

// Hands the pixels back through the engine's ri.Free, not the C library's free, which this file
// uses for its own buffers.
static void FreePixels(void *pic) {
  if (pic) ri.Free(pic);
}

static brboolean LoadDDS(const char *name, int filter, probeImage_t *out) {
  return View(R_LoadDDSImage(name, 0, (filterType_t)filter, WT_REPEAT), out);
}

static void LoadRGBE(const char *name, float **pic, int *width, int *height) {
  LoadRGBEToFloats(name, pic, width, height, brfalse, brfalse, brfalse);
}

static void UploadSize(int width, int height, int bits, brboolean cube, int *outw, int *outh) {
  // A throwaway record is enough to ask for the size: it is zeroed and given just the dimensions,
  // bits and type. No image is registered and nothing is uploaded. The dimensions are stored in 16
  // bits, so they must not exceed 65535.
  image_t image;
  memset(&image, 0, sizeof(image));
  image.width = (uint16_t)width;
  image.height = (uint16_t)height;
  image.bits = (uint32_t)bits;
  image.type = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  R_UploadSize(&image, outw, outh);
}

static unsigned InternalFormat(const unsigned char *data, int width, int height, int bits) {
  // Receives the pixel format that R_UploadInternalFormat also returns; only the internal format
  // goes back to the caller.
  GLenum format;
  return R_UploadInternalFormat(data, width, height, bits, &format);
}

// Kind 0 and kind 1 pick the two colour filters, and any other value picks the normal map filter.
// The pixels are passed as a writable buffer, so a test should keep its own copy of the source.
static void Mip(int kind, unsigned char *data, int width, int height) {
  if (kind == 0)
    R_MipMap2((unsigned *)data, width, height);
  else if (kind == 1)
    R_MipMap(data, width, height);
  else
    R_MipNormalMap(data, width, height);
}

// Reads one texel back from the GL texture of a named image (a real
// context only): face 0..5 of a cube map, else the 2D level.
static brboolean ReadTexel(const char *name, int face, int level, int x, int y, unsigned char out[4]) {
  image_t *image = nullptr;
  // Takes the newest match as ByName does, but ignores case.
  for (int i = tr.images.currentElements - 1; i >= 0 && !image; i--) {
    image_t *im = (image_t *)Com_GrowListElement(&tr.images, i);
    if (!Br_stricmp(im->name, name)) image = im;
  }
  if (!image) return brfalse;
  // The six cube face enums are consecutive from positive X, so face 2 selects positive Y. For
  // other image types the face is ignored.
  GLenum target = image->type == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : image->type;
  glBindTexture(image->type, image->texnum);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
  // The bounds are those of the chosen mip level, not of the full image: a 64 wide image has 16
  // columns at level 2, so x may be at most 15 there.
  if (x < 0 || y < 0 || x >= w || y >= h) {
    glBindTexture(image->type, 0);
    return brfalse;
  }
  byte *pixels = (byte *)malloc((size_t)w * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // glGetTexImage has no way to ask for one texel, so the whole level is read into a buffer sized
  // from the queried dimensions.
  glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Rows follow each other without gaps at 4 bytes a texel. In a level 8 wide, x 3 and y 2 lie at
  // (2 * 8 + 3) * 4 = byte 76.
  memcpy(out, pixels + ((size_t)y * w + x) * 4, 4);
  free(pixels);
  glBindTexture(image->type, 0);
  // The binds above went around the renderer's cache. Recording 0 for the current unit matches
  // what GL now has bound, so a later GL_Bind of the former texture is not mistaken for a repeat.
  glState.currenttextures[glState.currenttmu] = 0;
  return brtrue;
}

static void ShutdownImagesProbe(void) { R_ShutdownImages(); }

static int CreateVBO(const char *name, int size) {
  static byte data[256];
  // The size is capped at the 256 bytes of zeroed source data, so asking for 1000 creates a buffer
  // of 256. The size returned is the one stored in the new record, which lets a test compare the
  // two. CreateIBO works the same way.
  return (int)R_CreateVBO(name, data, size < (int)sizeof(data) ? size : (int)sizeof(data), VBO_USAGE_STATIC)->vertexesSize;
}
static int CreateIBO(const char *name, int size) {
  static byte data[256];
  return (int)R_CreateIBO(name, data, size < (int)sizeof(data) ? size : (int)sizeof(data), VBO_USAGE_STATIC)->indexesSize;
}

// Fills one static table and returns it, so each caller shares the same pointer. Fetching the
// table installs nothing: Bench does that.
const imageProbe_t *R_ImageProbe(void) {
  static imageProbe_t p;
  p.bench = Bench;
  p.forceCaps = ForceCaps;
  p.initImages = InitImagesProbe;
  p.shutdownImages = ShutdownImagesProbe;
  p.glCalls = GLCalls;
  p.glCall = GLCall;
  p.clearGLCalls = ClearGLCalls;
  p.find = Find;
  p.findCube = FindCube;
  p.byName = ByName;
  p.hash = GenerateImageHashValue;
  p.textureId = RE_GetTextureId;
  p.usedTexels = R_SumOfUsedImages;
  p.textureMode = GL_TextureMode;
  p.filterMin = &gl_filter_min;
  p.filterMax = &gl_filter_max;
  p.loadProgram = LoadProgram;
  p.loadFile = LoadFile;
  p.freePixels = FreePixels;
  p.loadDDS = LoadDDS;
  p.decodeS3TC = R_DecodeS3TCBlock;
  p.loadRGBE = LoadRGBE;
  p.loadRGBEHalfs = LoadRGBEToHalfs;
  p.resample = ResampleTexture;
  p.uploadSize = UploadSize;
  p.internalFormat = InternalFormat;
  p.mip = Mip;
  p.lightScale = R_LightScaleTexture;
  p.colorMappings = R_SetColorMappings;
  // The tables and the light values below are exposed as pointers to the live data, so after
  // colorMappings runs again a test reads the new numbers without fetching the probe again.
  p.gammaTable = s_gammatable;
  p.intensityTable = s_intensitytable;
  p.identityLight = &tr.identityLight;
  p.overbrightBits = &tr.overbrightBits;
  p.mapOverBrightBits = &tr.mapOverBrightBits;
  p.colorShift = R_ColorShiftLightingBytes;
  p.fogFactor = R_FogFactor;
  p.flip = R_Flip;
  p.flop = R_Flop;
  p.rotate = R_Rotate;
  p.subImageCpy = R_SubImageCpy;
  p.savePNG = SavePNG;
  p.saveJPGToBuffer = SaveJPGToBuffer;
  p.readTexel = ReadTexel;
  p.createVBO = CreateVBO;
  p.createIBO = CreateIBO;
  return &p;
}
