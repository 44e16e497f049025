// standin_cin.cpp: STAND-IN for the cinematics and the video capture: none
// can be open yet, so there is nothing to play, draw or write. Replaced by
// the real cinematics.
#include "client.h"

void CIN_CloseAllVideos(void) {}
void SCR_RunCinematic(void) {}
void SCR_StopCinematic(void) {}
void SCR_DrawCinematic(void) {}
void CIN_UploadCinematic(int handle) {}
int CIN_PlayCinematic(const char *name, int x, int y, int w, int h, int systemBits) { return -1; }
e_status CIN_RunCinematic(int handle) { return FMV_EOF; }
brboolean CL_VideoRecording(void) { return brfalse; }
void CL_TakeVideoFrame(void) {}
void CL_CloseAVI(void) {}
void CL_WriteAVIVideoFrame(const byte *buffer, int size) {}
void CL_OpenAVIForWriting(const char *name) {}
