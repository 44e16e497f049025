# Seed module: the version handshake, shared and owner system calls, a
# nested call back into the module through owner call 257.
.string text "n="
.bss buffer 32
.proc vmMain 64
  .version
  LOCAL 72
  LOAD4
  CONST 1
  EQ inner
  CONST &buffer
  ARG 8
  CONST 65
  ARG 12
  CONST 16
  ARG 16
  .syscall 0
  POP
  CONST &text
  ARG 8
  LOCAL 76
  LOAD4
  ARG 12
  .syscall 224
  POP
  CONST 1
  ARG 8
  CONST 5
  ARG 12
  .syscall 257
  LOCAL 80
  LOAD4
  ARG 8
  LOCAL 84
  LOAD4
  ARG 12
  .syscall 256
  ADD
  LEAVE 64
inner:
  LOCAL 76
  LOAD4
  ARG 8
  .syscall 10
  LEAVE 64
