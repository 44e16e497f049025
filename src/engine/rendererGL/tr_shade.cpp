// tr_shade.cpp: the drawing batch. Every draw of the back end is collected
// in the one batch `tess`: Tess_Begin opens it for a material and a stage
// iterator, the tessellators fill it (arrays, or ranges of a surface's own
// buffers), Tess_End hands it to its iterator, which uploads it with
// Tess_UpdateVBOs and draws each stage with Tess_DrawElements.
// Owns the batch's counts, parameters and overrun guards (the record itself
// is defined with the surface table). Main thread only; allocates nothing;
// Tess_DrawElements never changes GL state: programs, textures and uniforms
// are the callers'.
#include "tr_local.h"
#include "gl_shader.h"

// ---- constants

// the highest counts a batch may hold; the slot past each stays 0 and is
// the overrun guard Tess_End reads
#define TESS_LAST_VERTEX (SHADER_MAX_VERTEXES - 1)
#define TESS_LAST_INDEX (SHADER_MAX_INDEXES - 1)
#define TESS_BATCH_COLOURS 8  // r_showBatches cycles through the first colours of the shared table

// ---- state

// The one batch; zeroed with the library's data, its arrays 16-byte aligned.
alignas(16) shaderCommands_t tess;

// ---- types

// One streamed attribute: its bit, the batch array, the stream's offset in
// the streaming buffer and the log line of its upload. Upload order is the
// table's.
typedef struct {
  uint32_t bit;
  vec4_t *array;
  uint32_t VBO_s::*offset;
  const char *comment;
} tessStream_t;

static const tessStream_t tessStreams[] = {
    {ATTR_POSITION, tess.xyz, &VBO_s::ofsXYZ, "glBufferSubDataARB( ATTR_POSITION, vbo = '%s', numVertexes = %i )\n"},
    {ATTR_TEXCOORD, tess.texCoords, &VBO_s::ofsTexCoords,
     "glBufferSubDataARB( ATTR_TEXCOORD, vbo = '%s', numVertexes = %i )\n"},
    {ATTR_LIGHTCOORD, tess.lightCoords, &VBO_s::ofsLightCoords,
     "glBufferSubDataARB( ATTR_LIGHTCOORD, vbo = '%s', numVertexes = %i )\n"},
    {ATTR_TANGENT, tess.tangents, &VBO_s::ofsTangents,
     "glBufferSubDataARB( ATTR_TANGENT, vbo = '%s', numVertexes = %i )\n"},
    {ATTR_BINORMAL, tess.binormals, &VBO_s::ofsBinormals,
     "glBufferSubDataARB( ATTR_BINORMAL, vbo = '%s', numVertexes = %i )\n"},
    {ATTR_NORMAL, tess.normals, &VBO_s::ofsNormals, "glBufferSubDataARB( ATTR_NORMAL, vbo = '%s', numVertexes = %i )\n"},
    {ATTR_COLOR, tess.colors, &VBO_s::ofsColors, "glBufferSubDataARB( ATTR_COLOR, vbo = '%s', numVertexes = %i )\n"},
};

// ---- beginning and splitting

void Tess_Begin(void (*stageIteratorFunc)(void), void (*stageIteratorFunc2)(void), shader_t *surfaceShader,
                shader_t *lightShader, brboolean skipTangentSpaces, brboolean skipVBO, int lightmapNum, int fogNum) {
  tess.numIndexes = 0;
  tess.numVertexes = 0;
  tess.multiDrawPrimitives = 0;

  bool isSky = false;
  if (surfaceShader) {
    shader_t *state = surfaceShader->remappedShader ? surfaceShader->remappedShader : surfaceShader;
    tess.surfaceShader = state;
    tess.surfaceStages = state->stages;
    tess.numSurfaceStages = state->numStages;
    isSky = state->isSky != 0;
  } else {
    tess.surfaceShader = nullptr;
    tess.surfaceStages = nullptr;
    tess.numSurfaceStages = 0;
  }

  tess.stageIteratorFunc = stageIteratorFunc;
  tess.lightShader = lightShader;
  tess.stageIteratorFunc2 = stageIteratorFunc2;
  if (!tess.stageIteratorFunc) ri.Error(ERR_FATAL, "tess.stageIteratorFunc == NULL");

  // the passes that draw a material's own stages draw a sky through the
  // sky iterator, which hands the clouds on to the iterator asked for
  if (isSky && (stageIteratorFunc == Tess_StageIteratorGeneric || stageIteratorFunc == Tess_StageIteratorDepthFill ||
                stageIteratorFunc == Tess_StageIteratorGBuffer)) {
    tess.stageIteratorFunc2 = stageIteratorFunc;
    tess.stageIteratorFunc = Tess_StageIteratorSky;
  }

  tess.lightmapNum = (int16_t)lightmapNum;
  tess.fogNum = (int16_t)fogNum;
  tess.skipVBO = skipVBO;
  tess.skipTangentSpaces = skipTangentSpaces;

  if (r_logFile->integer)
    GLimp_LogComment(va("--- Tess_Begin( surfaceShader = %s, lightShader = %s, skipTangentSpaces = %i, lightmapNum = "
                        "%i, fogNum = %i) ---\n",
                        tess.surfaceShader ? tess.surfaceShader->name : "NONE",
                        tess.lightShader ? tess.lightShader->name : "NONE", skipTangentSpaces, lightmapNum, fogNum));
}

// A new batch with the parameters of the one just ended (a sky batch keeps
// its sky iterator: that iterator is not one Tess_Begin redirects).
static void Tess_BeginAgain(void) {
  Tess_Begin(tess.stageIteratorFunc, tess.stageIteratorFunc2, tess.surfaceShader, tess.lightShader,
             tess.skipTangentSpaces, tess.skipVBO, tess.lightmapNum, tess.fogNum);
}

void Tess_EndBegin(void) {
  Tess_End();
  Tess_BeginAgain();
}

void Tess_CheckOverflow(int verts, int indexes) {
  // a surface's own buffers are bound (range mode): what they hold is drawn
  // before the arrays are used again
  if ((glState.currentVBO && glState.currentVBO != tess.vbo) ||
      (glState.currentIBO && glState.currentIBO != tess.ibo)) {
    Tess_EndBegin();
    R_BindVBO(tess.vbo);
    R_BindIBO(tess.ibo);
  }

  if (tess.numVertexes + (uint32_t)verts <= TESS_LAST_VERTEX && tess.numIndexes + (uint32_t)indexes <= TESS_LAST_INDEX)
    return;

  if (r_logFile->integer)
    GLimp_LogComment(va("--- Tess_CheckOverflow(%i + %i vertices, %i + %i triangles ) ---\n", tess.numVertexes, verts,
                        tess.numIndexes / 3, indexes));
  Tess_End();

  // a single surface past the limits: the pending batch is drawn already
  if (verts > TESS_LAST_VERTEX)
    ri.Error(ERR_DROP, "Tess_CheckOverflow: verts > MAX (%d > %d)", verts, SHADER_MAX_VERTEXES);
  if (indexes > TESS_LAST_INDEX)
    ri.Error(ERR_DROP, "Tess_CheckOverflow: indexes > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);

  Tess_BeginAgain();
}

// ---- drawing the batch

// The batch once more as lines over everything, in the colour of its
// buffers (or of its number with r_showBatches).
static void Tess_DrawTris(void) {
  GLimp_LogComment("--- DrawTris ---\n");

  const bool skinning = glConfig2.vboVertexSkinningAvailable && tess.vboVertexSkinning;
  gl_genericShader->SetAlphaTesting(false);
  gl_genericShader->SetPortalClipping(backEnd.viewParms.isPortal != 0);
  gl_genericShader->SetVertexSkinning(skinning);
  gl_genericShader->SetVertexAnimation(glState.vertexAttribsInterpolation > 0);
  gl_genericShader->SetDeformVertexes(false);
  gl_genericShader->SetTCGenEnvironment(false);
  gl_genericShader->SetTCGenLightmap(false);
  gl_genericShader->BindProgram();
  gl_genericShader->SetRequiredVertexPointers();

  GL_State(GLS_POLYMODE_LINE | GLS_DEPTHMASK_TRUE);

  vec4_t color;
  if (r_showBatches->integer || r_showLightBatches->integer) {
    Vector4Copy(g_color_table[backEnd.pc.c_batches % TESS_BATCH_COLOURS], color);
  } else if (!glState.currentVBO) {
    Vector4Copy(colorWhite, color);
  } else if (glState.currentVBO == tess.vbo) {
    Vector4Copy(colorRed, color);
  } else {
    Vector4Copy(colorBlue, color);
  }
  gl_genericShader->SetUniform_Color(color);
  gl_genericShader->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
  gl_genericShader->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
  gl_genericShader->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
  if (skinning) gl_genericShader->SetUniform_BoneMatrix(MAX_BONES, tess.boneMatrices);
  if (tess.surfaceShader && tess.surfaceShader->numDeforms) {
    gl_genericShader->SetUniform_DeformParms(tess.surfaceShader->deforms, tess.surfaceShader->numDeforms);
    gl_genericShader->SetUniform_Time(backEnd.refdef.floatTime);
  }

  GL_SelectTexture(0);
  GL_Bind(tr.whiteImage);
  gl_genericShader->SetUniform_ColorTextureMatrix(tess.svars.texMatrices[0]);

  // depth 0 keeps the lines in front of the surfaces they outline
  glDepthRange(0, 0);
  Tess_DrawElements();
  glDepthRange(0, 1);
}

void Tess_End(void) {
  if ((tess.numIndexes == 0 || tess.numVertexes == 0) && tess.multiDrawPrimitives == 0) return;

  // a write past the limits; the guards are cleared first, or every later
  // batch would raise the same error until the renderer restarts
  if (tess.indexes[TESS_LAST_INDEX] != 0 || tess.xyz[TESS_LAST_VERTEX][0] != 0) {
    const bool indexesHit = tess.indexes[TESS_LAST_INDEX] != 0;
    tess.indexes[TESS_LAST_INDEX] = 0;
    tess.xyz[TESS_LAST_VERTEX][0] = 0;
    if (indexesHit) ri.Error(ERR_DROP, "Tess_End() - SHADER_MAX_INDEXES hit");
    ri.Error(ERR_DROP, "Tess_End() - SHADER_MAX_VERTEXES hit");
  }

  // materials sorted after the debug limit stay undrawn (and filled)
  if (r_debugSort->integer && tess.surfaceShader && r_debugSort->integer < tess.surfaceShader->sort) return;

  backEnd.pc.c_batches++;
  GL_CheckErrors();
  tess.stageIteratorFunc();

  if (tess.stageIteratorFunc != Tess_StageIteratorShadowFill && tess.stageIteratorFunc != Tess_StageIteratorDebug &&
      (r_showTris->integer || r_showBatches->integer ||
       (r_showLightBatches->integer && tess.stageIteratorFunc == Tess_StageIteratorLighting)))
    Tess_DrawTris();

  tess.vboVertexSkinning = brfalse;
  tess.multiDrawPrimitives = 0;
  tess.numIndexes = 0;
  tess.numVertexes = 0;
  GLimp_LogComment("--- Tess_End ---\n");
  GL_CheckErrors();
}

// ---- uploads and draws

void Tess_UpdateVBOs(uint32_t attribBits) {
  if (r_logFile->integer) GLimp_LogComment(va("--- Tess_UpdateVBOs( attribBits = %i ) ---\n", attribBits));
  GL_CheckErrors();

  if (tess.numVertexes >= 1 && tess.numVertexes <= SHADER_MAX_VERTEXES) {
    R_BindVBO(tess.vbo);

    if (!(attribBits & ATTR_BITS)) {
      const trRefEntity_t *ent = backEnd.currentEntity;
      if (ent == &backEnd.entity2D) {
        attribBits = ATTR_POSITION | ATTR_TEXCOORD | ATTR_COLOR;
      } else {
        attribBits = ATTR_POSITION | ATTR_TEXCOORD | ATTR_COLOR | ATTR_NORMAL;
        if (r_normalMapping->integer) attribBits |= ATTR_TANGENT | ATTR_BINORMAL;
      }
      if (ent == &tr.worldEntity ||
          (ent && ent->e.reType == RT_MODEL && R_GetModelByHandle(ent->e.hModel)->type == MOD_BSP))
        attribBits |= ATTR_LIGHTCOORD;
    }

    GL_VertexAttribsState(attribBits);

    const GLsizeiptr bytes = (GLsizeiptr)tess.numVertexes * (GLsizeiptr)sizeof(vec4_t);
    for (const tessStream_t &s : tessStreams) {
      if (!(attribBits & s.bit)) continue;
      if (r_logFile->integer) GLimp_LogComment(va(s.comment, tess.vbo->name, tess.numVertexes));
      glBufferSubData(GL_ARRAY_BUFFER, tess.vbo->*s.offset, bytes, s.array);
    }
  }

  GL_CheckErrors();

  if (tess.numIndexes >= 1 && tess.numIndexes <= SHADER_MAX_INDEXES) {
    R_BindIBO(tess.ibo);
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, (GLsizeiptr)tess.numIndexes * (GLsizeiptr)sizeof(glIndex_t),
                    tess.indexes);
  }

  GL_CheckErrors();
}

void Tess_DrawElements(void) {
  if ((tess.numIndexes == 0 || tess.numVertexes == 0) && tess.multiDrawPrimitives == 0) return;
  backEndCounters_t *pc = &backEnd.pc;

  if (glState.currentVBO && glState.currentIBO) {
    if (tess.multiDrawPrimitives) {
      glMultiDrawElements(GL_TRIANGLES, tess.multiDrawCounts, GL_UNSIGNED_INT,
                          (const GLvoid *const *)tess.multiDrawIndexes, tess.multiDrawPrimitives);
      pc->c_multiDrawElements++;
      pc->c_multiDrawPrimitives += tess.multiDrawPrimitives;
      pc->c_vboVertexes += tess.numVertexes;
      for (int i = 0; i < tess.multiDrawPrimitives; i++) {
        pc->c_multiVboIndexes += tess.multiDrawCounts[i];
        pc->c_indexes += tess.multiDrawCounts[i];
      }
    } else {
      glDrawElements(GL_TRIANGLES, tess.numIndexes, GL_UNSIGNED_INT, nullptr);  // offset 0 of the bound buffer
      pc->c_drawElements++;
      pc->c_vboVertexes += tess.numVertexes;
      pc->c_vertexes += tess.numVertexes;
      pc->c_vboIndexes += tess.numIndexes;
      pc->c_indexes += tess.numIndexes;
    }
    return;
  }

  glDrawElements(GL_TRIANGLES, tess.numIndexes, GL_UNSIGNED_INT, tess.indexes);
  pc->c_drawElements++;
  pc->c_indexes += tess.numIndexes;
  pc->c_vertexes += tess.numVertexes;
}
