// probe_gl.h: the recording GL of the probe build. Installed, it replaces
// every entry of the renderer's GL table with a recorder: each call is kept
// with its arguments (numbers as they are, pointers as their addresses,
// string arguments copied), and a small state answers what the renderer
// reads back (errors, integers, strings, object names, compile and link
// status, uniform locations, frame buffer status, query results, buffer
// contents). Single-threaded.
#pragma once

#define PROBE_GL_MAX_ARGS 12
#define PROBE_GL_TEXT 160

typedef struct {
  const char *name;  // "glBlendFunc"
  int numArgs;
  double args[PROBE_GL_MAX_ARGS];
  char text[PROBE_GL_TEXT];  // the call's string argument (cut), or ""
} probeGLRecord_t;

typedef struct glProbe_s {
  // every entry records; object names restart at 1; answers and buffer
  // contents reset; GL_GREMEDY_string_marker offered when markers is set
  void (*install)(int markers);
  void (*restore)(void);  // the real entry points again (after a context exists)
  void (*clear)(void);    // drops the records and the counts; answers stay
  void (*setRecording)(int on);  // off: calls are only counted (benchmarks)
  int (*numRecords)(void);
  const probeGLRecord_t *(*record)(int i);
  // "glBlendFunc(770, 771)": numbers in decimal (floats with %g), strings quoted
  const char *(*describe)(int i);
  int (*count)(const char *entry);  // calls of one entry since clear
  int (*total)(void);               // calls of every entry since clear
  void (*setIntegers)(unsigned pname, const int *values, int n);  // glGetIntegerv answers
  void (*setString)(unsigned name, const char *text);               // glGetString answers
  void (*pushError)(unsigned error);                                // next glGetError answer
  void (*setFramebufferStatus)(unsigned status);  // glCheckFramebufferStatus answer (complete at install)
  void (*setQueryResult)(unsigned query, unsigned samples);
  // the bytes last given to a buffer object (null when it has none)
  const unsigned char *(*bufferData)(unsigned buffer, int *size);
  unsigned (*bufferUsage)(unsigned buffer);  // the usage of its last glBufferData (0 for none)
  // called after every glDrawElements is recorded (null for none); kept
  // across install and clear, so a probe can set it once
  void (*setDrawHook)(void (*hook)(void));
  // the next `polls` GL_QUERY_RESULT_AVAILABLE reads of a query answer 0
  // (after that, and for every other query, 1)
  void (*setQueryPending)(unsigned query, int polls);
  // glIsQuery's answer for a name (at install: true for the names
  // glGenQueries handed out, false for any other)
  void (*setIsQuery)(unsigned query, int isQuery);
  // later glReadPixels of w x h RGBA floats answer these w * h * 4 values
  // (copied; null or another request: zeros again); reset by install
  void (*setFloatPixels)(const float *rgba, int w, int h);
  // called after every glStringMarkerGREMEDY is recorded, with its text
  // (null for none); kept across install and clear
  void (*setMarkerHook)(void (*hook)(const char *marker));
  // on: glIsEnabled, glGetBooleanv and glGetIntegerv answer the state the
  // calls since install left (capabilities, depth, blend, culling, polygon
  // mode, colour mask, scissor, viewport, program, frame buffer, texture
  // unit), as a GL would; a value set through setIntegers still wins.
  // Off at install: those reads answer 0
  void (*answerTrackedState)(int on);
} glProbe_t;
