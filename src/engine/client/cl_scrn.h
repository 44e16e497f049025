// cl_scrn.h: the client's screen frame and its 2D drawing helpers
// (cl_scrn.cpp). Helpers named "640" take coordinates of the 640 x 480
// virtual screen; the console-font helpers take real pixels.
#pragma once

#include "br_types.h"

#define SCREEN_WIDTH 640
#define SCREEN_HEIGHT 480
#define BIGCHAR_SIZE 16
#define SMALLCHAR_HEIGHT 16
#define DEBUG_GRAPH_SAMPLES 1024  // the debug graph's ring; a power of two

void SCR_Init(void);
void SCR_UpdateScreen(void);
void SCR_DrawScreenField(int stereoFrame);
void SCR_DrawDemoRecording(void);
void SCR_DebugGraph(float value);
void SCR_DrawDebugGraph(void);
void SCR_DrawCinematic(void);

void SCR_AdjustFrom640(float *x, float *y, float *w, float *h);
void SCR_FillRect(float x, float y, float w, float h, const float *color);
void SCR_DrawPic(float x, float y, float w, float h, brhandle_t material);
void SCR_DrawNamedPic(float x, float y, float w, float h, const char *name);
void SCR_DrawStringExt(int x, int y, float size, const char *string, const float *setColor, brboolean forceColor,
                       brboolean noColorEscape);
void SCR_DrawBigString(int x, int y, const char *s, float alpha, brboolean noColorEscape);
void SCR_DrawBigStringColor(int x, int y, const char *s, const float *color, brboolean noColorEscape);
int SCR_GetBigStringWidth(const char *str);

float SCR_ConsoleFontCharHeight(void);
float SCR_ConsoleFontUnicharWidth(int codePoint);
float SCR_ConsoleFontCharWidth(const char *utf8);
float SCR_ConsoleFontStringWidth(const char *s, int count);
void SCR_DrawConsoleFontUnichar(float x, float y, int codePoint);
void SCR_DrawConsoleFontChar(float x, float y, const char *utf8);
void SCR_DrawSmallUnichar(int x, int y, int codePoint);
void SCR_DrawSmallStringExt(int x, int y, const char *string, const float *setColor, brboolean forceColor,
                            brboolean noColorEscape);
