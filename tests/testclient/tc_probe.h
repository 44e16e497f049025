// tc_probe.h: what the two native client test modules (ui and cgame) share:
// a printf onto the module's print call, the console argument helpers, and
// the generic "call system call n with these words" probe that lets a test
// reach any system call with chosen arguments and see what came back.
// Owns the probe's argument buffers (one set, reused per probe). Test
// fixture only: the modules are never shipped. Runs on the engine's main
// thread, inside vmMain.
//
// Probe words, one per system call argument (at most TC_MAX_ARGS):
//   12, -3, 0x10     an integer
//   f:1.5            a float, passed as its bit pattern
//   s:text           the address of a copy of text
//   b:N              the address of N zeroed bytes, shown as text afterwards
//   i:N              the address of N zeroed ints, shown afterwards
//   n:1,2,3          the address of these ints, shown afterwards
//   v:1,2,3          the address of these floats, shown afterwards
//   null             0 (a null pointer)
// Answer: "<prefix>result trap num=<n> ret=<r> retf=<r as float>" then, per
// pointer argument k (1-based), " a<k>=<ints or floats>" or, for b:,
// " a<k>.len=<length> a<k>=<text>"; control bytes and backslashes in texts
// are written as \xNN. Texts are cut at TC_SHOWN_TEXT bytes.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TC_EXPORT extern "C" __attribute__((visibility("default")))

// ---- limits
#define TC_TRAP_VERSION 255 // the runtime's version handshake, the first call of every module
#define TC_ABI_MAJOR 2
#define TC_ABI_MINOR 0
#define TC_LINE 4096        // one printed line
#define TC_ARG 1024         // one console argument
#define TC_MAX_ARGS 12      // system call arguments a probe can pass
#define TC_MAX_BUFFER 65536 // one b: buffer
#define TC_MAX_VALUES 64    // values of one i:, n: or v: argument
#define TC_SHOWN_TEXT 1500  // bytes of a b: buffer shown

typedef intptr_t (*tcSyscall_t)(intptr_t number, ...);

// ---- the module's calls, filled by dllEntry and the module's own numbers
struct tcModule_t {
  tcSyscall_t syscall;
  int printCall; // the module's print system call
  int argcCall;
  int argvCall;
  const char *prefix; // "tui_" or "tcg_"
  bool versioned;     // the handshake was made for this module instance
};
extern tcModule_t tc;

// The handshake: the client's first entry (UI_GETAPIVERSION, UI_INIT,
// CG_INIT) always makes it, since a new module instance may find this
// library still loaded; any other call makes it when it was not made yet.
static inline void TC_Version(void) {
  tc.versioned = true;
  tc.syscall(TC_TRAP_VERSION, TC_ABI_MAJOR, TC_ABI_MINOR);
}

template <typename... A> static inline intptr_t TC_Call(intptr_t number, A... a) {
  if (!tc.versioned) TC_Version();
  return tc.syscall(number, (intptr_t)a...);
}

static inline void TC_Print(const char *text) { TC_Call(tc.printCall, text); }

static void TC_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2), unused));
static void TC_Printf(const char *fmt, ...) {
  char line[TC_LINE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  TC_Print(line);
}

// ---- console arguments
static inline int TC_Argc(void) { return (int)TC_Call(tc.argcCall); }

// Argument n into a rotating set of buffers, so a few can be held at once.
static inline const char *TC_Argv(int n) {
  static char bufs[8][TC_ARG];
  static int next;
  char *b = bufs[next++ & 7];
  b[0] = 0;
  TC_Call(tc.argvCall, n, b, TC_ARG);
  return b;
}

static inline int TC_ArgInt(int n, int def) { return n < TC_Argc() ? (int)strtol(TC_Argv(n), nullptr, 0) : def; }

// Arguments from..argc-1 joined by single blanks.
static inline void TC_ArgsFrom(int from, char *out, int size) {
  int len = 0;
  out[0] = 0;
  for (int i = from; i < TC_Argc() && len < size - 1; i++) {
    len += snprintf(out + len, size - len, "%s%s", i > from ? " " : "", TC_Argv(i));
    if (len >= size) len = size - 1;
  }
}

// ---- answers
// Appends fmt to an answer line, never past its end.
static void TC_Append(char *line, int *len, const char *fmt, ...) __attribute__((format(printf, 3, 4), unused));
static void TC_Append(char *line, int *len, const char *fmt, ...) {
  if (*len >= TC_LINE - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line + *len, TC_LINE - *len, fmt, ap);
  va_end(ap);
  if (n > 0) *len += n;
  if (*len > TC_LINE - 1) *len = TC_LINE - 1;
}

// Text with control bytes and backslashes escaped, at most `max` source bytes.
static inline void TC_AppendText(char *line, int *len, const char *text, int max) {
  for (int i = 0; text[i] && i < max; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c < 32 || c == '\\' || c == 127)
      TC_Append(line, len, "\\x%02x", c);
    else
      TC_Append(line, len, "%c", c);
  }
}

static inline float TC_BitsToFloat(intptr_t bits) {
  float f;
  int32_t v = (int32_t)bits;
  memcpy(&f, &v, sizeof(f));
  return f;
}

static inline int32_t TC_FloatBits(float f) {
  int32_t v;
  memcpy(&v, &f, sizeof(v));
  return v;
}

// ---- the generic probe
enum tcArgKind_t { TC_INT, TC_TEXT_IN, TC_TEXT_OUT, TC_INTS, TC_FLOATS };

struct tcArg_t {
  tcArgKind_t kind;
  int count; // bytes of a b: buffer, values of i:, n:, v:
  intptr_t value;
};

// Parses "a,b,c" into at most TC_MAX_VALUES ints or floats; answers the count.
static inline int TC_ParseList(const char *text, void *out, bool floats) {
  int n = 0;
  const char *p = text;
  while (*p && n < TC_MAX_VALUES) {
    char *end;
    if (floats)
      ((float *)out)[n] = strtof(p, &end);
    else
      ((int32_t *)out)[n] = (int32_t)strtol(p, &end, 0);
    if (end == p) break;
    n++;
    p = *end == ',' ? end + 1 : end;
  }
  return n;
}

// "trap <n> <words>": arguments start at console argument `first`.
static inline void TC_TrapProbe(int first) {
  static char texts[TC_MAX_ARGS][TC_ARG];
  static char buffers[TC_MAX_ARGS][TC_MAX_BUFFER + 1];
  static int32_t values[TC_MAX_ARGS][TC_MAX_VALUES];
  tcArg_t args[TC_MAX_ARGS];
  memset(args, 0, sizeof(args));
  int number = TC_ArgInt(first, -1);
  int count = TC_Argc() - first - 1;
  if (count > TC_MAX_ARGS) count = TC_MAX_ARGS;
  for (int k = 0; k < count; k++) {
    const char *w = TC_Argv(first + 1 + k);
    tcArg_t *a = &args[k];
    if (!strncmp(w, "s:", 2)) {
      snprintf(texts[k], TC_ARG, "%s", w + 2);
      a->kind = TC_TEXT_IN;
      a->value = (intptr_t)texts[k];
    } else if (!strncmp(w, "b:", 2)) {
      int n = atoi(w + 2);
      a->count = n < 0 ? 0 : n > TC_MAX_BUFFER ? TC_MAX_BUFFER : n;
      memset(buffers[k], 0, sizeof(buffers[k]));
      a->kind = TC_TEXT_OUT;
      a->value = (intptr_t)buffers[k];
    } else if (!strncmp(w, "i:", 2)) {
      int n = atoi(w + 2);
      a->count = n < 0 ? 0 : n > TC_MAX_VALUES ? TC_MAX_VALUES : n;
      memset(values[k], 0, sizeof(values[k]));
      a->kind = TC_INTS;
      a->value = (intptr_t)values[k];
    } else if (!strncmp(w, "n:", 2) || !strncmp(w, "v:", 2)) {
      bool floats = w[0] == 'v';
      memset(values[k], 0, sizeof(values[k]));
      a->count = TC_ParseList(w + 2, values[k], floats);
      a->kind = floats ? TC_FLOATS : TC_INTS;
      a->value = (intptr_t)values[k];
    } else if (!strncmp(w, "f:", 2)) {
      a->value = TC_FloatBits(strtof(w + 2, nullptr));
    } else if (!strcmp(w, "null")) {
      a->value = 0;
    } else {
      a->value = (intptr_t)strtoll(w, nullptr, 0);
    }
  }
  intptr_t r = TC_Call(number, args[0].value, args[1].value, args[2].value, args[3].value, args[4].value,
                       args[5].value, args[6].value, args[7].value, args[8].value, args[9].value, args[10].value,
                       args[11].value);
  char line[TC_LINE];
  int len = 0;
  TC_Append(line, &len, "%sresult trap num=%d ret=%ld retf=%g", tc.prefix, number, (long)r,
            (double)TC_BitsToFloat(r));
  for (int k = 0; k < count; k++) {
    const tcArg_t *a = &args[k];
    if (a->kind == TC_TEXT_OUT) {
      const char *b = (const char *)a->value;
      TC_Append(line, &len, " a%d.len=%d a%d=", k + 1, (int)strnlen(b, a->count), k + 1);
      TC_AppendText(line, &len, b, a->count < TC_SHOWN_TEXT ? a->count : TC_SHOWN_TEXT);
    } else if (a->kind == TC_INTS || a->kind == TC_FLOATS) {
      TC_Append(line, &len, " a%d=", k + 1);
      for (int i = 0; i < a->count; i++) {
        if (a->kind == TC_INTS)
          TC_Append(line, &len, "%s%d", i ? "," : "", (int)values[k][i]);
        else
          TC_Append(line, &len, "%s%g", i ? "," : "", (double)((float *)values[k])[i]);
      }
    }
  }
  TC_Append(line, &len, "\n");
  TC_Print(line);
}

// The value of `key` in a "\key\value..." info string, or "".
static inline void TC_InfoValue(const char *info, const char *key, char *out, int size) {
  out[0] = 0;
  const char *p = info;
  size_t klen = strlen(key);
  while (*p == '\\') {
    const char *k = p + 1;
    const char *ke = strchr(k, '\\');
    if (!ke) return;
    const char *v = ke + 1;
    const char *ve = strchr(v, '\\');
    if (!ve) ve = v + strlen(v);
    if ((size_t)(ke - k) == klen && !strncmp(k, key, klen)) {
      int n = (int)(ve - v);
      if (n > size - 1) n = size - 1;
      memcpy(out, v, n);
      out[n] = 0;
      return;
    }
    p = ve;
  }
}
