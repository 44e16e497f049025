// standin_avi.cpp: STAND-IN for the video capture: nothing is ever being
// written. Replaced by the capture writer.
#include "client.h"

brboolean CL_VideoRecording(void) { return brfalse; }
void CL_TakeVideoFrame(void) {}
void CL_CloseAVI(void) {}
void CL_WriteAVIVideoFrame(const byte *buffer, int size) {}
void CL_OpenAVIForWriting(const char *name) {}
