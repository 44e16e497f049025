// standin_completion.cpp: STAND-INS for the lists that argument completion
// walks but whose owners are not built yet: key names (client). Each
// offers nothing. They are weak, so the owner's real definition takes their
// place as soon as it is linked in; delete each one when its owner lands.
#include "brcommon.h"

__attribute__((weak)) void Key_KeynameCompletion(void (*callback)(const char *s)) {}
