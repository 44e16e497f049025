// errors.h: printing and the error kinds' effects. Com_Error itself is
// declared in br_shared.h because the shared utilities raise it too.
#pragma once

#include "br_types.h"
#include <setjmp.h>

void Com_VPrintf(const char *fmt, va_list ap);
void Com_DPrintf(const char *fmt, ...) BR_PRINTF(1, 2);

// The recovery point of the current frame (or of start-up). Errors of the
// drop and disconnect kinds longjmp here; code between it and a raise must
// hold no object whose destructor matters.
extern jmp_buf abortframe;
extern brboolean com_errorEntered;  // an error is being handled

void Com_Error_f(void);      // developer command "error"
void Com_CloseLogFile(void); // closes the console log and forgets its handle
