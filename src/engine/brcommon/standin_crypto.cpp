// standin_crypto.cpp: STAND-IN for the big-number glue: nothing to set up yet.
#include "brcommon.h"

void Crypto_Init(void) {}
