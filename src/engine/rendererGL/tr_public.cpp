// tr_public.cpp: the renderer library's only export, GetRefAPI, which takes
// the engine's service table (kept as ri) and hands back the library's
// entry points (re), and the library's own error and print functions, which
// the shared utilities and every renderer file use.
// Owns ri and re. Nothing is started here: the renderer starts with the
// first BeginRegistration. The library never reaches the engine but
// through ri.
#include "tr_local.h"

// ---- constants
#define COM_MESSAGE_CHARS 1024  // longer messages are cut

// ---- state
refimport_t ri;
static refexport_t re;

// ---- the library's error and print functions
// Each formats here and hands the engine finished text at the given level.

static void PrintAt(int level, const char *fmt, va_list ap) {
  char msg[COM_MESSAGE_CHARS];
  vsnprintf(msg, sizeof(msg), fmt, ap);
  ri.Printf(level, "%s", msg);
}

void Com_Error(int level, const char *fmt, ...) {
  char msg[COM_MESSAGE_CHARS];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  ri.Error(level, "%s", msg);
}

void Com_Printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  PrintAt(PRINT_ALL, fmt, ap);
  va_end(ap);
}

void Com_DPrintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  PrintAt(PRINT_DEVELOPER, fmt, ap);
  va_end(ap);
}

// ---- the binding point

extern "C" __attribute__((visibility("default"))) refexport_t *GetRefAPI(int apiVersion, const refimport_t *rimp) {
  // The whole table first, so that even the refusal prints through the engine.
  ri = *rimp;
  ri.Printf(PRINT_DEVELOPER, "GetRefAPI()\n");
  memset(&re, 0, sizeof(re));
  if (apiVersion != REF_API_VERSION) {
    ri.Printf(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, apiVersion);
    return nullptr;
  }

  re.Shutdown = RE_Shutdown;
  re.BeginRegistration = RE_BeginRegistration;
  re.RegisterModel = RE_RegisterModel;
  re.RegisterSkin = RE_RegisterSkin;
  re.RegisterShader = RE_RegisterShader;
  re.RegisterShaderNoMip = RE_RegisterShaderNoMip;
  re.RegisterFont = RE_RegisterFont;
  re.UnregisterFont = RE_UnregisterFont;
  re.RegisterFontVM = RE_RegisterFontVM;
  re.UnregisterFontVM = RE_UnregisterFontVM;
  re.Glyph = RE_Glyph;
  re.GlyphChar = RE_GlyphChar;
  re.GlyphVM = RE_GlyphVM;
  re.GlyphCharVM = RE_GlyphCharVM;
  re.LoadWorld = RE_LoadWorldMap;
  re.GetSkinModel = RE_GetSkinModel;
  re.GetShaderFromModel = RE_GetShaderFromModel;
  re.SetWorldVisData = RE_SetWorldVisData;
  re.EndRegistration = RE_EndRegistration;

  re.ClearScene = RE_ClearScene;
  re.AddRefEntityToScene = RE_AddRefEntityToScene;
  re.LightForPoint = R_LightForPoint;
  re.AddPolyToScene = RE_AddPolyToSceneDorn;
  re.AddPolysToScene = RE_AddPolysToScene;
  re.AddLightToScene = RE_AddDynamicLightToSceneDorn;
  re.AddAdditiveLightToScene = RE_AddDynamicLightToSceneBr3A;
  re.AddCoronaToScene = RE_AddCoronaToScene;
  re.SetFog = RE_SetFog;
  re.RenderScene = RE_RenderScene;
  re.SaveViewParms = RE_SaveViewParms;
  re.RestoreViewParms = RE_RestoreViewParms;

  re.SetColor = RE_SetColor;
  re.SetClipRegion = RE_SetClipRegion;
  re.DrawStretchPic = RE_StretchPic;
  re.DrawRotatedPic = RE_RotatedPic;
  re.DrawStretchPicGradient = RE_StretchPicGradient;
  re.Add2dPolys = RE_2DPolyies;
  re.DrawStretchRaw = RE_StretchRaw;
  re.UploadCinematic = RE_UploadCinematic;

  re.BeginFrame = RE_BeginFrame;
  re.EndFrame = RE_EndFrame;

  re.MarkFragments = R_MarkFragments;
  re.ProjectDecal = RE_ProjectDecal;
  re.ClearDecals = RE_ClearDecals;

  re.LerpTag = RE_LerpTagDorn;
  re.ModelBounds = R_ModelBounds;
  re.RemapShader = R_RemapShader;
  re.DrawDebugPolygon = R_DebugPolygon;
  re.DrawDebugText = R_DebugText;
  re.GetEntityToken = R_GetEntityToken;
  re.AddPolyBufferToScene = RE_AddPolyBufferToScene;
  re.SetGlobalFog = RE_SetGlobalFog;
  re.inPVS = R_inPVS;
  re.purgeCache = RE_PurgeCache;
  re.LoadDynamicShader = RE_LoadDynamicShader;
  re.RenderToTexture = RE_RenderToTexture;
  re.GetTextureId = RE_GetTextureId;
  re.Finish = RE_Finish;
  re.TakeVideoFrame = RE_TakeVideoFrame;

  re.RegisterAnimation = RE_RegisterAnimation;
  re.CheckSkeleton = RE_CheckSkeleton;
  re.BuildSkeleton = RE_BuildSkeleton;
  re.BlendSkeleton = RE_BlendSkeleton;
  re.BoneIndex = RE_BoneIndex;
  re.AnimNumFrames = RE_AnimNumFrames;
  re.AnimFrameRate = RE_AnimFrameRate;
  return &re;
}
