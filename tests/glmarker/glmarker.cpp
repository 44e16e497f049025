// glmarker.cpp: a test-only recorder of GL string markers, preloaded into a
// GL program (LD_PRELOAD=<build>/glmarker/libglmarker.so) whose driver has
// no GL_GREMEDY_string_marker. It adds that extension to every place an
// extension list is read from: the front of glGetString(GL_EXTENSIONS) (so a
// copy cut to a few thousand characters still holds it), one more in
// GL_NUM_EXTENSIONS and the last glGetStringi(GL_EXTENSIONS, i). Through
// glXGetProcAddress(ARB) it hands out its own glStringMarkerGREMEDY, which
// appends each marker to the file named by BR_GLMARKER_FILE, and its wrappers
// of the three list readers (an extension loader fetches those that way).
// Owns the marker file's descriptor and the lengthened copies of the
// driver's extension strings. Every other call goes to the real libGL
// untouched; never writes anywhere but the named file; every copy is bounded.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// ---- constants and limits
#define GLMARKER_EXTENSION "GL_GREMEDY_string_marker"
#define GLMARKER_PREFIX GLMARKER_EXTENSION " "
#define GLMARKER_FILE_ENV "BR_GLMARKER_FILE"
#define GLMARKER_LIBGL "libGL.so.1"
#define GLMARKER_MAX_EXTENSIONS_CHARS (1 << 20)  // longest driver string copied
#define GLMARKER_MAX_MARKER_CHARS 65536          // longest marker written
#define GLMARKER_MAX_STRINGS 16                  // distinct driver strings lengthened (one per context)
#define GLMARKER_FD_UNOPENED (-2)

#define GLMARKER_EXPORT extern "C" __attribute__((visibility("default")))

typedef const GLubyte *(*glmarkerGetString_t)(GLenum);
typedef const GLubyte *(*glmarkerGetStringi_t)(GLenum, GLuint);
typedef void (*glmarkerGetIntegerv_t)(GLenum, GLint *);
typedef __GLXextFuncPtr (*glmarkerGetProcAddress_t)(const GLubyte *);

typedef struct {
  const char *source;  // the driver's string this copy was made from
  char *copy;          // prefix + source, never freed: callers may keep it
} glmarkerString_t;

// ---- state
static pthread_mutex_t glmarker_lock = PTHREAD_MUTEX_INITIALIZER;
static glmarkerString_t glmarker_strings[GLMARKER_MAX_STRINGS];
static int glmarker_fd = GLMARKER_FD_UNOPENED;

// ---- real entry points, looked up on first use

// The next definition after this library; when the program reaches libGL
// only through a library it opened privately (the renderer library does),
// that libGL is not in the global scope, so ask it by its own name.
static void *GLMarker_RealSymbol(const char *name) {
  void *p = dlsym(RTLD_NEXT, name);
  if (p) return p;
  static void *libgl;
  if (!libgl) libgl = dlopen(GLMARKER_LIBGL, RTLD_LAZY | RTLD_LOCAL);
  return libgl ? dlsym(libgl, name) : nullptr;
}

static glmarkerGetProcAddress_t GLMarker_RealProcAddressARB(void) {
  static glmarkerGetProcAddress_t real;
  if (!real) real = (glmarkerGetProcAddress_t)GLMarker_RealSymbol("glXGetProcAddressARB");
  return real;
}

// A GL entry point of the real driver: the libGL symbol, or (for entry
// points past GL 1.1) the driver's answer through glXGetProcAddressARB.
static void *GLMarker_RealGL(const char *name) {
  void *p = GLMarker_RealSymbol(name);
  if (p) return p;
  glmarkerGetProcAddress_t gpa = GLMarker_RealProcAddressARB();
  return gpa ? (void *)gpa((const GLubyte *)name) : nullptr;
}

static glmarkerGetIntegerv_t GLMarker_RealGetIntegerv(void) {
  static glmarkerGetIntegerv_t real;
  if (!real) real = (glmarkerGetIntegerv_t)GLMarker_RealGL("glGetIntegerv");
  return real;
}

// The driver's own extension count, or -1 when it gives none (no context,
// or a context older than 3.0): the driver then writes nothing.
static GLint GLMarker_RealExtensionCount(void) {
  glmarkerGetIntegerv_t real = GLMarker_RealGetIntegerv();
  GLint n = -1;
  if (real) real(GL_NUM_EXTENSIONS, &n);
  return n;
}

// ---- the lengthened extension string

// The extension's name, a space and the driver's string (cut at the
// bound), one copy per distinct driver string; the driver's string itself
// when the table is full or memory is out.
static const GLubyte *GLMarker_Lengthened(const char *source) {
  const size_t prefix = sizeof(GLMARKER_PREFIX) - 1;
  const size_t n = strnlen(source, GLMARKER_MAX_EXTENSIONS_CHARS);
  const char *result = source;
  pthread_mutex_lock(&glmarker_lock);
  int i = 0;
  for (; i < GLMARKER_MAX_STRINGS && glmarker_strings[i].copy; i++) {
    const glmarkerString_t *s = &glmarker_strings[i];
    // a driver may reuse its buffer for another context's list
    if (s->source == source && !strncmp(s->copy + prefix, source, n) && s->copy[prefix + n] == 0) break;
  }
  if (i < GLMARKER_MAX_STRINGS) {
    if (!glmarker_strings[i].copy) {
      char *copy = (char *)malloc(prefix + n + 1);
      if (copy) {
        memcpy(copy, GLMARKER_PREFIX, prefix);
        memcpy(copy + prefix, source, n);
        copy[prefix + n] = 0;
        glmarker_strings[i].source = source;
        glmarker_strings[i].copy = copy;
      }
    }
    if (glmarker_strings[i].copy) result = glmarker_strings[i].copy;
  }
  pthread_mutex_unlock(&glmarker_lock);
  return (const GLubyte *)result;
}

// ---- the marker file

static void GLMarker_Write(const char *text, size_t n) {
  pthread_mutex_lock(&glmarker_lock);
  if (glmarker_fd == GLMARKER_FD_UNOPENED) {
    const char *path = getenv(GLMARKER_FILE_ENV);
    glmarker_fd = path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  while (glmarker_fd >= 0 && n > 0) {
    const ssize_t w = write(glmarker_fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    text += w;
    n -= (size_t)w;
  }
  pthread_mutex_unlock(&glmarker_lock);
}

// A length of 0 means a NUL-terminated text; a negative one is refused as
// the driver would refuse it. Markers past the bound are cut.
static void APIENTRY GLMarker_StringMarker(GLsizei len, const void *string) {
  if (!string || len < 0) return;
  const size_t n = len > 0 ? ((size_t)len < GLMARKER_MAX_MARKER_CHARS ? (size_t)len : GLMARKER_MAX_MARKER_CHARS)
                           : strnlen((const char *)string, GLMARKER_MAX_MARKER_CHARS);
  GLMarker_Write((const char *)string, n);
}

// ---- the wrapped entry points

GLMARKER_EXPORT const GLubyte *GLAPIENTRY glGetString(GLenum name) {
  static glmarkerGetString_t real;
  if (!real) real = (glmarkerGetString_t)GLMarker_RealGL("glGetString");
  const GLubyte *s = real ? real(name) : nullptr;
  // a core context has no extension string: leave its null alone
  if (name != GL_EXTENSIONS || !s) return s;
  return GLMarker_Lengthened((const char *)s);
}

GLMARKER_EXPORT void GLAPIENTRY glGetIntegerv(GLenum pname, GLint *data) {
  glmarkerGetIntegerv_t real = GLMarker_RealGetIntegerv();
  if (!real) return;
  if (pname != GL_NUM_EXTENSIONS || !data) {
    real(pname, data);
    return;
  }
  const GLint n = GLMarker_RealExtensionCount();
  if (n >= 0) *data = n + 1;
  else real(pname, data);  // let the driver raise its error as usual
}

GLMARKER_EXPORT const GLubyte *GLAPIENTRY glGetStringi(GLenum name, GLuint index) {
  static glmarkerGetStringi_t real;
  if (!real) real = (glmarkerGetStringi_t)GLMarker_RealGL("glGetStringi");
  if (name == GL_EXTENSIONS) {
    const GLint n = GLMarker_RealExtensionCount();
    if (n >= 0 && index == (GLuint)n) return (const GLubyte *)GLMARKER_EXTENSION;
  }
  return real ? real(name, index) : nullptr;
}

// ---- entry points by name

static const struct {
  const char *name;
  __GLXextFuncPtr fn;
} glmarker_own[] = {
    {"glStringMarkerGREMEDY", (__GLXextFuncPtr)GLMarker_StringMarker},
    {"glGetString", (__GLXextFuncPtr)glGetString},
    {"glGetStringi", (__GLXextFuncPtr)glGetStringi},
    {"glGetIntegerv", (__GLXextFuncPtr)glGetIntegerv},
};

static __GLXextFuncPtr GLMarker_ProcAddress(const GLubyte *name) {
  if (!name) return nullptr;
  for (const auto &own : glmarker_own)
    if (!strcmp((const char *)name, own.name)) return own.fn;
  glmarkerGetProcAddress_t real = GLMarker_RealProcAddressARB();
  return real ? real(name) : nullptr;
}

GLMARKER_EXPORT __GLXextFuncPtr glXGetProcAddressARB(const GLubyte *name) { return GLMarker_ProcAddress(name); }

GLMARKER_EXPORT __GLXextFuncPtr glXGetProcAddress(const GLubyte *name) { return GLMarker_ProcAddress(name); }
