// gamestate.h: the networked game-state records that the engine, the game
// module interface and the delta coder share: trajectories, entity states,
// player states and user commands, with their limits.
// Owns no state. Layout is part of the module interface: every member the
// delta coder transmits is 32 bits wide, and members are only ever added at
// the end of a record.
#pragma once

#include "br_types.h"

// ---- limits
#define GENTITYNUM_BITS 10                 // bits of an entity number on the wire
#define MAX_GENTITIES (1 << GENTITYNUM_BITS)
#define ENTITYNUM_NONE (MAX_GENTITIES - 1) // also marks a removed entity
#define ENTITYNUM_WORLD (MAX_GENTITIES - 2)

#define MAX_STATS 16
#define MAX_PERSISTANT 16
#define MAX_MISC 16
#define MAX_EVENTS 4 // event ring of an entity or a player

// ---- trajectories
typedef struct {
  int trType; // kind of movement; an int so the record stays 32-bit per member
  int trTime;
  int trDuration;
  vec3_t trBase;
  vec3_t trDelta;
} trajectory_t;

// ---- the networked state of one entity
typedef struct entityState_s {
  int number; // entity index, 0 .. MAX_GENTITIES-1
  int eType;
  int eFlags;

  trajectory_t pos;  // position
  trajectory_t apos; // angles

  int time;
  int time2;

  vec3_t origin;
  vec3_t origin2;
  vec3_t angles;
  vec3_t angles2;

  int otherEntityNum;
  int otherEntityNum2;
  int groundEntityNum; // ENTITYNUM_NONE when in the air

  int constantLight;
  int loopSound;

  int modelindex;
  int modelindex2;
  int clientNum;
  int frame;

  int solid;

  int event;
  int eventParm;
  int eventSequence;
  int events[MAX_EVENTS];
  int eventParms[MAX_EVENTS];

  int weapon;
  int legsAnim;
  int torsoAnim;
  int misc;
  int generic1;
  int weaponAnim;
} entityState_t;

// ---- the networked state of one player
typedef struct playerState_s {
  int commandTime;
  int pm_type;
  int bobCycle;
  int pm_flags;
  int pm_time;

  vec3_t origin;
  vec3_t velocity;
  int weaponTime;
  int gravity;
  int speed;
  int delta_angles[3];

  int groundEntityNum;
  int legsTimer;
  int legsAnim;
  int torsoTimer;
  int torsoAnim;
  int movementDir;

  vec3_t grapplePoint;
  int eFlags;

  int eventSequence;
  int events[MAX_EVENTS];
  int eventParms[MAX_EVENTS];
  int oldEventSequence;

  int externalEvent;
  int externalEventParm;
  int externalEventTime;

  int clientNum;
  int weapon;
  int weaponstate;

  vec3_t viewangles;
  int viewheight;

  int damageEvent;
  int damageYaw;
  int damagePitch;
  int damageCount;

  int stats[MAX_STATS];
  int persistant[MAX_PERSISTANT];
  int misc[MAX_MISC];

  int Ammo;
  int clips;
  int tauntTimer;
  int generic1;
  int loopSound;
  int otherEntityNum;
  int weaponAnim;

  // kept locally, never transmitted
  int ping;
  int pmove_framecount;
  int entityEventSequence;
} playerState_t;

// ---- one player input command
typedef struct usercmd_s {
  int serverTime;
  int angles[3]; // 16-bit angles, angle x 65536 / 360
  signed char forwardmove, rightmove, upmove; // -127 .. 127
  byte buttons[2]; // bit n of the 16 is game button n
  byte weapon;
  byte flags;
  byte doubleTap; // a direction or 0, three bits
  byte identClient;
} usercmd_t;
