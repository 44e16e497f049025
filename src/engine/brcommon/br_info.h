// br_info.h: placeholder, filled by the shared utility it names in br_shared.h.
#pragma once
#include "br_types.h"

char *Br_CleanStr(char *string);
