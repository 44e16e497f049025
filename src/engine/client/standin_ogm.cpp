// standin_ogm.cpp: STAND-IN for the Ogg/Theora decoder: no set-up succeeds,
// so an Ogg cinematic is refused at start. Replaced by the decoder.
#include "client/cin_ogm.h"

int Cin_OGM_Init(const char *filename) { return -1; }
int Cin_OGM_Run(int time) { return 1; }
byte *Cin_OGM_GetOutput(int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  return nullptr;
}
void Cin_OGM_Shutdown(void) {}
