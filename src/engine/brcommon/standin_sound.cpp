// standin_sound.cpp: STAND-IN for the sound front end the file system calls:
// with no back end active there is nothing to silence. Replaced by sound.
#include "brcommon.h"

void S_ClearSoundBuffer(void) {}
