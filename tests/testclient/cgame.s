# The bytecode test cgame module: CG_INIT and CG_SHUTDOWN logged as in the
# native module (without loading the map), CG_CROSSHAIR_PLAYER and
# CG_LAST_ATTACKER answering -1, and two probes for the engine's range
# checks: "tcg_range" hands CG_ARGV a buffer whose size runs far past the
# module's data segment ("ARGV out of range! [...]"), "tcg_snaprange" asks
# CG_GETSNAPSHOT for the current snapshot into a record outside the segment.
# Every other entry answers 0; nothing fetches snapshots or server commands.
# Assembled by brvmasm; vmMain's frame is 64 bytes, so the command is at
# LOCAL 72 and its arguments from LOCAL 76 on.
# address 0 is the null pointer to the engine: nothing lives there
.data reserved 0
# the assembler keeps texts as written: a line end is this data word
.data newline 10
.string initText "tcg_init client="
.string shutdownText "tcg_shutdown"
.string rangeName "tcg_range"
.string snapRangeName "tcg_snaprange"
.bss argument 64
.bss snapNumber 4
.bss snapTime 4
.proc vmMain 64
  LOCAL 72
  LOAD4
  CONST 0
  EQ init
  LOCAL 72
  LOAD4
  CONST 1
  EQ shutdown
  LOCAL 72
  LOAD4
  CONST 2
  EQ command
  LOCAL 72
  LOAD4
  CONST 5
  EQ nobody
  LOCAL 72
  LOAD4
  CONST 6
  EQ nobody
  CONST 0
  LEAVE 64
nobody:
  CONST -1
  LEAVE 64
# CG_INIT(messageNum, commandSequence, clientNum, demo): the handshake first
init:
  .version
  CONST &initText
  ARG 8
  LOCAL 84
  LOAD4
  ARG 12
  .syscall 224
  POP
  CONST 0
  LEAVE 64
# CG_SHUTDOWN: CG_PRINT
shutdown:
  CONST &shutdownText
  ARG 8
  .syscall 256
  POP
  CONST &newline
  ARG 8
  .syscall 256
  POP
  CONST 0
  LEAVE 64
# CG_CONSOLE_COMMAND: CG_ARGV(0, argument, 64), then TRAP_MEMCMP with each probe's name
command:
  CONST 0
  ARG 8
  CONST &argument
  ARG 12
  CONST 64
  ARG 16
  .syscall 266
  POP
  CONST &argument
  ARG 8
  CONST &rangeName
  ARG 12
  CONST 10
  ARG 16
  .syscall 2
  CONST 0
  EQ range
  CONST &argument
  ARG 8
  CONST &snapRangeName
  ARG 12
  CONST 14
  ARG 16
  .syscall 2
  CONST 0
  EQ snaprange
  CONST 0
  LEAVE 64
# a megabyte from the argument buffer on: past the end of the segment
range:
  CONST 0
  ARG 8
  CONST &argument
  ARG 12
  CONST 1048576
  ARG 16
  .syscall 266
  POP
  CONST 1
  LEAVE 64
# CG_GETCURRENTSNAPSHOTNUMBER, then CG_GETSNAPSHOT into an address far outside the segment
snaprange:
  CONST &snapNumber
  ARG 8
  CONST &snapTime
  ARG 12
  .syscall 350
  POP
  CONST &snapNumber
  LOAD4
  ARG 8
  CONST 2147479552
  ARG 12
  .syscall 351
  POP
  CONST 1
  LEAVE 64
