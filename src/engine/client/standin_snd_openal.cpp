// STAND-IN for the OpenAL sound back end: replaced by the OpenAL back end.
// Its start always fails, so the front end falls back to the built-in mixer.
// Owns nothing; never touches the interface table.
#include "snd_local.h"

brboolean S_AL_Init(soundInterface_t *si) { return brfalse; }
