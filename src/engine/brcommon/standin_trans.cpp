// standin_trans.cpp: STAND-IN for message translation: every text passes unchanged.
#include "brcommon.h"

void Trans_Init(void) {}
const char *Trans_Gettext(const char *msgid) { return msgid; }
