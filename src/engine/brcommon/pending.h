// pending.h: interfaces of core subsystems that exist only as stand-ins so
// far. Each moves to its subsystem's own header when that subsystem is built.
#pragma once

#include "br_types.h"


// sound: silences the active back end at once
void S_ClearSoundBuffer(void);
