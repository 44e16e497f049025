// standin_fbo.cpp: STAND-IN for the back end's frame buffer objects: none
// are made. Replaced by the real frame buffers.
#include "tr_local.h"

void R_InitFBOs(void) {}
void R_ShutdownFBOs(void) {}
void R_FBOList_f(void) {}
