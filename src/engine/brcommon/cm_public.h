// cm_public.h: what the core reads in the collision model.
#pragma once

extern int c_traces, c_brush_traces, c_patch_traces, c_trisoup_traces, c_pointcontents;
