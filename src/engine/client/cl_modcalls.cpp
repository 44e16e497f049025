// cl_modcalls.cpp: the forwarding of the system calls both client-side
// modules make (see cl_modcalls.h). Every pointer and buffer the module hands
// in is checked through CL_Mod* before the engine reads or writes it; a bad
// one is a drop error under the call's label.
#include "client/cl_modcalls.h"
#include "client/cl_cin.h"
#include "client/cl_lan.h" // the key services both modules use

#include "snd_public.h"

// Runs one system call for either module: the host's trap case has already turned its own number
// into a MOD_ value, so args[0] goes unread and the arguments start at args[1]. Each case turns
// module addresses into host pointers while it builds the engine call's argument list, so a bad
// one ends in Com_Error before the engine function is entered. Calls with an answer return it in
// the intptr_t; the others return 0. Module buffers and records are written in place, and no state
// is kept here between calls.
intptr_t CL_ModSharedCall(modSharedCall_t call, intptr_t *args) {
  switch (call) {
    // With no renderer entry bound, RE_CALL and RE_DO skip the whole call, arguments included, so
    // the CL_Mod* checks written inside them do not run either.
    case MOD_R_REGISTERMODEL: return RE_CALL(RegisterModel, CL_ModString(args[1]));
    case MOD_R_REGISTERSKIN: return RE_CALL(RegisterSkin, CL_ModString(args[1]));
    case MOD_R_REGISTERSHADERNOMIP: return RE_CALL(RegisterShaderNoMip, CL_ModString(args[1]));
    case MOD_R_CLEARSCENE: RE_DO(ClearScene); return 0;
    case MOD_R_ADDREFENTITYTOSCENE:
      RE_DO(AddRefEntityToScene, (const refEntity_t *)CL_ModRecord(args[1], "AddRefEntityToScene"));
      return 0;
    case MOD_R_ADDPOLYTOSCENE: {
      int numVerts = (int)args[2];
      // The check runs before RE_DO, so a bad count drops even with no renderer bound. A negative
      // count drops; a count of 0 may come with a null array.
      const polyVert_t *verts = (const polyVert_t *)CL_ModBlock(args[3], numVerts, sizeof(polyVert_t), "ADDPOLY");
      RE_DO(AddPolyToScene, (brhandle_t)args[1], numVerts, verts);
      return 0;
    }
    case MOD_R_ADDPOLYSTOSCENE: {
      int numVerts = (int)args[2], numPolys = (int)args[4];
      // The product below is computed in int, so it is bounded by division first. With 65536 x
      // 65536 it would wrap to 0 and pass as an empty block; here 65536 > 0x7fffffff / 65536 =
      // 32767, so the call drops. Testing numPolys first keeps a zero from becoming the divisor.
      if (numVerts < 0 || numPolys < 0 || (numPolys && numVerts > 0x7fffffff / numPolys))
        Com_Error(ERR_DROP, "ADDPOLYS: bad count %i x %i", numVerts, numPolys);
      // The polygons lie back to back in one array: 3 polygons of 4 vertices are checked as a
      // single block of 12 elements, while the renderer gets the 4 and the 3 separately.
      const polyVert_t *verts =
          (const polyVert_t *)CL_ModBlock(args[3], numVerts * numPolys, sizeof(polyVert_t), "ADDPOLYS");
      RE_DO(AddPolysToScene, (brhandle_t)args[1], numVerts, verts, numPolys);
      return 0;
    }
    case MOD_R_ADDLIGHTTOSCENE:
      // A float argument must go through CL_ModFloat, not a cast: 1.0f arrives as the word
      // 0x3f800000, which a cast would turn into 1065353216.0. A null origin reads as the zero
      // vector.
      RE_DO(AddLightToScene, CL_ModVec(args[1]), CL_ModFloat(args[2]), CL_ModFloat(args[3]), CL_ModFloat(args[4]),
            CL_ModFloat(args[5]), CL_ModFloat(args[6]), (brhandle_t)args[7], (int)args[8]);
      return 0;
    case MOD_R_ADDCORONATOSCENE:
      RE_DO(AddCoronaToScene, CL_ModVec(args[1]), CL_ModFloat(args[2]), CL_ModFloat(args[3]), CL_ModFloat(args[4]),
            CL_ModFloat(args[5]), (int)args[6], (brboolean)args[7]);
      return 0;
    case MOD_R_RENDERSCENE: RE_DO(RenderScene, (const refdef_t *)CL_ModRecord(args[1], "RenderScene")); return 0;
    // A null is handed on to the renderer here and for the clip region, where CL_ModRecord would
    // make it a drop error.
    case MOD_R_SETCOLOR: RE_DO(SetColor, (const float *)VM_ArgPtr(args[1])); return 0;
    case MOD_R_SETCLIPREGION: RE_DO(SetClipRegion, (const float *)VM_ArgPtr(args[1])); return 0;
    case MOD_R_DRAW2DPOLYS: {
      int numVerts = (int)args[2];
      // The word order differs from ADDPOLY: array, count, then handle, instead of handle, count,
      // array.
      polyVert_t *verts = (polyVert_t *)CL_ModBlock(args[1], numVerts, sizeof(polyVert_t), "2DPOLYS");
      RE_DO(Add2dPolys, verts, numVerts, (brhandle_t)args[3]);
      return 0;
    }
    case MOD_R_DRAWSTRETCHPIC:
      RE_DO(DrawStretchPic, CL_ModFloat(args[1]), CL_ModFloat(args[2]), CL_ModFloat(args[3]), CL_ModFloat(args[4]),
            CL_ModFloat(args[5]), CL_ModFloat(args[6]), CL_ModFloat(args[7]), CL_ModFloat(args[8]), (brhandle_t)args[9]);
      return 0;
    case MOD_R_DRAWROTATEDPIC:
      RE_DO(DrawRotatedPic, CL_ModFloat(args[1]), CL_ModFloat(args[2]), CL_ModFloat(args[3]), CL_ModFloat(args[4]),
            CL_ModFloat(args[5]), CL_ModFloat(args[6]), CL_ModFloat(args[7]), CL_ModFloat(args[8]), (brhandle_t)args[9],
            CL_ModFloat(args[10]));
      return 0;
    case MOD_R_MODELBOUNDS:
      // Both bounds come back through the module's own vectors. With no renderer entry bound they
      // keep their old contents, and the 0 returned does not tell the module so.
      RE_DO(ModelBounds, (brhandle_t)args[1], (float *)CL_ModRecord(args[2], "ModelBounds"),
            (float *)CL_ModRecord(args[3], "ModelBounds"));
      return 0;
    case MOD_R_REGISTERFONT:
      // The second text skips CL_ModString so that a null stays null and does not become "".
      RE_DO(RegisterFontVM, CL_ModString(args[1]), (const char *)VM_ArgPtr(args[2]), (int)args[3],
            (fontMetrics_t *)CL_ModRecord(args[4], "RegisterFont"));
      return 0;
    case MOD_R_REMAP_SHADER:
      RE_DO(RemapShader, CL_ModString(args[1]), CL_ModString(args[2]), CL_ModString(args[3]));
      return 0;
    case MOD_R_REGISTERANIMATION: return RE_CALL(RegisterAnimation, CL_ModString(args[1]));
    case MOD_R_BUILDSKELETON:
      return RE_CALL(BuildSkeleton, (refSkeleton_t *)CL_ModRecord(args[1], "BuildSkeleton"), (brhandle_t)args[2],
                     (int)args[3], (int)args[4], CL_ModFloat(args[5]), (brboolean)args[6]);
    case MOD_R_BLENDSKELETON:
      return RE_CALL(BlendSkeleton, (refSkeleton_t *)CL_ModRecord(args[1], "BlendSkeleton"),
                     (const refSkeleton_t *)CL_ModRecord(args[2], "BlendSkeleton"), CL_ModFloat(args[3]));
    case MOD_R_BONEINDEX: return RE_CALL(BoneIndex, (brhandle_t)args[1], CL_ModString(args[2]));
    case MOD_R_ANIMNUMFRAMES: return RE_CALL(AnimNumFrames, (brhandle_t)args[1]);
    case MOD_R_ANIMFRAMERATE: return RE_CALL(AnimFrameRate, (brhandle_t)args[1]);
    case MOD_R_GLYPH:
      RE_DO(GlyphVM, (fontHandle_t)args[1], CL_ModString(args[2]), (glyphInfo_t *)CL_ModRecord(args[3], "Glyph"));
      return 0;
    case MOD_R_GLYPHCHAR:
      RE_DO(GlyphCharVM, (fontHandle_t)args[1], (int)args[2], (glyphInfo_t *)CL_ModRecord(args[3], "GlyphChar"));
      return 0;
    case MOD_R_UREGISTERFONT: RE_DO(UnregisterFontVM, (fontHandle_t)args[1]); return 0;
    // There is no return because Com_Error does not come back from a drop; if it did, control
    // would run on into MOD_PRINT. The "%s" keeps percent signs in the module's text from being
    // read as format directives, here and in the print below.
    case MOD_ERROR: Com_Error(ERR_DROP, "%s", CL_ModString(args[1]));
    case MOD_PRINT: Com_Printf("%s", CL_ModString(args[1])); return 0;
    case MOD_MILLISECONDS: return Sys_Milliseconds();
    case MOD_REAL_TIME: return Com_RealTime((brtime_t *)VM_ArgPtr(args[1]));
    case MOD_CVAR_REGISTER:
      // A null vmCvar_t is handed on when registering, while the update below treats it as a drop
      // error.
      Cvar_Register((vmCvar_t *)VM_ArgPtr(args[1]), CL_ModString(args[2]), CL_ModString(args[3]), (int)args[4]);
      return 0;
    case MOD_CVAR_UPDATE: Cvar_Update((vmCvar_t *)CL_ModRecord(args[1], "Cvar_Update")); return 0;
    case MOD_CVAR_SET: Cvar_Set(CL_ModString(args[1]), CL_ModString(args[2])); return 0;
    case MOD_CVAR_VARIABLESTRINGBUFFER:
      // The check and the engine's write limit use the same word, args[3], so the limit never
      // exceeds the range that was checked. A size below 1 drops. The other text buffer calls
      // follow the same pattern and must keep the two in step.
      Cvar_VariableStringBuffer(CL_ModString(args[1]), CL_ModTextBuffer(args[2], (int)args[3], "CVARVSB"), (int)args[3]);
      return 0;
    case MOD_CVAR_LATCHEDVARIABLESTRINGBUFFER:
      Cvar_LatchedVariableStringBuffer(CL_ModString(args[1]), CL_ModTextBuffer(args[2], (int)args[3], "CVARLVSB"),
                                       (int)args[3]);
      return 0;
    case MOD_ARGC: return Cmd_Argc();
    case MOD_ARGV: Cmd_ArgvBuffer((int)args[1], CL_ModTextBuffer(args[2], (int)args[3], "ARGV"), (int)args[3]); return 0;
    case MOD_QUOTESTRING:
      Cmd_QuoteStringBuffer(CL_ModString(args[1]), CL_ModTextBuffer(args[2], (int)args[3], "QUOTESTRING"), (int)args[3]);
      return 0;
    case MOD_FS_FOPENFILE: {
      // Taken with VM_ArgPtr because CL_ModRecord would drop on the null that a read may pass.
      fileHandle_t *f = (fileHandle_t *)VM_ArgPtr(args[2]);
      // Only a read may ask without a handle (it answers the length).
      if (!f && (fsMode_t)args[3] != FS_READ) Com_Error(ERR_DROP, "FS_FOpenFileByMode: null pointer");
      return FS_FOpenFileByMode(CL_ModString(args[1]), f, (fsMode_t)args[3]);
    }
    case MOD_FS_FCLOSEFILE: FS_FCloseFile((fileHandle_t)args[1]); return 0;
    case MOD_FS_DELETEFILE: return FS_Delete(CL_ModString(args[1]));
    case MOD_FS_GETFILELIST:
      return FS_GetFileList(CL_ModString(args[1]), CL_ModString(args[2]), CL_ModTextBuffer(args[3], (int)args[4], "FSGFL"),
                            (int)args[4]);
    case MOD_FS_SEEK: return FS_Seek((fileHandle_t)args[1], (long)args[2], (int)args[3]);
    case MOD_UPDATESCREEN: SCR_UpdateScreen(); return 0;
    case MOD_S_REGISTERSOUND: return S_RegisterSound(CL_ModString(args[1]), (brboolean)args[2]);
    case MOD_S_STARTLOCALSOUND: S_StartLocalSound((sfxHandle_t)args[1], (int)args[2]); return 0;
    case MOD_S_STOPBACKGROUNDTRACK: S_StopBackgroundTrack(); return 0;
    // A null for either text reaches the sound code as "".
    case MOD_S_STARTBACKGROUNDTRACK: S_StartBackgroundTrack(CL_ModString(args[1]), CL_ModString(args[2])); return 0;
    case MOD_KEY_SETBINDING: Key_SetBinding((int)args[1], CL_ModString(args[2])); return 0;
    case MOD_KEY_BINDINGTOKEYS:
      // Both key numbers are stored through the module's pointers, so both must be given; a null
      // in either one drops before the lookup starts.
      Key_GetBindingByString(CL_ModString(args[1]), (int *)CL_ModRecord(args[2], "Key_GetBindingByString"),
                             (int *)CL_ModRecord(args[3], "Key_GetBindingByString"));
      return 0;
    case MOD_KEY_ISDOWN: return Key_IsDown((int)args[1]);
    case MOD_KEY_GETOVERSTRIKEMODE: return Key_GetOverstrikeMode();
    case MOD_KEY_SETOVERSTRIKEMODE: Key_SetOverstrikeMode((brboolean)args[1]); return 0;
    case MOD_KEY_KEYNUMTOSTRINGBUF:
      Key_KeynumToStringBuf((int)args[1], CL_ModTextBuffer(args[2], (int)args[3], "KEYNTSB"), (int)args[3]);
      return 0;
    case MOD_KEY_GETBINDINGBUF:
      Key_GetBindingBuf((int)args[1], CL_ModTextBuffer(args[2], (int)args[3], "KEYGBB"), (int)args[3]);
      return 0;
    case MOD_KEY_GETCATCHER: return Key_GetCatcher();
    case MOD_KEY_SETCATCHER: Key_SetCatcher((int)args[1]); return 0;
    case MOD_MEMORY_REMAINING: return Hunk_MemoryRemaining();
    case MOD_GETHUNKDATA:
      Com_GetHunkInfo((int *)CL_ModRecord(args[1], "Com_GetHunkInfo"), (int *)CL_ModRecord(args[2], "Com_GetHunkInfo"));
      return 0;
    case MOD_PARSE_ADD_GLOBAL_DEFINE: return Parse_AddGlobalDefine(CL_ModString(args[1]));
    case MOD_PARSE_LOAD_SOURCE: return Parse_LoadSourceHandle(CL_ModString(args[1]));
    case MOD_PARSE_FREE_SOURCE: return Parse_FreeSourceHandle((int)args[1]);
    case MOD_PARSE_READ_TOKEN:
      return Parse_ReadTokenHandle((int)args[1], (pc_token_t *)CL_ModRecord(args[2], "Parse_ReadTokenHandle"));
    case MOD_PARSE_SOURCE_FILE_AND_LINE:
      return Parse_SourceFileAndLine((int)args[1], (char *)CL_ModRecord(args[2], "Parse_SourceFileAndLine"),
                                     (int *)CL_ModRecord(args[3], "Parse_SourceFileAndLine"));
    // The shared cinematic calls work on the number in args[1]; none of them opens one by file
    // name. Running and stopping pass their result back, drawing and placing answer 0.
    case MOD_CIN_RUNCINEMATIC: return CIN_RunCinematic((int)args[1]);
    case MOD_CIN_STOPCINEMATIC: return CIN_StopCinematic((int)args[1]);
    case MOD_CIN_DRAWCINEMATIC: CIN_DrawCinematic((int)args[1]); return 0;
    case MOD_CIN_SETEXTENTS:
      // The extents are plain integers, so they are cast; the coordinates of DrawStretchPic are
      // float bits and need CL_ModFloat.
      CIN_SetExtents((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
      return 0;
  }
  // Reached only by a value outside modSharedCall_t, since every listed call has a case that
  // returns or drops. The switch has no default, which lets a compiler warn when a name is added
  // to CL_MOD_SHARED_CALLS without a case here.
  Com_Error(ERR_DROP, "Bad shared module call %d", (int)call);
}
