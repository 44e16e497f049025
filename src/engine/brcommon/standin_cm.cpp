// standin_cm.cpp: STAND-IN for the collision model's counters read by the frame loop.
#include "brcommon.h"

int c_traces, c_brush_traces, c_patch_traces, c_trisoup_traces, c_pointcontents;
