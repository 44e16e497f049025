// br_math.h: placeholder, filled by the shared utility it names in br_shared.h.
#pragma once
#include "br_types.h"
