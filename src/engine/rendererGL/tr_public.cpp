// tr_public.cpp: the renderer library's only export. The library carries
// its own copy of the shared utilities and reports through the engine's
// service table; until the renderer is built it offers no entry points.
#include "br_shared.h"

#define REF_API_VERSION 10

struct refexport_s;
struct refimport_s;

static const struct refimport_s *ri;

// The shared utilities report through these; with no engine services bound
// there is nowhere to report, so errors end the process.
void Com_Error(int level, const char *fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s\n", msg);
  abort();
}

void Com_Printf(const char *fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  fputs(msg, stdout);
}

extern "C" __attribute__((visibility("default"))) struct refexport_s *GetRefAPI(int apiVersion,
                                                                               const struct refimport_s *rimp) {
  ri = rimp;
  if (apiVersion != REF_API_VERSION) return nullptr;
  return nullptr;
}
