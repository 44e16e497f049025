// errors.h: printing and the error kinds' effects. Com_Error itself is
// declared in br_shared.h because the shared utilities raise it too.
#pragma once

#include "br_types.h"
#include <setjmp.h>

#define MAXPRINTMSG 4096          // one formatted print or error message, terminator included
#define ERROR_FAST_MSEC 100       // errors closer than this to the previous one count as a run
#define ERROR_FAST_FATAL_COUNT 4  // the run's error that brings the count here is fatal (the fifth)

// Formats and prints to the console, the terminal and the log file (or into
// the redirect buffer while one is installed); answers the text's length.
int Com_VPrintf(const char *fmt, va_list ap);
void Com_DPrintf(const char *fmt, ...) BR_PRINTF(1, 2);

// Capture of printed text (remote console answers). `flush` receives the
// buffer whenever the next text would not fit, and once more at the end.
void Com_BeginRedirect(char *buffer, int buffersize, void (*flush)(char *));
void Com_EndRedirect(void);

// The recovery point of the current frame (or of start-up). Errors of the
// drop and disconnect kinds longjmp here; code between it and a raise must
// hold no object whose destructor matters.
extern jmp_buf abortframe;
extern brboolean com_errorEntered;             // an error is being handled
extern char com_errorMessage[MAXPRINTMSG];     // the message of the last error
extern fileHandle_t logfile;                   // the console log "dornconsole.log", 0 when closed

// The rate rule of errors in quick succession.
typedef struct {
  int lastErrorTime;
  brboolean errorSeen;  // a previous error exists, so lastErrorTime means something
  int errorCount;       // errors of the current run after its first
} errorRate_t;
// Records an error raised at `now` (milliseconds); answers whether it is the
// fifth of a run in which each came less than ERROR_FAST_MSEC after the one
// before, which makes it fatal.
brboolean Com_ErrorRateStep(errorRate_t *rate, int now);
// Forgets the errors seen so far, for programs that provoke drop errors on
// purpose one after another (fuzz targets, tests of refused input).
void Com_ResetErrorRate(void);

void Com_Error_f(void);      // developer command "error"
void Com_CloseLogFile(void); // closes the console log and forgets its handle
