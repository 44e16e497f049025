// con_tty.cpp: STAND-IN for the terminal console: plain output on standard
// output, completed lines read from standard input without blocking, and
// the log ring the crash log reads. Replaced by the real terminal console.
#include "brcommon.h"

#include <fcntl.h>
#include <unistd.h>

#define CON_LOG_SIZE 32768  // the ring keeps the last 32767 bytes

static char logRing[CON_LOG_SIZE];
static int logHead, logTail;  // write and read positions
static char inputLine[MAX_STRING_CHARS];
static char pending[MAX_STRING_CHARS];
static int pendingLen;
static brboolean stdinClosed;
static brboolean conStarted;  // standard input is non-blocking only from CON_Init_tty on

void CON_LogWrite(const char *text) {
  for (; *text; text++) {
    logRing[logHead] = *text;
    logHead = (logHead + 1) % CON_LOG_SIZE;
    if (logHead == logTail) logTail = (logTail + 1) % CON_LOG_SIZE;  // drop the oldest byte
  }
}

int CON_LogRead(char *out, int outSize) {
  int n = 0;
  while (n < outSize && logTail != logHead) {
    out[n++] = logRing[logTail];
    logTail = (logTail + 1) % CON_LOG_SIZE;
  }
  return n;
}

void CON_Init_tty(void) {
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL, 0) | O_NONBLOCK);
  conStarted = brtrue;
}

void CON_Init(void) { CON_Init_tty(); }
void CON_Shutdown(void) {}

void CON_Print(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

// One line at a time, so that no byte of piped input is lost between frames.
// Nothing before the console starts: the event loop polls during start-up,
// when a read could still block.
char *CON_Input(void) {
  if (stdinClosed || !conStarted) return nullptr;
  for (;;) {
    char *nl = (char *)memchr(pending, '\n', (size_t)pendingLen);
    if (nl) {
      int len = (int)(nl - pending);
      memcpy(inputLine, pending, (size_t)len);
      inputLine[len] = 0;
      pendingLen -= len + 1;
      memmove(pending, nl + 1, (size_t)pendingLen);
      return inputLine;
    }
    if (pendingLen == (int)sizeof(pending) - 1) {  // an over-long line is cut
      memcpy(inputLine, pending, (size_t)pendingLen);
      inputLine[pendingLen] = 0;
      pendingLen = 0;
      return inputLine;
    }
    ssize_t r = read(STDIN_FILENO, pending + pendingLen, sizeof(pending) - 1 - (size_t)pendingLen);
    if (r == 0) stdinClosed = brtrue;
    if (r <= 0) return nullptr;
    pendingLen += (int)r;
  }
}
