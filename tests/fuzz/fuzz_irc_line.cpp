// fuzz_irc_line.cpp: bytes from an IRC server fed to the IRC client's line
// parser one at a time, as its thread receives them. The parser never
// leaves its states, every field of a completed message is terminated
// within its buffer at its stated length (a trailing argument may hold a
// zero byte before that), and no completed message has more than fifteen
// arguments.
#include "fuzz_engine.h"
#include "client/cl_irc.h"

static const size_t MAX_INPUT = 65536;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  FuzzSilence();
  return 0;
}

// A trailing argument keeps control bytes, a zero among them, so the text may end early, never late.
static void CheckText(const char *s, unsigned len, size_t size) {
  if (len >= size || s[len] != 0 || strnlen(s, size) > len) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MAX_INPUT) return 0;
  static irc_parser_t p;
  IRC_ParserInit(&p);
  for (size_t i = 0; i < size; i++) {
    brboolean done = IRC_ParseByte(&p, data[i]);
    if (p.state < -1 || p.state > 15) __builtin_trap();
    if (!done) continue;
    const irc_message_t *m = &p.msg;
    CheckText(m->pfx_nickOrServer.s, m->pfx_nickOrServer.len, sizeof(m->pfx_nickOrServer.s));
    CheckText(m->pfx_user.s, m->pfx_user.len, sizeof(m->pfx_user.s));
    CheckText(m->pfx_host.s, m->pfx_host.len, sizeof(m->pfx_host.s));
    CheckText(m->cmd_string.s, m->cmd_string.len, sizeof(m->cmd_string.s));
    if (!m->cmd_string.len || m->arg_count > IRC_MAX_ARGS - 1) __builtin_trap();
    for (unsigned a = 0; a < m->arg_count; a++) {
      CheckText(m->arg_values[a].s, m->arg_values[a].len, sizeof(m->arg_values[a].s));
      for (unsigned k = 0; k < m->arg_values[a].len; k++)
        if ((unsigned char)m->arg_values[a].s[k] >= 128) __builtin_trap();
    }
  }
  return 0;
}
