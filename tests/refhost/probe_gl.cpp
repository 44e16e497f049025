// probe_gl.cpp: the recording GL of the probe build (see probe_gl.h). The
// recorders are generated from the renderer's own entry table, so an entry
// added there records at once; the entries that answer something have
// hand-written recorders below.
#define BR_GL_NO_REDIRECT
#include "rendererGL/tr_local.h"

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "fake_engine.h"

// ---- constants
#define PROBE_GL_MAX_RECORDS (1 << 20)

// ---- state
enum {
// Expands the entry table into one constant per entry, local and fallback kinds alike. E_NUM comes
// last and so equals the number of entries, which sizes the name and count arrays.
#define E_L(n) E_##n,
#define E_G(n, fallback) E_##n,
  BR_GL_ENTRIES(E_L, E_G)
#undef E_L
#undef E_G
      E_NUM
};
// Expands the same table in the same order, so entryNames[E_x] is the name of entry x with its gl
// prefix. The two expansions must stay in step, or records would carry the wrong names.
static const char *const entryNames[E_NUM] = {
#define N_L(n) "gl" #n,
#define N_G(n, fallback) "gl" #n,
    BR_GL_ENTRIES(N_L, N_G)
#undef N_L
#undef N_G
};

// The recorder's whole state. Clear empties the records and counts, Answers resets what the
// entries reply, and ResetTrackedState handles the gl part. Install runs all three but leaves the
// two hooks as they are.
static struct {
  std::vector<probeGLRecord_t> records;
  int counts[E_NUM];
  bool recording = true;
  // One counter serves textures, buffers, programs, shaders and queries, so a generated name
  // belongs to a single object across all kinds.
  unsigned nextName;
  std::map<unsigned, std::vector<int>> integers;
  std::map<unsigned, std::string> strings;
  std::vector<unsigned> errors;
  unsigned framebufferStatus;
  std::map<unsigned, unsigned> queryResults;
  std::map<unsigned, int> queryPending;  // availability reads still answering 0
  std::map<unsigned, bool> isQuery;
  std::map<unsigned, std::vector<unsigned char>> buffers;
  std::map<unsigned, unsigned> bufferUsages;
  unsigned boundArray, boundElements;
  std::map<std::string, int> uniformLocations;
  std::string described;
  void (*drawHook)(void);
  void (*markerHook)(const char *marker);
  std::vector<float> floatPixels;
  int floatPixelsW, floatPixelsH;
  // the state a GL would hold after the calls seen (a context's start
  // values at install), answered by glIsEnabled, glGetBooleanv and
  // glGetIntegerv once tracked answers are asked for
  struct {
    // Switches the answers only; the tracking itself runs at all times.
    bool answer;
    std::map<unsigned, bool> enabled;
    int depthMask, depthFunc, blendSrc, blendDst, cullFace, frontFace, polygonMode;
    int colorMask[4], scissor[4], viewport[4];
    int program, drawFramebuffer, activeTexture;
  } gl;
} rec;

// ---- recording

static probeGLRecord_t *NewRecord(int entry) {
  // Counted before the checks below, so Count and Total stay right while recording is off or once
  // the record limit of 1048576 is reached.
  rec.counts[entry]++;
  if (!rec.recording || rec.records.size() >= PROBE_GL_MAX_RECORDS) return nullptr;
  rec.records.emplace_back();
  // Points into the vector and holds only until the next record is added, since growth can move
  // the elements.
  probeGLRecord_t *r = &rec.records.back();
  // Zeroing sets numArgs to 0 and ends the text, which PushArg and the marker recorder rely on.
  memset(r, 0, sizeof(*r));
  r->name = entryNames[entry];
  return r;
}

// Accepts a null record, so that recorders need not ask whether NewRecord made one. Arguments past
// PROBE_GL_MAX_ARGS are dropped.
template <typename T> static void PushArg(probeGLRecord_t *r, T v) {
  if (!r || r->numArgs >= PROBE_GL_MAX_ARGS) return;
  if constexpr (std::is_pointer_v<T>) {
    // Only the address is kept, as a number; the data behind it may be gone when a test reads the
    // record. For GLchar strings the first non-null one is copied into text as well.
    r->args[r->numArgs++] = (double)(uintptr_t)v;
    // string arguments: names of uniforms and attributes
    if constexpr (std::is_same_v<T, const GLchar *>)
      if (v && !r->text[0]) Br_strncpyz(r->text, v, sizeof(r->text));
  } else {
    r->args[r->numArgs++] = (double)v;
  }
}

// Left undefined on purpose: only the function pointer form below has a body, so an entry of any
// other type stops the build.
template <int I, typename F> struct Recorder;
// Takes the signature apart to make a function of exactly the entry's type. The entry index is
// part of the template, so two entries with equal signatures still get recorders of their own.
template <int I, typename R, typename... A> struct Recorder<I, R(GLAPIENTRY *)(A...)> {
  static R GLAPIENTRY Call(A... a) {
    probeGLRecord_t *r = NewRecord(I);
    (PushArg(r, a), ...);
    // Answers zero, null or false, depending on the return type.
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

// ---- entries that answer

static GLenum GLAPIENTRY F_GetError(void) {
  // Errors queued by PushError come out one per call, oldest first, and then GL_NO_ERROR. Code
  // that loops until no error is left therefore ends.
  NewRecord(E_GetError);
  if (rec.errors.empty()) return GL_NO_ERROR;
  const GLenum e = rec.errors.front();
  rec.errors.erase(rec.errors.begin());
  return e;
}

// The tracked value of pname into out (false for a name not tracked).
static bool TrackedIntegers(GLenum pname, GLint *out) {
  // Returns true so that each case can copy and report success in one statement.
  auto copy = [&](const int *v, int n) {
    for (int i = 0; i < n; i++) out[i] = v[i];
    return true;
  };
  switch (pname) {
    case GL_DEPTH_WRITEMASK: return copy(&rec.gl.depthMask, 1);
    case GL_DEPTH_FUNC: return copy(&rec.gl.depthFunc, 1);
    case GL_BLEND_SRC: return copy(&rec.gl.blendSrc, 1);
    case GL_BLEND_DST: return copy(&rec.gl.blendDst, 1);
    case GL_CULL_FACE_MODE: return copy(&rec.gl.cullFace, 1);
    case GL_FRONT_FACE: return copy(&rec.gl.frontFace, 1);
    // Writes two values, front and back, so out needs room for both. They are equal because a
    // single mode is tracked.
    case GL_POLYGON_MODE: {
      const int both[2] = {rec.gl.polygonMode, rec.gl.polygonMode};
      return copy(both, 2);
    }
    case GL_COLOR_WRITEMASK: return copy(rec.gl.colorMask, 4);
    case GL_SCISSOR_BOX: return copy(rec.gl.scissor, 4);
    case GL_VIEWPORT: return copy(rec.gl.viewport, 4);
    case GL_CURRENT_PROGRAM: return copy(&rec.gl.program, 1);
    case GL_FRAMEBUFFER_BINDING: return copy(&rec.gl.drawFramebuffer, 1);
    case GL_ACTIVE_TEXTURE: return copy(&rec.gl.activeTexture, 1);
    default: return false;
  }
}

// Values given through SetIntegers win, then the tracked state if its answers are on, then a
// single 0.
static void GLAPIENTRY F_GetIntegerv(GLenum pname, GLint *out) {
  probeGLRecord_t *r = NewRecord(E_GetIntegerv);
  PushArg(r, pname);
  auto it = rec.integers.find(pname);
  if (!out) return;
  if (it == rec.integers.end()) {
    if (!rec.gl.answer || !TrackedIntegers(pname, out)) *out = 0;
    return;
  }
  // Writes as many values as the test supplied, so the caller's array must have room for all of
  // them; an empty list leaves it untouched.
  for (size_t i = 0; i < it->second.size(); i++) out[i] = it->second[i];
}

// Answers from the tracked state alone; values given through SetIntegers do not count here.
static void GLAPIENTRY F_GetBooleanv(GLenum pname, GLboolean *out) {
  probeGLRecord_t *r = NewRecord(E_GetBooleanv);
  PushArg(r, pname);
  if (!out) return;
  // Four slots, the largest number TrackedIntegers writes.
  GLint values[4] = {0, 0, 0, 0};
  if (!rec.gl.answer || !TrackedIntegers(pname, values)) values[0] = 0;
  // Three names return four values. A colour mask of 1, 1, 0, 1 comes back as true, true, false,
  // true; other names give one value.
  const int n = pname == GL_COLOR_WRITEMASK || pname == GL_SCISSOR_BOX || pname == GL_VIEWPORT ? 4 : 1;
  for (int i = 0; i < n; i++) out[i] = values[i] ? GL_TRUE : GL_FALSE;
}

static GLboolean GLAPIENTRY F_IsEnabled(GLenum cap) {
  probeGLRecord_t *r = NewRecord(E_IsEnabled);
  PushArg(r, cap);
  if (!rec.gl.answer) return GL_FALSE;
  // Looked up with find, so that asking about a capability adds no entry for it.
  auto it = rec.gl.enabled.find(cap);
  // GL starts with dithering and multisampling on, everything else off
  if (it == rec.gl.enabled.end()) return cap == GL_DITHER || cap == GL_MULTISAMPLE ? GL_TRUE : GL_FALSE;
  return it->second ? GL_TRUE : GL_FALSE;
}

// ---- entries whose effect the tracked state follows (recorded as any other)

static void GLAPIENTRY F_Enable(GLenum cap) {
  PushArg(NewRecord(E_Enable), cap);
  // Followed even while recording or tracked answers are off, so that switching the answers on
  // later gives the state of that moment.
  rec.gl.enabled[cap] = true;
}
static void GLAPIENTRY F_Disable(GLenum cap) {
  PushArg(NewRecord(E_Disable), cap);
  rec.gl.enabled[cap] = false;
}
static void GLAPIENTRY F_DepthMask(GLboolean flag) {
  PushArg(NewRecord(E_DepthMask), flag);
  // Any nonzero flag becomes 1, as GL would report it.
  rec.gl.depthMask = flag ? 1 : 0;
}
static void GLAPIENTRY F_DepthFunc(GLenum func) {
  PushArg(NewRecord(E_DepthFunc), func);
  rec.gl.depthFunc = (int)func;
}
static void GLAPIENTRY F_BlendFunc(GLenum sfactor, GLenum dfactor) {
  probeGLRecord_t *r = NewRecord(E_BlendFunc);
  PushArg(r, sfactor), PushArg(r, dfactor);
  rec.gl.blendSrc = (int)sfactor;
  rec.gl.blendDst = (int)dfactor;
}
static void GLAPIENTRY F_CullFace(GLenum mode) {
  PushArg(NewRecord(E_CullFace), mode);
  rec.gl.cullFace = (int)mode;
}
static void GLAPIENTRY F_FrontFace(GLenum mode) {
  PushArg(NewRecord(E_FrontFace), mode);
  rec.gl.frontFace = (int)mode;
}
static void GLAPIENTRY F_PolygonMode(GLenum face, GLenum mode) {
  probeGLRecord_t *r = NewRecord(E_PolygonMode);
  PushArg(r, face), PushArg(r, mode);
  // The face is recorded but does not split the state: the last call sets the mode for both sides.
  rec.gl.polygonMode = (int)mode;
}
static void GLAPIENTRY F_ColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {
  probeGLRecord_t *r = NewRecord(E_ColorMask);
  PushArg(r, red), PushArg(r, green), PushArg(r, blue), PushArg(r, alpha);
  const GLboolean mask[4] = {red, green, blue, alpha};
  for (int i = 0; i < 4; i++) rec.gl.colorMask[i] = mask[i] ? 1 : 0;
}
static void GLAPIENTRY F_Scissor(GLint x, GLint y, GLsizei w, GLsizei h) {
  probeGLRecord_t *r = NewRecord(E_Scissor);
  PushArg(r, x), PushArg(r, y), PushArg(r, w), PushArg(r, h);
  const int box[4] = {x, y, w, h};
  memcpy(rec.gl.scissor, box, sizeof(box));
}
static void GLAPIENTRY F_Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  probeGLRecord_t *r = NewRecord(E_Viewport);
  PushArg(r, x), PushArg(r, y), PushArg(r, w), PushArg(r, h);
  const int box[4] = {x, y, w, h};
  memcpy(rec.gl.viewport, box, sizeof(box));
}
static void GLAPIENTRY F_UseProgram(GLuint program) {
  PushArg(NewRecord(E_UseProgram), program);
  rec.gl.program = (int)program;
}
static void GLAPIENTRY F_BindFramebuffer(GLenum target, GLuint framebuffer) {
  probeGLRecord_t *r = NewRecord(E_BindFramebuffer);
  PushArg(r, target), PushArg(r, framebuffer);
  // GL_FRAMEBUFFER binds for drawing and reading at once, so only a bind for reading alone leaves
  // the draw binding as it was.
  if (target != GL_READ_FRAMEBUFFER) rec.gl.drawFramebuffer = (int)framebuffer;
}
static void GLAPIENTRY F_ActiveTexture(GLenum texture) {
  PushArg(NewRecord(E_ActiveTexture), texture);
  rec.gl.activeTexture = (int)texture;
}

// A context's start values.
static void ResetTrackedState(void) {
  const bool answer = rec.gl.answer;
  rec.gl.enabled.clear();
  rec.gl.depthMask = 1;
  rec.gl.depthFunc = GL_LESS;
  rec.gl.blendSrc = GL_ONE;
  rec.gl.blendDst = GL_ZERO;
  rec.gl.cullFace = GL_BACK;
  rec.gl.frontFace = GL_CCW;
  rec.gl.polygonMode = GL_FILL;
  for (int i = 0; i < 4; i++) rec.gl.colorMask[i] = 1;
  // GL would start with the window's size in both boxes; with no window here they start empty
  // until the first glScissor and glViewport.
  memset(rec.gl.scissor, 0, sizeof(rec.gl.scissor));
  memset(rec.gl.viewport, 0, sizeof(rec.gl.viewport));
  rec.gl.program = rec.gl.drawFramebuffer = 0;
  rec.gl.activeTexture = GL_TEXTURE0;
  rec.gl.answer = answer;
}

// Shares the values of SetIntegers, converted to float. The tracked state is not asked, so a name
// without values reads 0.
static void GLAPIENTRY F_GetFloatv(GLenum pname, GLfloat *out) {
  probeGLRecord_t *r = NewRecord(E_GetFloatv);
  PushArg(r, pname);
  auto it = rec.integers.find(pname);
  if (!out) return;
  if (it == rec.integers.end()) {
    *out = 0;
    return;
  }
  for (size_t i = 0; i < it->second.size(); i++) out[i] = (GLfloat)it->second[i];
}

// A name without a text gives an empty string and not null, so callers can search it directly. The
// pointer holds until SetString changes that name or Answers clears the texts.
static const GLubyte *GLAPIENTRY F_GetString(GLenum name) {
  probeGLRecord_t *r = NewRecord(E_GetString);
  PushArg(r, name);
  auto it = rec.strings.find(name);
  return (const GLubyte *)(it == rec.strings.end() ? "" : it->second.c_str());
}

// Hands out consecutive names: with nextName at 7 and n at 3 the caller gets 7, 8 and 9, and 10 is
// next. A null out or a count of zero or less uses up none.
static void Names(GLsizei n, GLuint *out) {
  for (GLsizei i = 0; out && i < n; i++) out[i] = rec.nextName++;
}
// Names are made before the arguments are pushed, because the record stores the first one after
// the count. It stores 0 when none was made.
#define F_GEN(entry)                                  \
  static void GLAPIENTRY F_##entry(GLsizei n, GLuint *out) { \
    probeGLRecord_t *r = NewRecord(E_##entry);        \
    Names(n, out);                                    \
    PushArg(r, n);                                    \
    PushArg(r, out && n > 0 ? out[0] : 0u);           \
  }
F_GEN(GenTextures)
F_GEN(GenBuffers)
F_GEN(GenFramebuffers)
F_GEN(GenRenderbuffers)
F_GEN(GenVertexArrays)
#undef F_GEN

// Query names are remembered, so that glIsQuery knows them.
static void GLAPIENTRY F_GenQueries(GLsizei n, GLuint *out) {
  probeGLRecord_t *r = NewRecord(E_GenQueries);
  Names(n, out);
  PushArg(r, n);
  PushArg(r, out && n > 0 ? out[0] : 0u);
  // Beyond what F_GEN does, each name is marked here as a query.
  for (GLsizei i = 0; out && i < n; i++) rec.isQuery[out[i]] = true;
}
static GLboolean GLAPIENTRY F_IsQuery(GLuint q) {
  PushArg(NewRecord(E_IsQuery), q);
  // A name neither generated by glGenQueries nor set by SetIsQuery is no query.
  auto it = rec.isQuery.find(q);
  return it != rec.isQuery.end() && it->second ? GL_TRUE : GL_FALSE;
}

static GLuint GLAPIENTRY F_CreateProgram(void) {
  NewRecord(E_CreateProgram);
  return rec.nextName++;
}
static GLuint GLAPIENTRY F_CreateShader(GLenum type) {
  PushArg(NewRecord(E_CreateShader), type);
  return rec.nextName++;
}

// Compiles, links and validates: every status is success, logs are empty.
static void Status(probeGLRecord_t *r, GLuint object, GLenum pname, GLint *out) {
  // Shared by shaders and programs. Names other than the three statuses, such as the log length,
  // read 0.
  PushArg(r, object);
  PushArg(r, pname);
  if (!out) return;
  *out = pname == GL_COMPILE_STATUS || pname == GL_LINK_STATUS || pname == GL_VALIDATE_STATUS ? 1 : 0;
}
static void GLAPIENTRY F_GetShaderiv(GLuint s, GLenum pname, GLint *out) { Status(NewRecord(E_GetShaderiv), s, pname, out); }
static void GLAPIENTRY F_GetProgramiv(GLuint p, GLenum pname, GLint *out) {
  Status(NewRecord(E_GetProgramiv), p, pname, out);
}
// Both outputs are optional, and the terminator is written only when the buffer has room for it.
static void EmptyLog(GLsizei size, GLsizei *length, GLchar *log) {
  if (length) *length = 0;
  if (log && size > 0) log[0] = 0;
}
static void GLAPIENTRY F_GetShaderInfoLog(GLuint, GLsizei size, GLsizei *length, GLchar *log) {
  NewRecord(E_GetShaderInfoLog);
  EmptyLog(size, length, log);
}
static void GLAPIENTRY F_GetProgramInfoLog(GLuint, GLsizei size, GLsizei *length, GLchar *log) {
  NewRecord(E_GetProgramInfoLog);
  EmptyLog(size, length, log);
}

// One location per uniform name, the same in every program.
static GLint GLAPIENTRY F_GetUniformLocation(GLuint program, const GLchar *name) {
  // New names get 0, 1, 2 and so on in the order they are first asked for. Because the program
  // plays no part, a test can find a location without knowing which program uses it.
  probeGLRecord_t *r = NewRecord(E_GetUniformLocation);
  PushArg(r, program);
  PushArg(r, name);
  // -1 is GL's answer for a uniform that does not exist.
  if (!name) return -1;
  auto it = rec.uniformLocations.find(name);
  if (it != rec.uniformLocations.end()) return it->second;
  // Taken before the insertion below, which would make the size one larger.
  const int location = (int)rec.uniformLocations.size();
  rec.uniformLocations[name] = location;
  return location;
}

static GLenum GLAPIENTRY F_CheckFramebufferStatus(GLenum target) {
  PushArg(NewRecord(E_CheckFramebufferStatus), target);
  // Complete unless a test has set another status; the target makes no difference.
  return rec.framebufferStatus;
}

// Availability and result are separate. After SetQueryPending(q, 2) two availability reads answer
// 0 and the third answers 1, while the result can be read at any time and is 0 unless set.
static void QueryObject(probeGLRecord_t *r, GLuint query, GLenum pname, GLuint *out) {
  PushArg(r, query);
  PushArg(r, pname);
  if (!out) return;
  if (pname == GL_QUERY_RESULT_AVAILABLE) {
    auto pending = rec.queryPending.find(query);
    const bool waiting = pending != rec.queryPending.end() && pending->second > 0;
    if (waiting) pending->second--;
    *out = waiting ? 0 : 1;
    return;
  }
  auto it = rec.queryResults.find(query);
  *out = it == rec.queryResults.end() ? 0 : it->second;
}
static void GLAPIENTRY F_GetQueryObjectiv(GLuint q, GLenum pname, GLint *out) {
  // Signed and unsigned integers have the same size, so one helper can fill either.
  QueryObject(NewRecord(E_GetQueryObjectiv), q, pname, (GLuint *)out);
}
static void GLAPIENTRY F_GetQueryObjectuiv(GLuint q, GLenum pname, GLuint *out) {
  QueryObject(NewRecord(E_GetQueryObjectuiv), q, pname, out);
}

static void GLAPIENTRY F_BindBuffer(GLenum target, GLuint buffer) {
  probeGLRecord_t *r = NewRecord(E_BindBuffer);
  PushArg(r, target);
  PushArg(r, buffer);
  // Only these two targets are followed; binds to others are just recorded.
  if (target == GL_ARRAY_BUFFER) rec.boundArray = buffer;
  if (target == GL_ELEMENT_ARRAY_BUFFER) rec.boundElements = buffer;
}
// 0 stands for nothing bound, and also for a target that is not followed.
static unsigned BoundBuffer(GLenum target) {
  return target == GL_ARRAY_BUFFER ? rec.boundArray : target == GL_ELEMENT_ARRAY_BUFFER ? rec.boundElements : 0;
}
static void GLAPIENTRY F_BufferData(GLenum target, GLsizeiptr size, const void *data, GLenum usage) {
  probeGLRecord_t *r = NewRecord(E_BufferData);
  PushArg(r, target);
  PushArg(r, size);
  PushArg(r, data);
  PushArg(r, usage);
  const unsigned b = BoundBuffer(target);
  // The call is already recorded at this point; without a bound buffer there is just nowhere to
  // keep the bytes.
  if (!b || size < 0) return;
  std::vector<unsigned char> &bytes = rec.buffers[b];
  // Replaces the old storage, so the size can shrink as well as grow. A null data pointer leaves
  // zero bytes, which gives tests a fixed content where GL leaves it undefined.
  bytes.assign((size_t)size, 0);
  if (data && size) memcpy(bytes.data(), data, (size_t)size);
  rec.bufferUsages[b] = usage;
}
static void GLAPIENTRY F_BufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void *data) {
  probeGLRecord_t *r = NewRecord(E_BufferSubData);
  PushArg(r, target);
  PushArg(r, offset);
  PushArg(r, size);
  PushArg(r, data);
  const unsigned b = BoundBuffer(target);
  auto it = rec.buffers.find(b);
  // A write that does not fit is dropped whole: offset 12 with size 8 would end at 20 in a buffer
  // of 16. The signs are tested before the cast, which would turn a negative sum into a huge one.
  if (it == rec.buffers.end() || !data || offset < 0 || size < 0 || (size_t)(offset + size) > it->second.size()) return;
  memcpy(it->second.data() + offset, data, (size_t)size);
}
static void GLAPIENTRY F_DeleteBuffers(GLsizei n, const GLuint *names) {
  probeGLRecord_t *r = NewRecord(E_DeleteBuffers);
  PushArg(r, n);
  // The record names only the first buffer; the loop below forgets the bytes and usage of each
  // one.
  PushArg(r, names && n > 0 ? names[0] : 0u);
  for (GLsizei i = 0; names && i < n; i++) rec.buffers.erase(names[i]), rec.bufferUsages.erase(names[i]);
}

static void GLAPIENTRY F_StringMarkerGREMEDY(GLsizei length, const void *text) {
  probeGLRecord_t *r = NewRecord(E_StringMarkerGREMEDY);
  PushArg(r, length);
  // Copies by length, since the text need not end in a zero there. A longer text is cut one byte
  // short of the field, and the zeroed record supplies the end.
  if (r && text && length > 0)
    memcpy(r->text, text, (size_t)length < sizeof(r->text) - 1 ? (size_t)length : sizeof(r->text) - 1);
  // Called after the record is complete, because a hook that makes GL calls adds records and can
  // move this one. It receives the caller's own pointer, not the shortened copy.
  if (rec.markerHook) rec.markerHook(text ? (const char *)text : "");
}

static void GLAPIENTRY F_DrawElements(GLenum mode, GLsizei count, GLenum type, const void *indices) {
  probeGLRecord_t *r = NewRecord(E_DrawElements);
  PushArg(r, mode), PushArg(r, count), PushArg(r, type), PushArg(r, indices);
  // The arguments are stored by now, so the hook can read this draw as the newest record and may
  // make GL calls itself.
  if (rec.drawHook) rec.drawHook();
}

// Read-backs get zero bytes of the size GL would write.
static void GLAPIENTRY F_ReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void *out) {
  probeGLRecord_t *r = NewRecord(E_ReadPixels);
  PushArg(r, x), PushArg(r, y), PushArg(r, w), PushArg(r, h), PushArg(r, format), PushArg(r, type);
  if (!out || w <= 0 || h <= 0) return;
  // Formats other than these four count as one component, which suits depth and stencil reads.
  const int components = format == GL_RGBA || format == GL_BGRA ? 4 : format == GL_RGB || format == GL_BGR ? 3 : 1;
  const int size = type == GL_FLOAT || type == GL_UNSIGNED_INT ? 4 : 1;
  // GL's default alignment, used unless SetIntegers has supplied a positive one.
  int pack = 4;
  auto it = rec.integers.find(GL_PACK_ALIGNMENT);
  if (it != rec.integers.end() && !it->second.empty() && it->second[0] > 0) pack = it->second[0];
  // Rounds each row up to the alignment: 3 pixels of RGB bytes take 9, which becomes 12, so two
  // rows clear 24 bytes. Clearing more than GL writes would run past the caller's buffer.
  const size_t row = ((size_t)w * components * size + pack - 1) / pack * pack;
  memset(out, 0, row * (size_t)h);
  // Pixels set by a test are used only for an RGBA float read of exactly their size; other reads
  // keep the zeros.
  if (format == GL_RGBA && type == GL_FLOAT && w == rec.floatPixelsW && h == rec.floatPixelsH &&
      rec.floatPixels.size() == (size_t)w * h * 4)
    memcpy(out, rec.floatPixels.data(), rec.floatPixels.size() * sizeof(float));
}

// ---- the table

static void Answers(void) {
  // Names start at 1 because 0 means no object in GL.
  rec.nextName = 1;
  rec.integers.clear();
  rec.strings.clear();
  rec.errors.clear();
  rec.framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
  rec.queryResults.clear();
  rec.queryPending.clear();
  rec.isQuery.clear();
  rec.buffers.clear();
  rec.bufferUsages.clear();
  rec.boundArray = rec.boundElements = 0;
  rec.uniformLocations.clear();
  rec.floatPixels.clear();
  rec.floatPixelsW = rec.floatPixelsH = 0;
}

// Names, buffers and answers stay, so a test can set things up, clear, and then look only at the
// calls that follow.
static void Clear(void) {
  rec.records.clear();
  memset(rec.counts, 0, sizeof(rec.counts));
}

// Takes over the whole entry table and starts from a fresh state. Values for SetIntegers,
// SetString and the like must be given afterwards, as they are reset here.
static void Install(int markers) {
// First every entry gets its generated recorder, then the assignments below replace those that
// need an answer or are tracked. The other order would overwrite the hand-written ones.
#define R_L(n) rgl.gl##n = &Recorder<E_##n, rglType_##n>::Call;
#define R_G(n, fallback) rgl.gl##n = &Recorder<E_##n, rglType_##n>::Call;
  BR_GL_ENTRIES(R_L, R_G)
#undef R_L
#undef R_G
  rgl.glGetError = F_GetError;
  rgl.glGetIntegerv = F_GetIntegerv;
  rgl.glGetFloatv = F_GetFloatv;
  rgl.glGetString = F_GetString;
  rgl.glGenTextures = F_GenTextures;
  rgl.glGenBuffers = F_GenBuffers;
  rgl.glGenFramebuffers = F_GenFramebuffers;
  rgl.glGenRenderbuffers = F_GenRenderbuffers;
  rgl.glGenQueries = F_GenQueries;
  rgl.glIsQuery = F_IsQuery;
  rgl.glGenVertexArrays = F_GenVertexArrays;
  rgl.glCreateProgram = F_CreateProgram;
  rgl.glCreateShader = F_CreateShader;
  rgl.glGetShaderiv = F_GetShaderiv;
  rgl.glGetProgramiv = F_GetProgramiv;
  rgl.glGetShaderInfoLog = F_GetShaderInfoLog;
  rgl.glGetProgramInfoLog = F_GetProgramInfoLog;
  rgl.glGetUniformLocation = F_GetUniformLocation;
  rgl.glCheckFramebufferStatus = F_CheckFramebufferStatus;
  rgl.glGetQueryObjectiv = F_GetQueryObjectiv;
  rgl.glGetQueryObjectuiv = F_GetQueryObjectuiv;
  rgl.glBindBuffer = F_BindBuffer;
  rgl.glBufferData = F_BufferData;
  rgl.glBufferSubData = F_BufferSubData;
  rgl.glDeleteBuffers = F_DeleteBuffers;
  rgl.glStringMarkerGREMEDY = F_StringMarkerGREMEDY;
  rgl.glReadPixels = F_ReadPixels;
  rgl.glDrawElements = F_DrawElements;
  rgl.glGetBooleanv = F_GetBooleanv;
  rgl.glIsEnabled = F_IsEnabled;
  rgl.glEnable = F_Enable;
  rgl.glDisable = F_Disable;
  rgl.glDepthMask = F_DepthMask;
  rgl.glDepthFunc = F_DepthFunc;
  rgl.glBlendFunc = F_BlendFunc;
  rgl.glCullFace = F_CullFace;
  rgl.glFrontFace = F_FrontFace;
  rgl.glPolygonMode = F_PolygonMode;
  rgl.glColorMask = F_ColorMask;
  rgl.glScissor = F_Scissor;
  rgl.glViewport = F_Viewport;
  rgl.glUseProgram = F_UseProgram;
  rgl.glBindFramebuffer = F_BindFramebuffer;
  rgl.glActiveTexture = F_ActiveTexture;
  // Marker calls depend on this extension flag, so the test chooses whether the renderer sees the
  // extension.
  __GLEW_GREMEDY_string_marker = markers ? GL_TRUE : GL_FALSE;
  // Tracked answers must be asked for again after each install.
  rec.gl.answer = false;
  ResetTrackedState();
  Answers();
  Clear();
  rec.recording = true;
}

// Fills the table from the renderer's own loader again, in place of the recorders.
static void Restore(void) { R_LoadGLTable(); }
static void SetRecording(int on) { rec.recording = on != 0; }
static int NumRecords(void) { return (int)rec.records.size(); }
// Null outside the range. The pointer holds until the next recorded call or Clear.
static const probeGLRecord_t *Record(int i) {
  return i >= 0 && i < (int)rec.records.size() ? &rec.records[i] : nullptr;
}

// Builds a line such as glBindBuffer(34962, 3), with a copied string in quotes at the end. Numbers
// keep nine digits, so large addresses are rounded. The text lives in rec and is replaced by the
// next call.
static const char *Describe(int i) {
  const probeGLRecord_t *r = Record(i);
  rec.described.clear();
  if (!r) return "";
  rec.described = r->name;
  rec.described += "(";
  for (int a = 0; a < r->numArgs; a++) {
    char number[32];
    Com_sprintf(number, sizeof(number), "%s%.9g", a ? ", " : "", r->args[a]);
    rec.described += number;
  }
  if (r->text[0]) {
    rec.described += r->numArgs ? ", \"" : "\"";
    rec.described += r->text;
    rec.described += "\"";
  }
  rec.described += ")";
  return rec.described.c_str();
}

// Wants the full name with its gl prefix. An unknown name gives 0, the same as an entry that was
// not called.
static int Count(const char *entry) {
  for (int i = 0; i < E_NUM; i++)
    if (!strcmp(entryNames[i], entry)) return rec.counts[i];
  return 0;
}
static int Total(void) {
  int n = 0;
  for (int c : rec.counts) n += c;
  return n;
}
static void SetIntegers(unsigned pname, const int *values, int n) {
  // Replaces earlier values; a count of zero or less stores an empty list, which still takes
  // precedence over the tracked state.
  rec.integers[pname].assign(values, values + (n > 0 ? n : 0));
}
static void SetString(unsigned name, const char *text) { rec.strings[name] = text ? text : ""; }
static void PushError(unsigned error) { rec.errors.push_back(error); }
static void SetFramebufferStatus(unsigned status) { rec.framebufferStatus = status; }
static void SetQueryResult(unsigned query, unsigned samples) { rec.queryResults[query] = samples; }
// Size 0 with null means an unknown buffer. The pointer is into the stored bytes, so it holds
// until the buffer is given new data or deleted.
static const unsigned char *BufferData(unsigned buffer, int *size) {
  auto it = rec.buffers.find(buffer);
  if (size) *size = it == rec.buffers.end() ? 0 : (int)it->second.size();
  return it == rec.buffers.end() ? nullptr : it->second.data();
}
static void SetDrawHook(void (*hook)(void)) { rec.drawHook = hook; }
static void SetMarkerHook(void (*hook)(const char *marker)) { rec.markerHook = hook; }
static void AnswerTrackedState(int on) { rec.gl.answer = on != 0; }
static void SetQueryPending(unsigned query, int polls) { rec.queryPending[query] = polls; }
static void SetIsQuery(unsigned query, int isQuery) { rec.isQuery[query] = isQuery != 0; }
static void SetFloatPixels(const float *rgba, int w, int h) {
  // The old pixels go before the arguments are checked, so passing null is the way to return to
  // zeros.
  rec.floatPixels.clear();
  rec.floatPixelsW = rec.floatPixelsH = 0;
  if (!rgba || w <= 0 || h <= 0) return;
  rec.floatPixels.assign(rgba, rgba + (size_t)w * h * 4);
  rec.floatPixelsW = w;
  rec.floatPixelsH = h;
}
static unsigned BufferUsage(unsigned buffer) {
  auto it = rec.bufferUsages.find(buffer);
  return it == rec.bufferUsages.end() ? 0 : it->second;
}

const glProbe_t *R_GLProbe(void) {
  // Filled by position, so the order here must match the members of glProbe_t; entries of the same
  // type could be swapped without a compile error.
  static const glProbe_t probe = {Install,     Restore,    Clear,     SetRecording, NumRecords,
                                  Record,      Describe,   Count,     Total,        SetIntegers,
                                  SetString,   PushError,  SetFramebufferStatus,   SetQueryResult, BufferData,
                                  BufferUsage, SetDrawHook, SetQueryPending, SetIsQuery, SetFloatPixels,
                                  SetMarkerHook, AnswerTrackedState};
  return &probe;
}
