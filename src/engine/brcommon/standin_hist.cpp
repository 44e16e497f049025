// standin_hist.cpp: STAND-IN for the console history and completion:
// nothing is loaded, nothing completes.
#include "brcommon.h"

void Hist_Load(void) {}
void Field_CompleteCommand(char *cmd, brboolean doCommands, brboolean doCvars) {}
void Field_CompleteFilename(const char *dir, const char *ext, brboolean stripExt) {}
void Field_CompleteAlias(void) {}
void Field_CompleteDelay(void) {}
