// standin_cin.cpp: STAND-IN for the cinematic handles: none can be open
// yet, so there is nothing to play or draw. Replaced by the real handles.
#include "client/cl_cin.h"

cin_cache cinTable[MAX_VIDEO_HANDLES];
int currentHandle = -1;
int CL_handle = -1;

void CIN_CloseAllVideos(void) {}
void SCR_RunCinematic(void) {}
void SCR_StopCinematic(void) {}
void SCR_DrawCinematic(void) {}
void CIN_UploadCinematic(int handle) {}
int CIN_PlayCinematic(const char *name, int x, int y, int w, int h, int systemBits) { return -1; }
e_status CIN_RunCinematic(int handle) { return FMV_EOF; }
