// tr_gl.h: every GL entry point the renderer calls, in one table (rgl).
// GL 1.1 calls are plain libGL symbols and GLEW holds the rest, so neither
// alone can be swapped; with one table the test build replaces every entry
// with a recorder and runs the back end without a context. Renderer code
// keeps writing glEnable(...): the names below are macros for rgl entries
// (a file that sets entries defines BR_GL_NO_REDIRECT and writes rgl.glX).
// An entry missing here still compiles against libGL or GLEW, so a check
// over the library's objects (the deliverables test) refuses any GL
// symbol referenced outside tr_gl.cpp.
#ifndef TR_GL_H
#define TR_GL_H

#include <GL/glew.h>

#include <type_traits>

// The table's entries: L(name) for a libGL symbol, G(name, fallback) for
// a GLEW pointer (fallback: the extension's name, or the same name).
#define BR_GL_ENTRIES(L, G) \
  L(BindTexture) \
  L(BlendFunc) \
  L(Clear) \
  L(ClearColor) \
  L(ClearDepth) \
  L(ClearStencil) \
  L(ColorMask) \
  L(CopyTexImage2D) \
  L(CopyTexSubImage2D) \
  L(CullFace) \
  L(DeleteTextures) \
  L(DepthFunc) \
  L(DepthMask) \
  L(DepthRange) \
  L(Disable) \
  L(DrawArrays) \
  L(DrawBuffer) \
  L(DrawElements) \
  L(Enable) \
  L(Finish) \
  L(Flush) \
  L(FrontFace) \
  L(GenTextures) \
  L(GetBooleanv) \
  L(GetError) \
  L(GetFloatv) \
  L(GetIntegerv) \
  L(GetString) \
  L(GetTexImage) \
  L(GetTexLevelParameteriv) \
  L(IsEnabled) \
  L(LineWidth) \
  L(PixelStorei) \
  L(PolygonMode) \
  L(PolygonOffset) \
  L(ReadBuffer) \
  L(ReadPixels) \
  L(Scissor) \
  L(StencilFunc) \
  L(StencilMask) \
  L(StencilOp) \
  L(TexImage1D) \
  L(TexImage2D) \
  L(TexParameterf) \
  L(TexParameterfv) \
  L(TexParameteri) \
  L(TexSubImage2D) \
  L(Viewport) \
  G(ActiveTexture, ActiveTextureARB) \
  G(TexImage3D, TexImage3DEXT) \
  G(CompressedTexImage2D, CompressedTexImage2DARB) \
  G(GenerateMipmap, GenerateMipmapEXT) \
  G(BindBuffer, BindBufferARB) \
  G(BufferData, BufferDataARB) \
  G(BufferSubData, BufferSubDataARB) \
  G(GenBuffers, GenBuffersARB) \
  G(DeleteBuffers, DeleteBuffersARB) \
  G(MapBuffer, MapBufferARB) \
  G(UnmapBuffer, UnmapBufferARB) \
  G(VertexAttribPointer, VertexAttribPointerARB) \
  G(EnableVertexAttribArray, EnableVertexAttribArrayARB) \
  G(DisableVertexAttribArray, DisableVertexAttribArrayARB) \
  G(VertexAttrib4f, VertexAttrib4fARB) \
  G(GenVertexArrays, GenVertexArrays) \
  G(BindVertexArray, BindVertexArray) \
  G(DeleteVertexArrays, DeleteVertexArrays) \
  G(CreateProgram, CreateProgram) \
  G(CreateShader, CreateShader) \
  G(ShaderSource, ShaderSource) \
  G(CompileShader, CompileShader) \
  G(AttachShader, AttachShader) \
  G(DetachShader, DetachShader) \
  G(LinkProgram, LinkProgram) \
  G(UseProgram, UseProgram) \
  G(DeleteProgram, DeleteProgram) \
  G(DeleteShader, DeleteShader) \
  G(GetProgramiv, GetProgramiv) \
  G(GetShaderiv, GetShaderiv) \
  G(GetProgramInfoLog, GetProgramInfoLog) \
  G(GetShaderInfoLog, GetShaderInfoLog) \
  G(GetShaderSource, GetShaderSource) \
  G(BindAttribLocation, BindAttribLocation) \
  G(GetUniformLocation, GetUniformLocation) \
  G(GetUniformfv, GetUniformfv) \
  G(GetUniformiv, GetUniformiv) \
  G(ValidateProgram, ValidateProgram) \
  G(IsProgram, IsProgram) \
  G(ProgramParameteri, ProgramParameteri) \
  G(ProgramBinary, ProgramBinary) \
  G(GetProgramBinary, GetProgramBinary) \
  G(Uniform1i, Uniform1i) \
  G(Uniform1f, Uniform1f) \
  G(Uniform2f, Uniform2f) \
  G(Uniform3f, Uniform3f) \
  G(Uniform4f, Uniform4f) \
  G(Uniform1fv, Uniform1fv) \
  G(Uniform2fv, Uniform2fv) \
  G(Uniform3fv, Uniform3fv) \
  G(Uniform4fv, Uniform4fv) \
  G(UniformMatrix4fv, UniformMatrix4fv) \
  G(GenQueries, GenQueriesARB) \
  G(DeleteQueries, DeleteQueriesARB) \
  G(BeginQuery, BeginQueryARB) \
  G(EndQuery, EndQueryARB) \
  G(GetQueryiv, GetQueryivARB) \
  G(GetQueryObjectiv, GetQueryObjectivARB) \
  G(GetQueryObjectuiv, GetQueryObjectuivARB) \
  G(IsQuery, IsQueryARB) \
  G(GenFramebuffers, GenFramebuffersEXT) \
  G(DeleteFramebuffers, DeleteFramebuffersEXT) \
  G(BindFramebuffer, BindFramebufferEXT) \
  G(FramebufferTexture1D, FramebufferTexture1DEXT) \
  G(FramebufferTexture2D, FramebufferTexture2DEXT) \
  G(FramebufferTexture3D, FramebufferTexture3DEXT) \
  G(FramebufferRenderbuffer, FramebufferRenderbufferEXT) \
  G(CheckFramebufferStatus, CheckFramebufferStatusEXT) \
  G(GenRenderbuffers, GenRenderbuffersEXT) \
  G(DeleteRenderbuffers, DeleteRenderbuffersEXT) \
  G(BindRenderbuffer, BindRenderbufferEXT) \
  G(RenderbufferStorage, RenderbufferStorageEXT) \
  G(BlitFramebuffer, BlitFramebufferEXT) \
  G(DrawBuffers, DrawBuffersARB) \
  G(StencilFuncSeparate, StencilFuncSeparate) \
  G(StencilOpSeparate, StencilOpSeparate) \
  G(StencilMaskSeparate, StencilMaskSeparate) \
  G(MultiDrawElements, MultiDrawElementsEXT) \
  G(DepthBoundsEXT, DepthBoundsEXT) \
  G(StringMarkerGREMEDY, StringMarkerGREMEDY) \
  G(GetStringi, GetStringi)


// The entry types, taken while GLEW's names still stand for its pointers.
#define BR_GL_TYPE_L(n) typedef decltype(&gl##n) rglType_##n;
// The pasted name is GLEW's pointer variable itself, so decltype gives a ready function pointer
// type with no & needed, unlike the libGL macro above. For G(BindBuffer, BindBufferARB) it yields
// rglType_BindBuffer with the type of __glewBindBuffer. The fallback argument is ignored here: the
// entry has the first name's type, and R_LoadGLTable casts the fallback pointer to it, so a
// fallback listed in BR_GL_ENTRIES must take the same arguments and return the same kind of value.
#define BR_GL_TYPE_G(n, fallback) typedef decltype(__glew##n) rglType_##n;
// One typedef comes out for each list entry, with the calling convention the GL headers declare.
// This has to stay ahead of the redirect macros at the end of the header: after them,
// &glBindTexture would name the table's field instead of the libGL function, and the type would
// gain one pointer level too many.
BR_GL_ENTRIES(BR_GL_TYPE_L, BR_GL_TYPE_G)
#undef BR_GL_TYPE_L
#undef BR_GL_TYPE_G

#undef glActiveTexture
#undef glTexImage3D
#undef glCompressedTexImage2D
#undef glGenerateMipmap
#undef glBindBuffer
#undef glBufferData
#undef glBufferSubData
#undef glGenBuffers
#undef glDeleteBuffers
#undef glMapBuffer
#undef glUnmapBuffer
#undef glVertexAttribPointer
#undef glEnableVertexAttribArray
#undef glDisableVertexAttribArray
#undef glVertexAttrib4f
#undef glGenVertexArrays
#undef glBindVertexArray
#undef glDeleteVertexArrays
#undef glCreateProgram
#undef glCreateShader
#undef glShaderSource
#undef glCompileShader
#undef glAttachShader
#undef glDetachShader
#undef glLinkProgram
#undef glUseProgram
#undef glDeleteProgram
#undef glDeleteShader
#undef glGetProgramiv
#undef glGetShaderiv
#undef glGetProgramInfoLog
#undef glGetShaderInfoLog
#undef glGetShaderSource
#undef glBindAttribLocation
#undef glGetUniformLocation
#undef glGetUniformfv
#undef glGetUniformiv
#undef glValidateProgram
#undef glIsProgram
#undef glProgramParameteri
#undef glProgramBinary
#undef glGetProgramBinary
#undef glUniform1i
#undef glUniform1f
#undef glUniform2f
#undef glUniform3f
#undef glUniform4f
#undef glUniform1fv
#undef glUniform2fv
#undef glUniform3fv
#undef glUniform4fv
#undef glUniformMatrix4fv
#undef glGenQueries
#undef glDeleteQueries
#undef glBeginQuery
#undef glEndQuery
#undef glGetQueryiv
#undef glGetQueryObjectiv
#undef glGetQueryObjectuiv
#undef glIsQuery
#undef glGenFramebuffers
#undef glDeleteFramebuffers
#undef glBindFramebuffer
#undef glFramebufferTexture1D
#undef glFramebufferTexture2D
#undef glFramebufferTexture3D
#undef glFramebufferRenderbuffer
#undef glCheckFramebufferStatus
#undef glGenRenderbuffers
#undef glDeleteRenderbuffers
#undef glBindRenderbuffer
#undef glRenderbufferStorage
#undef glBlitFramebuffer
#undef glDrawBuffers
#undef glStencilFuncSeparate
#undef glStencilOpSeparate
#undef glStencilMaskSeparate
#undef glMultiDrawElements
#undef glDepthBoundsEXT
#undef glStringMarkerGREMEDY
#undef glGetStringi

#define BR_GL_FIELD_L(n) rglType_##n gl##n;
#define BR_GL_FIELD_G(n, fallback) rglType_##n gl##n;
typedef struct {
  // The fields follow the order of the list, one pointer each. A pasted name is scanned for macros
  // again, so glBindBuffer would turn into GLEW's own expression and break the declaration if the
  // #undef lines did not come first. The redirects come after the struct for the same reason. The
  // preprocessor cannot emit directives from a list, so a new G entry needs three edits by hand:
  // the list, an #undef and a redirect. A new L entry needs the list and a redirect.
  BR_GL_ENTRIES(BR_GL_FIELD_L, BR_GL_FIELD_G)
} rglTable_t;
#undef BR_GL_FIELD_L
#undef BR_GL_FIELD_G

// There is one table for the whole program, defined in tr_gl.cpp. It has static storage and no
// initialiser, so each entry is null until R_LoadGLTable or another writer sets it, and a GL call
// made before that goes through a null pointer.
extern rglTable_t rgl;

// Fills rgl from libGL and GLEW (after glewInit); a GLEW entry the context
// lacks falls back to its extension's name, and stays null without either.
void R_LoadGLTable(void);

#ifndef BR_GL_NO_REDIRECT
// These macros take no parameters, so they replace the bare name wherever it appears:
// glBindTexture(target, id) becomes rgl.glBindTexture(target, id), and the inner name is not
// expanded a second time. Code that already writes rgl.glBindTexture would become
// rgl.rgl.glBindTexture and fail to compile, which is why a file that sets entries must define
// BR_GL_NO_REDIRECT before including this header.
#define glBindTexture rgl.glBindTexture
#define glBlendFunc rgl.glBlendFunc
#define glClear rgl.glClear
#define glClearColor rgl.glClearColor
#define glClearDepth rgl.glClearDepth
#define glClearStencil rgl.glClearStencil
#define glColorMask rgl.glColorMask
#define glCopyTexImage2D rgl.glCopyTexImage2D
#define glCopyTexSubImage2D rgl.glCopyTexSubImage2D
#define glCullFace rgl.glCullFace
#define glDeleteTextures rgl.glDeleteTextures
#define glDepthFunc rgl.glDepthFunc
#define glDepthMask rgl.glDepthMask
#define glDepthRange rgl.glDepthRange
#define glDisable rgl.glDisable
#define glDrawArrays rgl.glDrawArrays
#define glDrawBuffer rgl.glDrawBuffer
#define glDrawElements rgl.glDrawElements
#define glEnable rgl.glEnable
#define glFinish rgl.glFinish
#define glFlush rgl.glFlush
#define glFrontFace rgl.glFrontFace
#define glGenTextures rgl.glGenTextures
#define glGetBooleanv rgl.glGetBooleanv
// Error reads go through the table as well. A replacement entry has to return GL_NO_ERROR sooner
// or later, or a loop that drains the error flags would not end.
#define glGetError rgl.glGetError
#define glGetFloatv rgl.glGetFloatv
#define glGetIntegerv rgl.glGetIntegerv
#define glGetString rgl.glGetString
#define glGetTexImage rgl.glGetTexImage
#define glGetTexLevelParameteriv rgl.glGetTexLevelParameteriv
#define glIsEnabled rgl.glIsEnabled
#define glLineWidth rgl.glLineWidth
#define glPixelStorei rgl.glPixelStorei
#define glPolygonMode rgl.glPolygonMode
#define glPolygonOffset rgl.glPolygonOffset
#define glReadBuffer rgl.glReadBuffer
#define glReadPixels rgl.glReadPixels
#define glScissor rgl.glScissor
#define glStencilFunc rgl.glStencilFunc
#define glStencilMask rgl.glStencilMask
#define glStencilOp rgl.glStencilOp
#define glTexImage1D rgl.glTexImage1D
#define glTexImage2D rgl.glTexImage2D
#define glTexParameterf rgl.glTexParameterf
#define glTexParameterfv rgl.glTexParameterfv
#define glTexParameteri rgl.glTexParameteri
#define glTexSubImage2D rgl.glTexSubImage2D
#define glViewport rgl.glViewport
// From here on the names were GLEW macros until the #undef lines removed them; without those, each
// define would clash with GLEW's. These entries can be null, and since the macro expands to a
// plain pointer, a caller can test it with if (glActiveTexture) before the call. This one is
// filled from __glewActiveTexture, or from __glewActiveTextureARB when the first is null.
#define glActiveTexture rgl.glActiveTexture
#define glTexImage3D rgl.glTexImage3D
#define glCompressedTexImage2D rgl.glCompressedTexImage2D
#define glGenerateMipmap rgl.glGenerateMipmap
#define glBindBuffer rgl.glBindBuffer
#define glBufferData rgl.glBufferData
#define glBufferSubData rgl.glBufferSubData
#define glGenBuffers rgl.glGenBuffers
#define glDeleteBuffers rgl.glDeleteBuffers
// The result is an address the caller may write through, so a replacement entry must return real
// storage of sufficient size, or null to report failure.
#define glMapBuffer rgl.glMapBuffer
#define glUnmapBuffer rgl.glUnmapBuffer
#define glVertexAttribPointer rgl.glVertexAttribPointer
#define glEnableVertexAttribArray rgl.glEnableVertexAttribArray
#define glDisableVertexAttribArray rgl.glDisableVertexAttribArray
#define glVertexAttrib4f rgl.glVertexAttrib4f
// From this entry to glUniformMatrix4fv the list gives the same name twice, so the fallback adds
// no second source: when GLEW has no pointer under that name, the entry is null.
#define glGenVertexArrays rgl.glGenVertexArrays
#define glBindVertexArray rgl.glBindVertexArray
#define glDeleteVertexArrays rgl.glDeleteVertexArrays
// The older ARB shader objects use other function names and their own handle type, GLhandleARB, so
// they could not simply be listed as fallbacks for the program and shader entries.
#define glCreateProgram rgl.glCreateProgram
#define glCreateShader rgl.glCreateShader
#define glShaderSource rgl.glShaderSource
#define glCompileShader rgl.glCompileShader
#define glAttachShader rgl.glAttachShader
#define glDetachShader rgl.glDetachShader
#define glLinkProgram rgl.glLinkProgram
#define glUseProgram rgl.glUseProgram
#define glDeleteProgram rgl.glDeleteProgram
#define glDeleteShader rgl.glDeleteShader
#define glGetProgramiv rgl.glGetProgramiv
#define glGetShaderiv rgl.glGetShaderiv
#define glGetProgramInfoLog rgl.glGetProgramInfoLog
#define glGetShaderInfoLog rgl.glGetShaderInfoLog
#define glGetShaderSource rgl.glGetShaderSource
#define glBindAttribLocation rgl.glBindAttribLocation
#define glGetUniformLocation rgl.glGetUniformLocation
#define glGetUniformfv rgl.glGetUniformfv
#define glGetUniformiv rgl.glGetUniformiv
#define glValidateProgram rgl.glValidateProgram
#define glIsProgram rgl.glIsProgram
// This and the two program binary calls below come with GL 4.1 or ARB_get_program_binary. A
// context can compile and link shaders and still leave all three null, so a working
// glCreateProgram says nothing about them.
#define glProgramParameteri rgl.glProgramParameteri
#define glProgramBinary rgl.glProgramBinary
#define glGetProgramBinary rgl.glGetProgramBinary
#define glUniform1i rgl.glUniform1i
#define glUniform1f rgl.glUniform1f
#define glUniform2f rgl.glUniform2f
#define glUniform3f rgl.glUniform3f
#define glUniform4f rgl.glUniform4f
#define glUniform1fv rgl.glUniform1fv
#define glUniform2fv rgl.glUniform2fv
#define glUniform3fv rgl.glUniform3fv
#define glUniform4fv rgl.glUniform4fv
#define glUniformMatrix4fv rgl.glUniformMatrix4fv
// The fallback is chosen for each entry separately, not for the query group as a whole. Testing
// one query entry therefore does not prove that the others were filled.
#define glGenQueries rgl.glGenQueries
#define glDeleteQueries rgl.glDeleteQueries
#define glBeginQuery rgl.glBeginQuery
#define glEndQuery rgl.glEndQuery
#define glGetQueryiv rgl.glGetQueryiv
#define glGetQueryObjectiv rgl.glGetQueryObjectiv
#define glGetQueryObjectuiv rgl.glGetQueryObjectuiv
#define glIsQuery rgl.glIsQuery
#define glGenFramebuffers rgl.glGenFramebuffers
#define glDeleteFramebuffers rgl.glDeleteFramebuffers
#define glBindFramebuffer rgl.glBindFramebuffer
#define glFramebufferTexture1D rgl.glFramebufferTexture1D
#define glFramebufferTexture2D rgl.glFramebufferTexture2D
#define glFramebufferTexture3D rgl.glFramebufferTexture3D
#define glFramebufferRenderbuffer rgl.glFramebufferRenderbuffer
// When the framebuffer entries come from the EXT names, the stricter EXT rules apply: attachments
// of different sizes are reported as incomplete, though later GL versions accept them. Code that
// mixes sizes must check the status and not assume success.
#define glCheckFramebufferStatus rgl.glCheckFramebufferStatus
#define glGenRenderbuffers rgl.glGenRenderbuffers
#define glDeleteRenderbuffers rgl.glDeleteRenderbuffers
#define glBindRenderbuffer rgl.glBindRenderbuffer
#define glRenderbufferStorage rgl.glRenderbufferStorage
// The EXT fallback belongs to a separate blit extension, so this entry can be null while the
// framebuffer object entries above are usable.
#define glBlitFramebuffer rgl.glBlitFramebuffer
#define glDrawBuffers rgl.glDrawBuffers
#define glStencilFuncSeparate rgl.glStencilFuncSeparate
#define glStencilOpSeparate rgl.glStencilOpSeparate
#define glStencilMaskSeparate rgl.glStencilMaskSeparate
#define glMultiDrawElements rgl.glMultiDrawElements
// The suffix is part of the entry's own name, as there is no core version to prefer. It is null
// unless the context offers the depth bounds extension, so callers need a test first.
#define glDepthBoundsEXT rgl.glDepthBoundsEXT
// This entry comes from a debugging extension that ordinary drivers rarely offer, so null is the
// usual case.
#define glStringMarkerGREMEDY rgl.glStringMarkerGREMEDY
// In a core profile, glGetString no longer accepts GL_EXTENSIONS, and extension names are read one
// at a time through this call. It needs GL 3.0, so it is null on older contexts, where the single
// string still works.
#define glGetStringi rgl.glGetStringi
#endif

#endif  // TR_GL_H
