// cl_scrn.cpp: one frame of the client's screen (the ui, the cgame, the
// cinematic, the console and the debug graph in their fixed order between
// BeginFrame and EndFrame) and the 2D helpers the console and the edit
// lines draw with: the 640 x 480 virtual screen, fills, pictures, big
// bitmap strings with colour codes and shadows, and the console font.
//
// Owns the debug graph's ring, the glyph ring and the frame's re-entry
// guard. Draws only through the renderer's table, and never while no
// renderer is started: an empty entry is skipped. Main thread only.
#include "client.h"
#include "client/cl_voip.h"

#include "snd_public.h"

#include <math.h>

// ---- limits

#define GLYPH_RING 8             // console-font results valid at once
#define CHARSET_CELL 0.0625f     // one cell of the 16 x 16 character set
#define BIG_SHADOW_OFFSET 2      // virtual units the drop shadow sits down and right
#define SMALLCHAR_BASELINE 12    // bitmap characters are drawn this far above y
#define CONSOLE_FONT_LEADING 0.3f  // extra line height per point of cl_consoleFontSize

// ---- state

static brboolean scr_initialized;
static cvar_t *scr_timegraph, *scr_debuggraph, *scr_graphheight, *scr_graphscale, *scr_graphshift;

static struct {
  float value;
  int color;
} graphValues[DEBUG_GRAPH_SAMPLES];
static int graphCurrent;

static glyphInfo_t glyphRing[GLYPH_RING];
static int glyphNext;

// The frame being drawn: set with the client frame it belongs to, so that a
// frame left by an error does not block the frames after it.
static brboolean scr_drawing;
static int scr_drawingFrame;

// ---- renderer calls that an unbound table skips

static void SCR_SetColor(const float *rgba) {
  if (re.SetColor) re.SetColor(rgba);
}

static void SCR_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           brhandle_t shader) {
  if (re.DrawStretchPic) re.DrawStretchPic(x, y, w, h, s1, t1, s2, t2, shader);
}

// ---- the virtual screen

void SCR_AdjustFrom640(float *x, float *y, float *w, float *h) {
  const float xscale = cls.glconfig.vidWidth / (float)SCREEN_WIDTH;
  const float yscale = cls.glconfig.vidHeight / (float)SCREEN_HEIGHT;
  if (x) *x *= xscale;
  if (y) *y *= yscale;
  if (w) *w *= xscale;
  if (h) *h *= yscale;
}

void SCR_FillRect(float x, float y, float w, float h, const float *color) {
  SCR_SetColor(color);
  SCR_AdjustFrom640(&x, &y, &w, &h);
  SCR_StretchPic(x, y, w, h, 0, 0, 0, 0, cls.whiteShader);
  SCR_SetColor(nullptr);
}

void SCR_DrawPic(float x, float y, float w, float h, brhandle_t material) {
  SCR_AdjustFrom640(&x, &y, &w, &h);
  SCR_StretchPic(x, y, w, h, 0, 0, 1, 1, material);
}

void SCR_DrawNamedPic(float x, float y, float w, float h, const char *name) {
  brhandle_t material = re.RegisterShader ? re.RegisterShader(name) : 0;
  SCR_DrawPic(x, y, w, h, material);
}

// ---- big strings

// One cell of the character set at virtual coordinates; code points above 255 use cell 0.
static void SCR_DrawCharCell(float x, float y, float size, int ch) {
  if (ch == ' ') return;
  if (y < -size) return;
  if (ch < 0 || ch > 255) ch = 0;
  float ax = x, ay = y, aw = size, ah = size;
  SCR_AdjustFrom640(&ax, &ay, &aw, &ah);
  const float frow = (ch >> 4) * CHARSET_CELL, fcol = (ch & 15) * CHARSET_CELL;
  SCR_StretchPic(ax, ay, aw, ah, fcol, frow, fcol + CHARSET_CELL, frow + CHARSET_CELL, cls.charSetShader);
}

static int SCR_CodePointAt(const char *s, int *width) {
  *width = Br_UTF8Width(s);
  if (*width < 1) *width = 1;
  return (int)Br_UTF8CodePoint(s);
}

void SCR_DrawStringExt(int x, int y, float size, const char *string, const float *setColor, brboolean forceColor,
                       brboolean noColorEscape) {
  vec4_t color = {0, 0, 0, setColor[3]};
  SCR_SetColor(color);
  int xx = x;
  for (const char *s = string; *s;) {
    if (!noColorEscape) {
      if (Br_IsColorString(s)) {
        s += 2;
        continue;
      }
      if (s[0] == BR_COLOR_ESCAPE && s[1] == BR_COLOR_ESCAPE) s++;
    }
    int w;
    int ch = SCR_CodePointAt(s, &w);
    SCR_DrawCharCell((float)(xx + BIG_SHADOW_OFFSET), (float)(y + BIG_SHADOW_OFFSET), size, ch);
    xx = (int)(xx + size);
    s += w;
  }

  SCR_SetColor(setColor);
  xx = x;
  for (const char *s = string; *s;) {
    if (Br_IsColorString(s)) {
      if (noColorEscape) {
        // The caret is drawn in the colour before the code.
        SCR_DrawCharCell((float)xx, (float)y, size, BR_COLOR_ESCAPE);
        xx = (int)(xx + size);
      }
      if (!forceColor) {
        if (s[1] == '*') memcpy(color, setColor, sizeof(color));
        else memcpy(color, g_color_table[Br_ColorIndex(s[1])], sizeof(color));
        color[3] = setColor[3];
        SCR_SetColor(color);
      }
      s += noColorEscape ? 1 : 2;
      continue;
    }
    if (!noColorEscape && s[0] == BR_COLOR_ESCAPE && s[1] == BR_COLOR_ESCAPE) s++;
    int w;
    int ch = SCR_CodePointAt(s, &w);
    SCR_DrawCharCell((float)xx, (float)y, size, ch);
    xx = (int)(xx + size);
    s += w;
  }
  SCR_SetColor(nullptr);
}

void SCR_DrawBigString(int x, int y, const char *s, float alpha, brboolean noColorEscape) {
  const float color[4] = {1, 1, 1, alpha};
  SCR_DrawStringExt(x, y, BIGCHAR_SIZE, s, color, brfalse, noColorEscape);
}

void SCR_DrawBigStringColor(int x, int y, const char *s, const float *color, brboolean noColorEscape) {
  SCR_DrawStringExt(x, y, BIGCHAR_SIZE, s, color, brtrue, noColorEscape);
}

int SCR_GetBigStringWidth(const char *str) {
  int count = 0;
  for (const char *s = str; s && *s;) {
    if (Br_IsColorString(s)) {
      if (!s[2]) break;
      s += 2;
      continue;
    }
    if (s[0] == BR_COLOR_ESCAPE && s[1] == BR_COLOR_ESCAPE) s++;
    s += Br_UTF8Width(s) > 0 ? Br_UTF8Width(s) : 1;
    count++;
  }
  return BIGCHAR_SIZE * count;
}

// ---- the console font

// The bitmap set stands in when no font was registered, and whenever the
// renderer's glyph entry is missing.
static brboolean SCR_LegacyFont(void) { return cls.useLegacyConsoleFont || !re.GlyphChar ? brtrue : brfalse; }

static const glyphInfo_t *SCR_Glyph(int ch) {
  glyphInfo_t *g = &glyphRing[glyphNext++ & (GLYPH_RING - 1)];
  memset(g, 0, sizeof(*g));
  if (re.GlyphChar) re.GlyphChar(&cls.consoleFont, ch, g);
  return g;
}

static float SCR_Kerning(void) { return cl_consoleFontKerning ? cl_consoleFontKerning->value : 0.0f; }

float SCR_ConsoleFontCharHeight(void) {
  if (SCR_LegacyFont()) return SMALLCHAR_HEIGHT;
  const float size = cl_consoleFontSize ? cl_consoleFontSize->value : 0.0f;
  return SCR_Glyph('I')->imageHeight + CONSOLE_FONT_LEADING * size;
}

float SCR_ConsoleFontUnicharWidth(int codePoint) {
  if (SCR_LegacyFont()) return SMALLCHAR_WIDTH;
  return SCR_Glyph(codePoint)->xSkip + SCR_Kerning();
}

float SCR_ConsoleFontCharWidth(const char *utf8) { return SCR_ConsoleFontUnicharWidth((int)Br_UTF8CodePoint(utf8)); }

float SCR_ConsoleFontStringWidth(const char *s, int count) {
  if (SCR_LegacyFont()) return (float)(SMALLCHAR_WIDTH * (count > 0 ? count : 0));
  float width = 0;
  for (int i = 0; s && *s && i < count; i++) {
    width += SCR_ConsoleFontCharWidth(s);
    s += Br_UTF8Width(s) > 0 ? Br_UTF8Width(s) : 1;
  }
  return width;
}

// An 8 x 16 cell of the character set at real pixels, drawn above y.
static void SCR_DrawSmallCell(int x, int y, int ch) {
  if (ch == ' ') return;
  if (y < -SMALLCHAR_HEIGHT) return;
  if (ch < 0 || ch > 255) ch = 0;
  const float frow = (ch >> 4) * CHARSET_CELL, fcol = (ch & 15) * CHARSET_CELL;
  SCR_StretchPic((float)x, (float)(y - SMALLCHAR_BASELINE), SMALLCHAR_WIDTH, SMALLCHAR_HEIGHT, fcol, frow,
                 fcol + CHARSET_CELL, frow + CHARSET_CELL, cls.charSetShader);
}

void SCR_DrawConsoleFontUnichar(float x, float y, int codePoint) {
  if (codePoint == ' ') return;
  if (SCR_LegacyFont()) {
    SCR_DrawSmallCell((int)x, (int)y, codePoint);
    return;
  }
  const glyphInfo_t *g = SCR_Glyph(codePoint);
  const float advance = g->xSkip + SCR_Kerning();
  SCR_StretchPic(x + (advance - g->xSkip) / 2, y - g->top, (float)g->imageWidth, (float)g->imageHeight, g->s, g->t,
                 g->s2, g->t2, g->glyph);
}

void SCR_DrawConsoleFontChar(float x, float y, const char *utf8) {
  SCR_DrawConsoleFontUnichar(x, y, (int)Br_UTF8CodePoint(utf8));
}

void SCR_DrawSmallUnichar(int x, int y, int codePoint) {
  if (codePoint <= 255 || SCR_LegacyFont()) {
    SCR_DrawSmallCell(x, y, codePoint);
    return;
  }
  const glyphInfo_t *g = SCR_Glyph(codePoint);
  SCR_StretchPic((float)x, (float)y, SMALLCHAR_WIDTH, (float)g->imageHeight, g->s, g->t, g->s2, g->t2, g->glyph);
}

void SCR_DrawSmallStringExt(int x, int y, const char *string, const float *setColor, brboolean forceColor,
                            brboolean noColorEscape) {
  SCR_SetColor(setColor);
  vec4_t color;
  float xx = (float)x;
  for (const char *s = string; *s;) {
    if (Br_IsColorString(s)) {
      if (noColorEscape) {
        SCR_DrawConsoleFontUnichar(xx, (float)y, BR_COLOR_ESCAPE);
        xx += SCR_ConsoleFontUnicharWidth(BR_COLOR_ESCAPE);
      }
      if (!forceColor) {
        if (s[1] == '*') memcpy(color, setColor, sizeof(color));
        else memcpy(color, g_color_table[Br_ColorIndex(s[1])], sizeof(color));
        color[3] = setColor[3];
        SCR_SetColor(color);
      }
      s += noColorEscape ? 1 : 2;
      continue;
    }
    if (!noColorEscape && s[0] == BR_COLOR_ESCAPE && s[1] == BR_COLOR_ESCAPE) s++;
    int w;
    int ch = SCR_CodePointAt(s, &w);
    SCR_DrawConsoleFontUnichar(xx, (float)y, ch);
    xx += SCR_ConsoleFontUnicharWidth(ch);
    s += w;
  }
  SCR_SetColor(nullptr);
}

// ---- the debug graph

void SCR_DebugGraph(float value) {
  graphValues[graphCurrent & (DEBUG_GRAPH_SAMPLES - 1)].value = value;
  graphCurrent++;
}

// A sample truncated toward zero, saturated to the int range (NaN is 0).
static int SCR_SampleToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 0x7fffffff;
  if (v <= -2147483648.0) return (int)0x80000000;
  return (int)v;
}

void SCR_DrawDebugGraph(void) {
  const int W = cls.glconfig.vidWidth, H = cls.glconfig.vidHeight;
  const int G = scr_graphheight ? scr_graphheight->integer : 0;
  if (G < 1) return;  // the bar height is taken modulo G
  SCR_SetColor(g_color_table[0]);
  SCR_StretchPic(0, (float)(H - G), (float)W, (float)G, 0, 0, 0, 0, cls.whiteShader);
  SCR_SetColor(nullptr);
  const int scale = scr_graphscale ? scr_graphscale->integer : 1;
  const int shift = scr_graphshift ? scr_graphshift->integer : 0;
  for (int a = 0; a < W; a++) {
    const int slot = (graphCurrent - 1 - a) & (DEBUG_GRAPH_SAMPLES - 1);
    double v = (double)graphValues[slot].value * scale + shift;
    // Negative samples wrap into the graph as if G were added until they are not.
    if (v < 0) {
      v = fmod(v, (double)G);
      if (v < 0) v += G;
    }
    const int b = SCR_SampleToInt(v) % G;
    SCR_StretchPic((float)(W - 1 - a), (float)(H - b), 1, (float)b, 0, 0, 0, 0, cls.whiteShader);
  }
}

// ---- the frame

void SCR_Init(void) {
  scr_timegraph = Cvar_Get("timegraph", "0", CVF_CHEAT_GUARDED);
  scr_debuggraph = Cvar_Get("debuggraph", "0", CVF_CHEAT_GUARDED);
  scr_graphheight = Cvar_Get("graphheight", "32", CVF_CHEAT_GUARDED);
  scr_graphscale = Cvar_Get("graphscale", "1", CVF_CHEAT_GUARDED);
  scr_graphshift = Cvar_Get("graphshift", "0", CVF_CHEAT_GUARDED);
  scr_initialized = brtrue;
}

void SCR_DrawDemoRecording(void) {
  if (!clc.demorecording || !clc.demofile) return;
  Cvar_Set("cl_demooffset", va("%d", FS_FTell(clc.demofile)));
}

static void SCR_DrawFullscreenBlack(void) {
  SCR_SetColor(g_color_table[0]);
  SCR_StretchPic(0, 0, (float)cls.glconfig.vidWidth, (float)cls.glconfig.vidHeight, 0, 0, 0, 0, cls.whiteShader);
  SCR_SetColor(nullptr);
}

void SCR_DrawScreenField(int stereoFrame) {
  if (re.BeginFrame) re.BeginFrame((stereoFrame_t)stereoFrame);

  // A 4:3 menu on a wider screen: the borders are black (the game draws its own).
  if (cls.state != CA_ACTIVE && cls.glconfig.vidWidth * SCREEN_HEIGHT > cls.glconfig.vidHeight * SCREEN_WIDTH)
    SCR_DrawFullscreenBlack();

  if (uivm && !VM_Call(uivm, UI_IS_FULLSCREEN)) {
    switch (cls.state) {
      case CA_DISCONNECTED:
        S_StopAllSounds();
        VM_Call(uivm, UI_SET_ACTIVE_MENU, UIMENU_MAIN);
        break;
      case CA_CONNECTING:
      case CA_CHALLENGING:
      case CA_CONNECTED:
        VM_Call(uivm, UI_REFRESH, cls.realtime);
        VM_Call(uivm, UI_DRAW_CONNECT_SCREEN, brfalse);
        break;
      case CA_LOADING:
      case CA_PRIMED:
        CL_CGameRendering((stereoFrame_t)stereoFrame);
        VM_Call(uivm, UI_REFRESH, cls.realtime);
        VM_Call(uivm, UI_DRAW_CONNECT_SCREEN, brtrue);
        break;
      case CA_ACTIVE:
        CL_CGameRendering((stereoFrame_t)stereoFrame);
        SCR_DrawDemoRecording();
        SCR_DrawVoipMeter();
        SCR_DrawVoipSender();
        break;
      case CA_CINEMATIC:
        SCR_DrawCinematic();
        break;
      default:
        Com_Error(ERR_FATAL, "SCR_DrawScreenField: bad cls.state");
    }
  }

  if ((cls.keyCatchers & KCATCH_UI) && uivm) VM_Call(uivm, UI_REFRESH, cls.realtime);
  Con_DrawConsole();
  if ((scr_debuggraph && scr_debuggraph->integer) || (scr_timegraph && scr_timegraph->integer) ||
      (cl_debugMove && cl_debugMove->integer))
    SCR_DrawDebugGraph();
}

void SCR_UpdateScreen(void) {
  if (!scr_initialized) return;
  // A call from inside the frame (a module asking for an update) draws
  // nothing and leaves the outer frame's guard alone.
  if (scr_drawing && scr_drawingFrame == cls.framecount) return;
  if (!cls.rendererStarted || !uivm) return;

  scr_drawing = brtrue;
  scr_drawingFrame = cls.framecount;
  if (cls.glconfig.stereoEnabled) {
    SCR_DrawScreenField(STEREO_LEFT);
    SCR_DrawScreenField(STEREO_RIGHT);
  } else {
    SCR_DrawScreenField(STEREO_CENTER);
  }
  if (re.EndFrame) {
    if (com_speeds && com_speeds->integer) re.EndFrame(&time_frontend, &time_backend);
    else re.EndFrame(nullptr, nullptr);
  }
  scr_drawing = brfalse;
}
