// sys_dialog.cpp: the engine's contact with the desktop outside its window:
// message dialogs through outside dialog programs, the X11 clipboard
// selections, the Num Lock state, and web pages opened through the URL
// script (now or after the engine quits) or a browser.
// Owns the clipboard's X11 connection details, the quit-once guard for URL
// requests and the environment saved at process start. Main thread only.
// URLs may come from servers and modules: only plain http/https addresses
// are ever handed to an outside program, as one argument, never through a
// shell. Modules can also change the engine's own environment ("setenv"), so
// every program started here runs with, and is chosen by, the environment
// the engine started with.
#include "brcommon.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- limits

#define MAX_SYSTEM_ARGS 14          // arguments Sys_System passes on after the program
#define DIALOG_ARG_SIZE 512         // "--text=..." and "--title=..." are cut to 511 bytes
// Another X client owns the selection: its answer may never come, or be
// huge. Callers want a line of text, so the wait and the size are bounded.
#define SELECTION_WAIT_MSEC 1000
#define MAX_SELECTION_BYTES (1 << 20)
#define MAX_SELECTION_WORDS (MAX_SELECTION_BYTES / 4) // the property length is counted in 32-bit units

// ---- state

static struct {
  brboolean tried, ok;
  Display *display;
  Window window;
  void (*lock)(void);
  void (*unlock)(void);
  Atom utf8;
} x11;

static brboolean doexit_spamguard;

// A deep copy of the environment at process start (null until taken).
static char **savedEnvironment;

// ---- the saved environment

void Sys_SaveEnvironment(void) {
  if (savedEnvironment) {
    for (char **e = savedEnvironment; *e; e++) free(*e);
    free(savedEnvironment);
    savedEnvironment = nullptr;
  }
  int count = 0;
  while (environ[count]) count++;
  char **copy = (char **)calloc((size_t)count + 1, sizeof(char *));
  if (!copy) return;  // then children inherit the live environment, as before
  for (int i = 0; i < count; i++) {
    copy[i] = strdup(environ[i]);
    if (!copy[i]) {
      for (int j = 0; j < i; j++) free(copy[j]);
      free(copy);
      return;
    }
  }
  savedEnvironment = copy;
}

const char *Sys_SavedEnv(const char *name) {
  if (!savedEnvironment) return getenv(name);
  size_t len = strlen(name);
  for (char **e = savedEnvironment; *e; e++)
    if (!strncmp(*e, name, len) && (*e)[len] == '=') return *e + len + 1;
  return nullptr;
}

// In a child just forked: the program is looked up on, and runs with, the
// saved environment. Only a pointer changes, which is safe after fork.
static void UseSavedEnvironment(void) {
  if (savedEnvironment) environ = savedEnvironment;
}

// ---- processes

// Starts program with args (null-terminated) and waits for it. Answers its
// exit status, or -1 when no child could be made, the program could not be
// started or it ended by a signal, so that callers can try another program.
static int RunAndWait(const char *program, char *const argv[]) {
  int failPipe[2];
  if (pipe2(failPipe, O_CLOEXEC) < 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(failPipe[0]);
    close(failPipe[1]);
    return -1;
  }
  if (pid == 0) {
    close(failPipe[0]);
    UseSavedEnvironment();
    execvp(program, argv);
    // Only reached when the exec failed: tell the parent through the pipe,
    // which a successful exec would have closed without a byte.
    int err = errno;
    if (write(failPipe[1], &err, sizeof(err)) < 0) {
    }
    _exit(2);
  }
  close(failPipe[1]);
  int err;
  ssize_t got;
  do got = read(failPipe[0], &err, sizeof(err));
  while (got < 0 && errno == EINTR);
  close(failPipe[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (got > 0) return -1;
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int Sys_System(const char *program, ...) {
  const char *argv[MAX_SYSTEM_ARGS + 2];
  int argc = 0;
  argv[argc++] = program;
  va_list ap;
  va_start(ap, program);
  const char *arg;
  while (argc < MAX_SYSTEM_ARGS + 1 && (arg = va_arg(ap, const char *)) != nullptr) argv[argc++] = arg;
  va_end(ap);
  argv[argc] = nullptr;
  return RunAndWait(program, (char *const *)argv);
}

brboolean Sys_Fork(const char *path, const char *cmdLine) {
  pid_t pid = fork();
  if (pid < 0) return brfalse;
  if (pid == 0) {
    UseSavedEnvironment();
    execl(path, path, cmdLine, (char *)nullptr);
    fprintf(stderr, "execl failed: %s\n", strerror(errno));
    _exit(0);
  }
  return brtrue;
}

// ---- dialogs

typedef enum { DP_NONE, DP_ZENITY, DP_KDIALOG, DP_XMESSAGE } dialogProgram_t;

int Sys_ZenityCommand(dialogType_t type, const char *message, const char *title) {
  static const char *kinds[] = {"--info", "--warning", "--error", "--question", "--question"};
  char text[DIALOG_ARG_SIZE], caption[DIALOG_ARG_SIZE];
  Com_sprintf(text, sizeof(text), "--text=%s", message);
  Com_sprintf(caption, sizeof(caption), "--title=%s", title);
  switch (type) {
    case DT_YES_NO:
      return Sys_System("zenity", kinds[type], text, caption, "--ok-label=Yes", "--cancel-label=No", nullptr);
    case DT_OK_CANCEL:
      return Sys_System("zenity", kinds[type], text, caption, "--ok-label=OK", "--cancel-label=Cancel", nullptr);
    default:
      return Sys_System("zenity", kinds[type], text, caption, nullptr);
  }
}

int Sys_KdialogCommand(dialogType_t type, const char *message, const char *title) {
  static const char *kinds[] = {"--msgbox", "--sorry", "--error", "--warningyesno", "--warningcontinuecancel"};
  return Sys_System("kdialog", kinds[type], "--title", title, message, nullptr);
}

int Sys_XmessageCommand(dialogType_t type, const char *message, const char *title) {
  static const char *buttons[] = {"OK", "OK", "OK", "Yes:0,No:1", "OK:0,Cancel:1"};
  return Sys_System("xmessage", "-center", "-buttons", buttons[type], message, nullptr);
}

dialogResult_t Sys_Dialog(dialogType_t type, const char *message, const char *title) {
  if ((int)type < DT_INFO || type > DT_OK_CANCEL) type = DT_ERROR;
  const char *session = Sys_SavedEnv("DESKTOP_SESSION");
  dialogProgram_t preferred = DP_NONE;
  if (session && !Br_stricmp(session, "gnome")) preferred = DP_ZENITY;
  else if (session && !Br_stricmp(session, "kde")) preferred = DP_KDIALOG;

  int result;
  if (preferred == DP_ZENITY) result = Sys_ZenityCommand(type, message, title);
  else if (preferred == DP_KDIALOG) result = Sys_KdialogCommand(type, message, title);
  else {
    result = Sys_ZenityCommand(type, message, title);
    if (result < 0) result = Sys_KdialogCommand(type, message, title);
    if (result < 0) result = Sys_XmessageCommand(type, message, title);
  }

  if (result < 0) {
    Com_DPrintf("^3WARNING: failed to show a dialog\n");
    return DR_OK;
  }
  if (type == DT_YES_NO || type == DT_OK_CANCEL) return result == 0 ? DR_YES : DR_NO;
  return DR_OK;
}

// ---- web pages

// Only plain web addresses leave the engine: no other scheme, no blank or
// control byte, and never a leading '-' that a program would take for an option.
brboolean Sys_IsSafeURL(const char *url) {
  if (Br_stricmpn(url, "http://", 7) && Br_stricmpn(url, "https://", 8)) return brfalse;
  for (const unsigned char *p = (const unsigned char *)url; *p; p++)
    if (*p < 0x21 || *p == 0x7F) return brfalse;
  return brtrue;
}

void Sys_DoStartProcess(const char *cmdline, const char *argument) { Sys_Fork(cmdline, argument); }

static void Sys_StartProcess(const char *script, const char *url, brboolean doexit) {
  if (doexit) {
    Com_DPrintf("Sys_StartProcess %s %s (delaying to final exit)\n", script, url);
    Sys_SetExitCommand(script, url);
    Cbuf_ExecuteText(EXEC_APPEND, "quit\n");
    return;
  }
  Com_DPrintf("Sys_StartProcess %s %s\n", script, url);
  Sys_DoStartProcess(script, url);
}

void Sys_OpenURL(const char *url, brboolean doexit) {
  if (doexit_spamguard) {
    Com_DPrintf("Sys_OpenURL: already in a doexit sequence, ignoring %s\n", url);
    return;
  }
  if (!Sys_IsSafeURL(url)) {
    Com_Printf("Refusing to open a URL that is not a plain http or https address\n");
    return;
  }
  Com_Printf("Open URL: %s\n", url);

  // The current directory is not searched: it may be anybody's.
  const char *roots[] = {Cvar_VariableString("fs_homepath"), Cvar_VariableString("fs_basepath")};
  char script[MAX_OSPATH];
  brboolean found = brfalse;
  for (const char *root : roots) {
    if (!root[0]) continue;
    Com_sprintf(script, sizeof(script), "%s/%s", root, "openurl.sh");
    if (access(script, X_OK) == 0) {
      found = brtrue;
      break;
    }
    Com_DPrintf("%s not found\n", script);
  }
  if (!found) {
    Com_Printf("Can't find script '%s' to open requested URL (use +set developer 1 for more verbosity)\n",
               "openurl.sh");
    return;
  }
  Com_DPrintf("URL script: %s\n", script);
  if (doexit) doexit_spamguard = brtrue;
  Sys_StartProcess(script, url, doexit);
}

brboolean Sys_OpenUrl(const char *url) {
  if (!Sys_IsSafeURL(url)) {
    Com_Printf("Refusing to open a URL that is not a plain http or https address\n");
    return brtrue;
  }
  const char *browser = Sys_SavedEnv("BROWSER");
  const char *kde = Sys_SavedEnv("KDE_FULL_SESSION");
  const char *gnome = Sys_SavedEnv("GNOME_DESKTOP_SESSION_ID");
  const char *program;
  if (browser && *browser) program = browser;
  else if (kde && !Br_stricmp(kde, "true")) program = "konqueror";
  else if (!gnome) program = "/usr/bin/firefox";
  else program = "gnome-open";

  pid_t pid = fork();
  if (pid == 0) {
    // No permission bits are changed here: the program must already be runnable.
    UseSavedEnvironment();
    execlp(program, program, url, (char *)nullptr);
    fprintf(stderr, "Exec Failed for: %s\n", program);
    _exit(255);
  }
  return brtrue;
}

// ---- X11

static brboolean X11Connect(void) {
  if (x11.tried) return x11.ok;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11) {
    Com_Printf("Not on X11? (%d)\n", SDL_GetWMInfo(&info) > 0 ? (int)info.subsystem : -1);
    return brfalse;
  }
  x11.tried = brtrue;
  x11.display = info.info.x11.display;
  x11.window = info.info.x11.window;
  x11.lock = info.info.x11.lock_func;
  x11.unlock = info.info.x11.unlock_func;
  x11.utf8 = XInternAtom(x11.display, "UTF8_STRING", False);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  x11.ok = brtrue;
  return brtrue;
}

// Waits on SDL's queue for the owner's answer to our conversion request;
// every other event taken meanwhile is discarded.
static brboolean WaitSelectionNotify(void) {
  const Uint32 start = SDL_GetTicks();
  while (SDL_GetTicks() - start < SELECTION_WAIT_MSEC) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type != SDL_SYSWMEVENT) continue;
      XEvent &xe = ev.syswm.msg->event.xevent;
      if (xe.type == SelectionNotify && xe.xselection.requestor == x11.window) return brtrue;
    }
    SDL_Delay(1);
  }
  return brfalse;
}

char *Sys_GetClipboardData(clipboard_t clip) {
  if (!X11Connect()) return nullptr;
  Display *dpy = x11.display;
  Atom target = XInternAtom(dpy, "KORVATH_SELECTION", False);
  Atom candidates[3];
  int count = 0;
  if (clip == SELECTION_CLIPBOARD) candidates[count++] = XInternAtom(dpy, "CLIPBOARD", False);
  if (clip != SELECTION_SECONDARY) candidates[count++] = XA_PRIMARY;
  candidates[count++] = XA_SECONDARY;

  x11.lock();
  Window owner = None;
  Atom selection = None;
  for (int i = 0; i < count; i++) {
    Window w = XGetSelectionOwner(dpy, candidates[i]);
    if (candidates[i] == XA_SECONDARY || (w != None && w != x11.window)) {
      owner = w;
      selection = candidates[i];
      break;
    }
  }
  Window source;
  if (owner != None && owner != x11.window) {
    XConvertSelection(dpy, selection, x11.utf8, target, x11.window, CurrentTime);
    XFlush(dpy);
    x11.unlock();
    if (!WaitSelectionNotify()) return nullptr;
    x11.lock();
    source = x11.window;
  } else {
    source = RootWindow(dpy, DefaultScreen(dpy));
  }

  Atom type;
  int format;
  unsigned long items, remaining;
  unsigned char *data = nullptr;
  char *result = nullptr;
  if (XGetWindowProperty(dpy, source, target, 0, MAX_SELECTION_WORDS, False, x11.utf8, &type, &format, &items,
                         &remaining, &data) == Success) {
    if (type == x11.utf8 && data) {
      size_t len = items * (size_t)(format / 8);
      result = (char *)Z_Malloc((int)len + 1);
      memcpy(result, data, len);
      result[len] = 0;
    }
    if (data) XFree(data);
  }
  x11.unlock();
  return result;
}

brboolean Sys_IsNumLockDown(void) {
  // The display SDL opened is the one the engine's window lives on; without
  // it, the user's own display; never a fixed name.
  Display *dpy = (x11.ok) ? x11.display : nullptr;
  brboolean own = brfalse;
  if (!dpy) {
    const char *name = getenv("DISPLAY");
    if (!name || !*name) return brfalse;
    dpy = XOpenDisplay(name);
    if (!dpy) return brfalse;
    own = brtrue;
  }
  XKeyboardState state;
  XGetKeyboardControl(dpy, &state);
  if (own) XCloseDisplay(dpy);
  return (state.led_mask & 2) ? brtrue : brfalse;
}
