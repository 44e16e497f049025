// standin_roq.cpp: STAND-IN for the RoQ decoder: the work area exists, the
// decoding steps do nothing. Replaced by the decoder.
#include "client/cl_cin.h"

cinematics_t cin;

void RoQInterrupt(void) {}
void RoQReset(void) {}
brboolean RoQ_ApplyHeader(void) { return brtrue; }
void ROQ_GenYUVTables(void) {}
void Frame_yuv_to_rgb24(const byte *y, const byte *u, const byte *v, int width, int height, int y_stride,
                        int uv_stride, int yWShift, int uvWShift, int yHShift, int uvHShift, byte *output) {}
void blitVQQuad32fs(byte **status, void *data) {}
