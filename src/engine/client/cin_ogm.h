// cin_ogm.h: the Ogg/Theora cinematic decoder as the playback handles see
// it. There is one decoder in the engine; the handles (cl_cin.cpp) set it
// up, run it on their clock and read its picture. Main thread only.
#ifndef CIN_OGM_H
#define CIN_OGM_H

#include "brcommon/br_shared.h"

// Sets the decoder up on a game path: 0 on success, a negative code on failure.
int Cin_OGM_Init(const char *filename);
// Decodes up to `time` milliseconds into the video: 0 while it goes on,
// 1 when nothing more can be decoded.
int Cin_OGM_Run(int time);
// The current picture, 4 bytes a pixel; its size goes through the pointers
// that are not null.
byte *Cin_OGM_GetOutput(int *width, int *height);
// Releases the decoder, its picture and its file.
void Cin_OGM_Shutdown(void);
// The playback handle the decoder was last set up for (currentHandle at the
// set-up); -1 when it is not set up. Only that handle may use the decoder.
int Cin_OGM_ServedHandle(void);

#endif
