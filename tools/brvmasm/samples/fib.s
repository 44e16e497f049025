# Seed module: command 0 answers fib(arg0) through a recursive procedure.
.proc vmMain 64
  LOCAL 76
  LOAD4
  ARG 8
  .call fib
  LEAVE 64
.proc fib 16
  LOCAL 24
  LOAD4
  CONST 2
  GEI recurse
  LOCAL 24
  LOAD4
  LEAVE 16
recurse:
  LOCAL 24
  LOAD4
  CONST 1
  SUB
  ARG 8
  .call fib
  LOCAL 24
  LOAD4
  CONST 2
  SUB
  ARG 8
  .call fib
  ADD
  LEAVE 16
