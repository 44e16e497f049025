// pending.h: interfaces of core subsystems that exist only as stand-ins so
// far. Each moves to its subsystem's own header when that subsystem is built.
#pragma once

#include "br_types.h"

// line editing history and completion
void Hist_Load(void);
void Field_CompleteCommand(char *cmd, brboolean doCommands, brboolean doCvars);

// script delays
void Cdelay_Frame(void);

// network channel and sockets
void Netchan_Init(int port);
void NET_FlushPacketQueue(void);



// sound: silences the active back end at once
void S_ClearSoundBuffer(void);
