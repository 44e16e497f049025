// standin_msg.cpp: STAND-IN for the delta coder's change-vector report.
#include "brcommon.h"

void MSG_ReportChangeVectors_f(void) {}
