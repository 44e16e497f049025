// con_tty.cpp: the plain console on the terminal the engine was started from
// (raw-mode line editing after a "]" prompt, history, Tab completion, ANSI
// colours), the line reader for input that is not a terminal, and the log
// ring of recent output that the crash log reads.
// Owns the saved terminal settings, the input line, the pending-line buffer
// and the ring. Runs on the main thread; the SIGCONT handler only sets a flag.
// Never closes standard input or output, and never drops a byte of piped input
// short of a line's limit.
#include "brcommon.h"
#include "con_local.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

// ---- limits

#define TTY_LINE_MAX (MAX_EDIT_LINE - 1)  // characters of one input line
#define ESCAPE_WAIT_MS 50                 // how long the rest of a key's escape sequence may take
// Bytes between "ESC [" and the final byte of a key's sequence: parameters
// ("0" to "?") and intermediates (" " to "/").
#define CSI_MIDDLE_FIRST 0x20
#define CSI_MIDDLE_LAST 0x3F

// ---- colour table

const int br3ToAnsi[8] = {30, 31, 32, 33, 34, 36, 35, 0};

// ---- state

static char consoleLog[CON_LOG_SIZE];
static unsigned readPos, writePos;

static brboolean ttycon_on;
static int ttycon_hide;
static brboolean stdin_active;
static unsigned char TTY_erase;
static struct termios TTY_tc;
static brboolean TTY_saved;  // TTY_tc holds the settings found at the first start
static field_t TTY_con;
// "\" + a full line + terminator: a line of 255 characters keeps its last one.
static char text[MAX_EDIT_LINE + 1];
static volatile sig_atomic_t ttycon_reinit;
static int outFd = STDERR_FILENO;

// Piped input: bytes read but not yet returned as a line.
static char pendingInput[MAX_EDIT_LINE];
static int pendingLen;
static brboolean discardToNewline;  // the rest of an over-long line is being skipped

// ---- writing

static void WriteAll(int fd, const char *data, size_t len) {
  if (fd == STDOUT_FILENO) fflush(stdout);  // keep order with what others printed through stdio
  while (len > 0) {
    ssize_t w = write(fd, data, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Standard error can share the non-blocking terminal description with standard input.
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
    data += w;
    len -= (size_t)w;
  }
}

void CON_SetOutput(int fd) { outFd = fd; }

// ---- the log ring

static unsigned LogHeld(void) { return (writePos - readPos) % CON_LOG_SIZE; }

int CON_LogSize(void) { return (int)LogHeld(); }

int CON_LogWrite(const char *msg) {
  unsigned length = (unsigned)strlen(msg);
  // Whole lines go first, oldest first, until the text fits.
  while (length > (CON_LOG_SIZE - 1) - LogHeld() && LogHeld()) {
    while (consoleLog[readPos] != '\n' && LogHeld() > 1) readPos = (readPos + 1) % CON_LOG_SIZE;
    readPos = (readPos + 1) % CON_LOG_SIZE;
  }
  if (length > CON_LOG_SIZE - 1) return 0;
  unsigned first = CON_LOG_SIZE - writePos;
  if (first > length) first = length;
  memcpy(consoleLog + writePos, msg, first);
  memcpy(consoleLog, msg + first, length - first);
  writePos = (writePos + length) % CON_LOG_SIZE;
  return (int)length;
}

int CON_LogRead(char *out, int outSize) {
  if (outSize <= 0) return 0;
  unsigned n = LogHeld();
  if ((unsigned)outSize < n) n = (unsigned)outSize;
  unsigned first = CON_LOG_SIZE - readPos;
  if (first > n) first = n;
  memcpy(out, consoleLog + readPos, first);
  memcpy(out + first, consoleLog, n - first);
  readPos = (readPos + n) % CON_LOG_SIZE;
  return (int)n;
}

// ---- colour output

int CON_AnsiColour(int index) {
  index &= 31;
  if (index < 8) return br3ToAnsi[index];
  // The 16-colour map's pairs 1 to 8 stand for colour indexes 0 to 7.
  return br3ToAnsi[colour16map[0][index].pair - 1];
}

void Sys_AnsiColorPrint(const char *msg) {
  char buffer[CON_TEXT_SIZE];
  int length = 0;
  auto flush = [&]() {
    if (length) WriteAll(outFd, buffer, (size_t)length);
    length = 0;
  };
  while (*msg) {
    if (Br_IsColorString(msg) || *msg == '\n') {
      flush();
      char seq[16];
      if (*msg == '\n') {
        // Every line ends in the terminal's default colour.
        WriteAll(outFd, "\033[0m\n", 5);
        msg++;
      } else {
        int n = snprintf(seq, sizeof(seq), "\033[%dm", CON_AnsiColour(Br_ColorIndex(msg[1])));
        WriteAll(outFd, seq, (size_t)n);
        msg += 2;
      }
      continue;
    }
    if (msg[0] == BR_COLOR_ESCAPE && msg[1] == BR_COLOR_ESCAPE) msg++;  // two carets print one
    buffer[length++] = *msg++;
    if (length == CON_TEXT_SIZE - 1) flush();  // long texts go out in pieces, whole
  }
  flush();
}

// ---- hiding and showing the input line

// Only raw mode draws a prompt: piped runs keep standard output clean.
void CON_Hide(void) {
  if (!ttycon_on) return;
  if (ttycon_hide) {
    ttycon_hide++;
    return;
  }
  int chars = Br_UTF8Strlen(TTY_con.buffer) + (int)strlen(CON_PROMPT);
  for (int i = 0; i < chars; i++) WriteAll(STDOUT_FILENO, "\b \b", 3);
  ttycon_hide++;
}

void CON_Show(void) {
  if (!ttycon_on) return;
  if (ttycon_hide > 0) ttycon_hide--;
  if (ttycon_hide) return;
  WriteAll(STDOUT_FILENO, CON_PROMPT, strlen(CON_PROMPT));
  WriteAll(STDOUT_FILENO, TTY_con.buffer, strlen(TTY_con.buffer));
}

// ---- start and end

void CON_SigCont(int signum) { ttycon_reinit = 1; }

void CON_Init_tty(void) {
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  signal(SIGCONT, CON_SigCont);
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL, 0) | O_NONBLOCK);

  if (!stdinIsATTY) {
    if (!stdin_active) Com_Printf("tty console mode disabled\n");
    ttycon_on = brfalse;
    stdin_active = brtrue;
    return;
  }

  Field_Clear(&TTY_con);
  struct termios tc;
  if (tcgetattr(STDIN_FILENO, &tc) < 0) {
    Com_Printf("tty console mode disabled\n");
    ttycon_on = brfalse;
    stdin_active = brtrue;
    return;
  }
  // After a stop and continue the terminal may still be in our raw mode:
  // what is restored at exit stays the settings found at the first start.
  if (!TTY_saved) {
    TTY_tc = tc;
    TTY_saved = brtrue;
  }
  TTY_erase = TTY_tc.c_cc[VERASE];
  tc = TTY_tc;
  tc.c_lflag &= ~(tcflag_t)(ECHO | ICANON);
  tc.c_iflag &= ~(tcflag_t)(ISTRIP | INPCK);
  tc.c_cc[VMIN] = 1;
  tc.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &tc);
  ttycon_on = brtrue;
  ttycon_hide = 1;  // CON_Show draws the prompt once
  CON_Show();
}

void CON_Shutdown_tty(void) {
  if (ttycon_on) {
    CON_Hide();
    tcsetattr(STDIN_FILENO, TCSADRAIN, &TTY_tc);
    ttycon_on = brfalse;
  }
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL, 0) & ~O_NONBLOCK);
}

void CON_Print_tty(const char *msg) {
  CON_Hide();
  if (com_ansiColor && com_ansiColor->integer) Sys_AnsiColorPrint(msg);
  else WriteAll(outFd, msg, strlen(msg));
  CON_Show();
}

// ---- input

// One byte of standard input, waiting up to `ms` milliseconds; -1 when none comes.
static int ReadByte(int ms) {
  unsigned char c;
  if (ms > 0) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
  }
  return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

static void ShowLine(const char *line) {
  CON_Hide();
  Field_Set(&TTY_con, line);
  CON_Show();
}

static char *RawInput(void) {
  int key = ReadByte(0);
  if (key < 0) return nullptr;
  int len = (int)strlen(TTY_con.buffer);

  if (key == TTY_erase || key == 127 || key == 8) {
    if (len > 0) {
      // Back over one whole character, continuation bytes included.
      int off = len - 1;
      while (off > 0 && Br_UTF8ContByte(TTY_con.buffer[off])) off--;
      TTY_con.buffer[off] = 0;
      TTY_con.cursor = Br_UTF8Strlen(TTY_con.buffer);
      WriteAll(STDOUT_FILENO, "\b \b", 3);
    }
    return nullptr;
  }
  if (key >= 32 && key <= 126) {
    if (len < TTY_LINE_MAX) {
      TTY_con.buffer[len] = (char)key;
      TTY_con.buffer[len + 1] = 0;
      TTY_con.cursor++;
      char c = (char)key;
      WriteAll(STDOUT_FILENO, &c, 1);
    }
    return nullptr;
  }
  if (key == 0) return nullptr;  // a NUL would end the line's text early
  if (key == '\n') {
    const char *line = TTY_con.buffer;
    if (*line == '/' || *line == '\\') line++;
    Com_sprintf(text, sizeof(text), "\\%s", line);
    Hist_Add(text);
    Field_Clear(&TTY_con);
    WriteAll(STDOUT_FILENO, "\n" CON_PROMPT, 1 + strlen(CON_PROMPT));
    return text + 1;
  }
  if (key == '\t') {
    CON_Hide();
    Cmd_TokenizeString(TTY_con.buffer);
    Field_AutoComplete(&TTY_con, CON_PROMPT);
    CON_Show();
    return nullptr;
  }

  // An escape sequence: the arrow keys walk the history. Keys typed after
  // it may have come in the same read (Up and Enter, say): they stay
  // queued and are handled next, in order.
  int k = ReadByte(ESCAPE_WAIT_MS);
  if (k == '[' || k == 'O') {
    const int introducer = k;
    k = ReadByte(ESCAPE_WAIT_MS);
    switch (k) {
    case 'A':
      ShowLine(Hist_Prev());
      return nullptr;
    case 'B': {
      const char *next = Hist_Next();
      if (next) {
        ShowLine(next);
      } else if (TTY_con.buffer[0]) {
        Hist_Add(TTY_con.buffer);
        ShowLine("");
      }
      return nullptr;
    }
    case 'C':
    case 'D':
      return nullptr;
    default:
      // Any other key's sequence is skipped up to its final byte, and no further.
      if (introducer == '[')
        while (k >= CSI_MIDDLE_FIRST && k <= CSI_MIDDLE_LAST) k = ReadByte(ESCAPE_WAIT_MS);
      break;
    }
  }
  Com_DPrintf("droping ISCTL sequence: %d, TTY_erase: %d\n", k, TTY_erase);
  return nullptr;
}

// Piped input: one whole line per call, without its newline. A line longer
// than the field is cut there and the rest of it skipped; bytes after a
// newline wait for the next call.
static char *LineInput(void) {
  for (;;) {
    char *nl = (char *)memchr(pendingInput, '\n', (size_t)pendingLen);
    if (nl || pendingLen == TTY_LINE_MAX) {
      int len = nl ? (int)(nl - pendingInput) : pendingLen;
      memcpy(text, pendingInput, (size_t)len);
      text[len] = 0;
      int used = nl ? len + 1 : len;
      pendingLen -= used;
      memmove(pendingInput, pendingInput + used, (size_t)pendingLen);
      if (!nl) discardToNewline = brtrue;
      return text;
    }
    ssize_t r = read(STDIN_FILENO, pendingInput + pendingLen, (size_t)(TTY_LINE_MAX - pendingLen));
    if (r < 0) return nullptr;
    if (r == 0) {
      stdin_active = brfalse;
      discardToNewline = brfalse;
      if (!pendingLen) return nullptr;
      memcpy(text, pendingInput, (size_t)pendingLen);
      text[pendingLen] = 0;
      pendingLen = 0;
      return text;
    }
    if (discardToNewline) {
      char *end = (char *)memchr(pendingInput + pendingLen, '\n', (size_t)r);
      if (!end) continue;
      discardToNewline = brfalse;
      int keep = (int)(pendingInput + pendingLen + r - (end + 1));
      memmove(pendingInput + pendingLen, end + 1, (size_t)keep);
      r = keep;
    }
    pendingLen += (int)r;
  }
}

char *CON_Input_tty(void) {
  if (ttycon_reinit) {
    ttycon_reinit = 0;
    CON_Init_tty();
  }
  if (ttycon_on) return RawInput();
  if (stdin_active) return LineInput();
  return nullptr;
}
