// standin_dialog.cpp: STAND-IN for message dialogs: there is no dialog
// program support yet, so every dialog counts as not shown.
#include "brcommon.h"

dialogResult_t Sys_Dialog(dialogType_t type, const char *message, const char *title) {
  Com_DPrintf("dialog not shown: %s: %s\n", title, message);
  return DR_CANCEL;
}
