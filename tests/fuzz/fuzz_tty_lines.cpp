// fuzz_tty_lines.cpp: what a pipe or a file on standard input hands the
// plain console: any bytes, read line by line until the end of the input.
// The lines that come out must be exactly the input's lines, each cut at
// the field's 255 characters with the rest of it skipped, and each ending
// at its first NUL (the line is a C string); a last line without its
// newline comes out at the end. Owns the pipe of one input.
#include "brcommon.h"
#include "sys/con_local.h"
#include "sys/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

static const size_t MAX_INPUT = 60000;  // below a pipe's capacity: the writer never waits
#define LINE_MAX_CHARS (MAX_EDIT_LINE - 1)

// The lines a reader of `in` must deliver.
static std::vector<std::string> ExpectedLines(const std::string &in) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < in.size()) {
    size_t nl = in.find('\n', start);
    size_t end = nl == std::string::npos ? in.size() : nl;
    std::string line = in.substr(start, end - start);
    if (line.size() > LINE_MAX_CHARS) line.resize(LINE_MAX_CHARS);
    line.resize(strlen(line.c_str()));
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) CON_SetOutput(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MAX_INPUT) return 0;
  std::string in((const char *)data, size);
  int fds[2];
  if (pipe(fds)) abort();
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 16);
  if (size && write(fds[1], data, size) != (ssize_t)size) abort();
  close(fds[1]);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  stdinIsATTY = brfalse;
  CON_Init_tty();

  std::vector<std::string> got;
  for (char *line; (line = CON_Input_tty()) != nullptr;) {
    if (strlen(line) > LINE_MAX_CHARS) __builtin_trap();
    got.push_back(line);
    if (got.size() > size + 1) __builtin_trap();
  }
  if (got != ExpectedLines(in)) __builtin_trap();
  return 0;
}
