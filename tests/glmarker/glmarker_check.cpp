// glmarker_check.cpp: a tiny GL program that shows what an extension loader
// sees of the GL marker extension: it opens an SDL GL window as the
// renderer does, starts GLEW, prints what GLEW and the three extension
// lists say of GL_GREMEDY_string_marker, and, when GLEW offers it, sends
// each argument as a marker (NUL-terminated) and one more with a length
// shorter than its text. It then clears the window to red and reads one
// pixel back, so a caller sees that plain GL still works.
// Owns nothing beyond its window. Prints one "key: value" line per finding.
//   glmarker_check [marker]...
#include <GL/glew.h>
#include <GL/glx.h>
#include <SDL.h>
#include <stdio.h>
#include <string.h>

// ---- constants
#define CHECK_EXTENSION "GL_GREMEDY_string_marker"
#define CHECK_CUT_CHARS 4096  // the renderer keeps the extension string cut to this buffer
#define CHECK_WIDTH 64
#define CHECK_HEIGHT 48
#define CHECK_CUT_MARKER "cut|this part is past the length"
#define CHECK_CUT_LENGTH 3

// Whether the extension is a whole word of a space-separated list.
static bool Check_HasWord(const char *list, const char *word) {
  const size_t n = strlen(word);
  for (const char *p = list; (p = strstr(p, word)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

int main(int argc, char **argv) {
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    printf("error: SDL_Init: %s\n", SDL_GetError());
    return 2;
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  if (!SDL_SetVideoMode(CHECK_WIDTH, CHECK_HEIGHT, 0, SDL_OPENGL)) {
    printf("error: SDL_SetVideoMode: %s\n", SDL_GetError());
    SDL_Quit();
    return 2;
  }
  const GLenum glewResult = glewInit();
  if (glewResult != GLEW_OK) {
    printf("error: glewInit: %s\n", (const char *)glewGetErrorString(glewResult));
    SDL_Quit();
    return 3;
  }
  printf("version: %s\n", (const char *)glGetString(GL_VERSION));
  printf("glew flag: %d\n", GLEW_GREMEDY_string_marker ? 1 : 0);

  // the string, whole and as the renderer's cut copy
  const char *ext = (const char *)glGetString(GL_EXTENSIONS);
  char cut[CHECK_CUT_CHARS];
  snprintf(cut, sizeof(cut), "%s", ext ? ext : "");
  printf("string: %d\n", ext && Check_HasWord(ext, CHECK_EXTENSION) ? 1 : 0);
  printf("cut copy: %d\n", Check_HasWord(cut, CHECK_EXTENSION) ? 1 : 0);

  // the indexed list (GL 3.0 and later)
  GLint count = -1;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  glGetError();
  int listed = 0;
  const char *last = "";
  if (count > 0 && glGetStringi) {
    for (GLint i = 0; i < count; i++) {
      const char *name = (const char *)glGetStringi(GL_EXTENSIONS, (GLuint)i);
      if (name && !strcmp(name, CHECK_EXTENSION)) listed++;
      if (name && i == count - 1) last = name;
    }
    const GLubyte *past = glGetStringi(GL_EXTENSIONS, (GLuint)count);
    printf("past the end: %s\n", past ? (const char *)past : "null");
    glGetError();
  }
  printf("indexed: count %d, listed %d, last %s\n", (int)count, listed, last);

  // the entry point, by both lookups and as GLEW keeps it
  const GLubyte *fname = (const GLubyte *)"glStringMarkerGREMEDY";
  const void *arb = (const void *)glXGetProcAddressARB(fname);
  const void *plain = (const void *)glXGetProcAddress(fname);
  printf("entry: arb %d, same %d, glew %d\n", arb ? 1 : 0, arb == plain ? 1 : 0,
         arb && (const void *)glStringMarkerGREMEDY == arb ? 1 : 0);
  printf("other entries: %d\n", glXGetProcAddressARB((const GLubyte *)"glGenBuffers") ? 1 : 0);

  if (GLEW_GREMEDY_string_marker && glStringMarkerGREMEDY) {
    for (int i = 1; i < argc; i++) glStringMarkerGREMEDY(0, argv[i]);
    glStringMarkerGREMEDY(CHECK_CUT_LENGTH, CHECK_CUT_MARKER);
  }

  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  GLubyte px[4] = {0, 0, 0, 0};
  glReadPixels(CHECK_WIDTH / 2, CHECK_HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  printf("pixel: %d %d %d\n", px[0], px[1], px[2]);
  printf("gl error: %d\n", (int)glGetError());
  SDL_GL_SwapBuffers();
  SDL_Quit();
  return 0;
}
