# The bytecode test ui module: the interface version, UI_INIT and UI_SHUTDOWN
# logged as in the native module, and one probe, "tui_range", that hands
# UI_ARGV a buffer whose size runs far past the module's data segment, for
# the engine's range check ("ARGV out of range! [...]"). Every other entry
# answers 0. Assembled by brvmasm; vmMain's frame is 64 bytes, so the
# command is at LOCAL 72 and its arguments from LOCAL 76 on.
# address 0 is the null pointer to the engine: nothing lives there
.data reserved 0
# the assembler keeps texts as written: a line end is this data word
.data newline 10
.string versionText "tui_version answer="
.string initText "tui_init ingame="
.string shutdownText "tui_shutdown"
.string rangeName "tui_range"
.bss argument 64
.proc vmMain 64
  LOCAL 72
  LOAD4
  CONST 0
  EQ version
  LOCAL 72
  LOAD4
  CONST 1
  EQ init
  LOCAL 72
  LOAD4
  CONST 2
  EQ shutdown
  LOCAL 72
  LOAD4
  CONST 8
  EQ command
  CONST 0
  LEAVE 64
# UI_GETAPIVERSION: the handshake, then 4 (TRAP_TESTPRINTINT prints "%s%i\n")
version:
  .version
  CONST &versionText
  ARG 8
  CONST 4
  ARG 12
  .syscall 224
  POP
  CONST 4
  LEAVE 64
# UI_INIT(inGame)
init:
  .version
  CONST &initText
  ARG 8
  LOCAL 76
  LOAD4
  ARG 12
  .syscall 224
  POP
  CONST 0
  LEAVE 64
# UI_SHUTDOWN: UI_PRINT
shutdown:
  CONST &shutdownText
  ARG 8
  .syscall 257
  POP
  CONST &newline
  ARG 8
  .syscall 257
  POP
  CONST 0
  LEAVE 64
# UI_CONSOLE_COMMAND: UI_ARGV(0, argument, 64), then TRAP_MEMCMP with the probe's name
command:
  CONST 0
  ARG 8
  CONST &argument
  ARG 12
  CONST 64
  ARG 16
  .syscall 270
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
  .syscall 270
  POP
  CONST 1
  LEAVE 64
