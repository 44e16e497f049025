// br_path.h: placeholder, filled by the shared utility it names in br_shared.h.
#pragma once
#include "br_types.h"

void COM_DefaultExtension(char *path, int maxSize, const char *extension);
char *Br_CleanDirName(char *dirname);
