// sdl_input.h: the input layer's translation steps, for the engine's own
// tests; everything else reaches input through sys.h.
#pragma once

#include <SDL/SDL.h>

#include "br_types.h"

char *IN_TranslateSDLToBr3Key(SDL_keysym *keysym, int *key, brboolean down);
unsigned int IN_XBox360AxisToButton(int controllerAxis, int key);
// The frame's grab rule: brtrue when the mouse should be grabbed now.
brboolean IN_WantGrab(void);
