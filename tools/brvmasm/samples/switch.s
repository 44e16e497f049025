# Seed module: a switch on the command through a data table, float and
# memory instructions in its cases.
.data table case0 case1 case2
.bss scratch 64
.proc vmMain 64
  LOCAL 72
  LOAD4
  CONST 4
  MULI
  CONST &table
  ADD
  LOAD4
  JUMP
case0:
  CONST &scratch
  LOCAL 76
  LOAD4
  STORE4
  CONST &scratch
  LOAD2
  SEX16
  CVIF
  CONST 1069547520
  MULF
  CVFI
  LEAVE 64
case1:
  CONST &scratch
  CONST &table
  BLOCK_COPY 12
  CONST &scratch
  LOAD1
  SEX8
  LEAVE 64
case2:
  LOCAL 76
  LOAD4
  LOCAL 80
  LOAD4
  LSH
  LOCAL 84
  LOAD4
  BXOR
  LEAVE 64
