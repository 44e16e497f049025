// br_shared.h: the shared utilities, compiled into the engine and, as the
// same code, into the renderer library (each with its own static buffers).
// Both deliverables provide Com_Error and Com_Printf: the engine's report
// through the core, the renderer's forward through refimport_t.
// Nothing here may touch engine-only state.
#pragma once

#include "br_types.h"

// Provided by each deliverable.
void Com_Error(int level, const char *fmt, ...) BR_PRINTF(2, 3) BR_NORETURN;
void Com_Printf(const char *fmt, ...) BR_PRINTF(1, 2);

#include "br_string.h" // strings and formatting
#include "br_parse.h"  // script tokenizer
#include "br_info.h"   // info strings, colour codes, UTF-8
#include "br_path.h"   // paths, grow lists, memory streams, byte order
#include "br_math.h"   // vectors, planes, bounds, matrices, quaternions
#include "br_matrix.h" // matrices, quaternions, projections
#include "br_snap.h"   // float conversion and vector snapping
