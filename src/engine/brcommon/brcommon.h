// brcommon.h: the engine core's public face. Every engine source includes
// this one header; each subsystem declares its interface in its own header
// listed here, so that subsystems can be replaced and tested one at a time.
// Declarations only: no state lives here.
#pragma once

#include "br_shared.h"

#include "errors.h"  // Com_Error kinds and effects, printing, the recovery point
#include "mem.h"     // zone and hunk memory
#include "cmd.h"     // command buffer, tokenizer, command table
#include "cmd_script.h" // script commands, aliases and delays
#include "cvar.h"    // console variables
#include "events.h"  // event queue and journal
#include "files.h"   // the virtual file system
#include "checksum.h" // MD4 block checksum and MD5
#include "common.h"  // start-up, the frame loop and the core settings
#include "field.h"   // the edited input line, completion and the console history
#include "com_util.h" // wildcard filters, info printing, clock, voice targets, random bytes
#include "crypto.h"    // big numbers on the zone, random source for keys
#include "dl.h"        // HTTP downloads
#include "hashtable.h" // string-keyed hash table (process heap, any one thread)
#include "parse.h"     // the script precompiler and its source handles
#include "sys/sys.h" // the platform layer the core calls
#include "gamestate.h" // entity, player and user-command records shared with the game
#include "msg.h"     // message buffers, Huffman coding, delta compression
#include "net.h"     // addresses, sockets, the network channel and loopback
#include "vm.h"      // the module runtime
#include "translate.h" // message translation

// What the core calls in its neighbours: the collision model, the server and
// the client.
#include "cm_public.h"
#include "server/sv_public.h"
#include "client/cl_public.h"
