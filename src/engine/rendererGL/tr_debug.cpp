// tr_debug.cpp: the debug views drawn over one view: light volumes,
// interactions, entity boxes, skeletons, light scissors, cube probes, the
// light grid, BSP node volumes with an overview, decal projectors. Each
// view is switched by its own cheat setting; with all of them off only the
// log comment and the closing error check remain.
// Owns the skeleton and bone positions of the entity view 4 is drawing.
// Reads the view's records and never changes them; a module's skeleton is
// clamped to the arrays it is copied into. Main thread only, not reentrant.
#include "tr_local.h"
#include "gl_shader.h"

#define DEBUG_NEAR_SQUARED 1048576.0f  // grid points and projectors beyond 1024 units are left out
// The sheet is 16 cells wide and the texture runs from 0 to 1, so a cell is 1/16 = 0.0625 in both
// directions.
#define DEBUG_GLYPH 0.0625f            // one cell of the 16 x 16 character sheet
#define DEBUG_OVERVIEW_X 20
#define DEBUG_OVERVIEW_Y 90
#define DEBUG_OVERVIEW_SIDE 300
#define DEBUG_CUBE_CAPTURE_RDFLAG 0x80  // a view that renders a cube probe
#define DEBUG_NOSHADOW_RENDERFX 0x2     // first-person only: not seen outside portals

// Marker boxes around a point: 4 units across for a light's points, 2 for origins and centres, 16
// for cube probes.
static const vec3_t debugMarkerMin = {-2, -2, -2}, debugMarkerMax = {2, 2, 2};
static const vec3_t debugOriginMin = {-1, -1, -1}, debugOriginMax = {1, 1, 1};
static const vec3_t debugProbeMin = {-8, -8, -8}, debugProbeMax = {8, 8, 8};
static const vec4_t debugGrey = {0.5f, 0.5f, 0.5f, 1};

// World position of each bone of the current entity. Debug_AddBone fills it in entity order and
// Debug_AddBoneName reads it afterwards, so the bones have to be added before their names.
static vec3_t debugWorldOrigins[MAX_BONES];
// Debug_EntitySkeleton returns a pointer to this one copy, so a result holds only until the next
// entity is prepared.
static refSkeleton_t debugSkeleton;

// ---- shared set-ups

static GLShader_generic *Debug_GenericProgram(void) {
  GLShader_generic *program = gl_genericShader;
  GLSL_BindPlainGeneric(program);
  return program;
}

// Outlines without a depth test, so that boxes behind walls show too, and without culling, so that
// both facings of a box are drawn.
static void Debug_WireState(void) {
  GL_State(GLS_POLYMODE_LINE | GLS_DEPTHTEST_DISABLE);
  GL_Cull(CT_TWO_SIDED);
}

// One colour for a whole draw: the caller has to set the colour uniform before each flush. Use
// Debug_VertexColor where one batch mixes colours.
static void Debug_UniformColor(GLShader_generic *program) {
  program->SetUniform_ColorModulate(CGEN_CUSTOM_RGB, AGEN_CUSTOM);
}

// Colours come from tess.colors, so cubes of different colours can share a batch. The uniform
// colour is set to black so that a value left by an earlier view is not carried along.
static void Debug_VertexColor(GLShader_generic *program) {
  program->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_VERTEX);
  program->SetUniform_Color(colorBlack);
}

static void Debug_Texture(GLShader_generic *program, image_t *image) {
  GL_SelectTexture(0);
  GL_Bind(image);
  program->SetUniform_ColorTextureMatrix(matrixIdentity);
}

template <class P> static void Debug_LoadOrientation(P *program) {
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
  program->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
}

template <class P> static void Debug_WorldOrientation(P *program) {
  backEnd.orientation = backEnd.viewParms.world;
  Debug_LoadOrientation(program);
}

// what every view leaves behind: the world's model-view matrix
static void Debug_RestoreWorld(void) {
  backEnd.orientation = backEnd.viewParms.world;
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
}

// Must run before geometry is added by hand. The views that fill tess without Debug_BeginBatch
// would otherwise draw whatever counts the last user left.
static void Debug_EmptyBatch(void) {
  tess.multiDrawPrimitives = 0;
  tess.numIndexes = 0;
  tess.numVertexes = 0;
}

// Draws with the program, state and matrices set at this moment, then empties the batch. Only the
// attributes named in attribs are uploaded: a view that samples a texture by coordinates has to
// add ATTR_TEXCOORD, as the skeleton view does.
static void Debug_Flush(uint32_t attribs = ATTR_POSITION | ATTR_COLOR) {
  Tess_UpdateVBOs(attribs);
  Tess_DrawElements();
  Debug_EmptyBatch();
}

// The other way to draw: geometry goes through the stage iterator and has to be closed with
// Tess_End, not with Debug_Flush.
static void Debug_BeginBatch(void) {
  Tess_Begin(Tess_StageIteratorDebug, nullptr, nullptr, nullptr, brtrue, brfalse, -1, 0);
}

static void Debug_Set4(float *v, float x, float y, float z, float w) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
  v[3] = w;
}

// An exact comparison, used for the optional points of a light: one that is all zero counts as not
// given.
static bool Debug_IsZero(const vec3_t v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// Every record once: a light's chain, then the record after its last one.
template <class F> static void Debug_WalkInteractions(F &&visit) {
  // The records lie in one array and next links those of one light. With three records where 0
  // links to 1 and 1 links to nothing, the walk visits 0, then 1 as the last of its light, then
  // steps to 1 + 1 = 2. The visitor's second argument lets a view act once per light.
  interaction_t *ia = backEnd.viewParms.interactions;
  const int n = backEnd.viewParms.numInteractions;
  for (int count = 0; ia && count < n; count++) {
    interaction_t *next = ia->next;
    visit(ia, next == nullptr);
    if (!next) {
      // Stops before the step to the following array element, which would lie past the end after
      // the final record.
      if (count + 1 >= n) break;
      next = ia + 1;
    }
    ia = next;
  }
}

static bool Debug_QueriesUsable(void) {
  return glConfig2.occlusionQueryBits && glConfig.driverType != GLDRV_MESA;
}

// The three corners where the cube's arrows and bones widen: the offset
// turned about the axis by 0, 120 and 240 degrees.
static void Debug_TriangleAround(const vec3_t base, const vec3_t axis, const vec3_t offset, vec4_t corners[4]) {
  // Writes corners 0 to 2 only. The fourth stays as it is, and callers put a tip there to make a
  // tetrahedron on this base.
  for (int k = 0; k < 3; k++) {
    vec3_t turned;
    RotatePointAroundVector(turned, axis, offset, 120.0f * k);
    VectorAdd(base, turned, corners[k]);
    corners[k][3] = 1;
  }
}

static void Debug_Corner(const vec4_t a, const vec4_t b, const vec4_t c, vec4_t out) {
  PlanesGetIntersectionPoint(a, b, c, out);
  out[3] = 1;
}

static void Debug_PlaneOf(const cplane_t *plane, vec4_t out) {
  VectorCopy(plane->normal, out);
  out[3] = plane->dist;
}

// ---- view 1: light volumes

static void Debug_LightColor(const interaction_t *ia, vec4_t color) {
  static const float *const byLod[6] = {colorRed, colorGreen, colorBlue, colorYellow, colorMagenta, colorCyan};
  const float *c;
  if (r_showShadowLod->integer) {
    // The shadow level setting outranks the occlusion colours. Levels 0 to 5 index the table, so
    // level 2 gives blue, and a level outside that range falls back to grey instead of reading
    // past the table.
    const int lod = ia->light->shadowLOD;
    c = lod >= 0 && lod < 6 ? byLod[lod] : debugGrey;
  } else if (r_dynamicLightOcclusionCulling->integer) {
    c = ia->occlusionQuerySamples ? colorGreen : colorRed;
  } else {
    c = colorBlue;
  }
  Debug_Set4(color, c[0], c[1], c[2], 0.2f);
}

static void Debug_AddTriangle(const vec4_t a, const vec4_t b, const vec4_t c, const vec4_t color) {
  // Room for three vertexes and three indexes is requested before the counters are used. Vertexes
  // are not shared between triangles, so each index is simply the number of the vertex just
  // written.
  Tess_CheckOverflow(3, 3);
  for (const float *p : {a, b, c}) {
    const uint32_t n = tess.numVertexes++;
    Debug_Set4(tess.xyz[n], p[0], p[1], p[2], 1);
    Vector4Copy(color, tess.colors[n]);
    tess.indexes[tess.numIndexes++] = n;
  }
}

static void Debug_ProjectedVolume(const trRefLight_t *light, const vec4_t color) {
  // The volume is rebuilt from the light's local planes: a corner is the point where two side
  // planes meet the far or near plane. Corners go round the ring left-top, right-top,
  // right-bottom, left-bottom, and the loops below rely on that order to join neighbours.
  vec4_t planes[FRUSTUM_MAX];
  for (int i = 0; i < FRUSTUM_MAX; i++) Vector4Copy(light->localFrustum[i], planes[i]);
  const float *left = planes[FRUSTUM_LEFT], *right = planes[FRUSTUM_RIGHT];
  const float *bottom = planes[FRUSTUM_BOTTOM], *top = planes[FRUSTUM_TOP];
  vec4_t far[4], near[4];
  Debug_Corner(left, top, planes[FRUSTUM_FAR], far[0]);
  Debug_Corner(right, top, planes[FRUSTUM_FAR], far[1]);
  Debug_Corner(right, bottom, planes[FRUSTUM_FAR], far[2]);
  Debug_Corner(left, bottom, planes[FRUSTUM_FAR], far[3]);
  Debug_EmptyBatch();
  // Without a start point the sides run to a single apex, so the shape is a pyramid of four
  // triangles and the far quad. With one, the near plane cuts the tip off and the shape is six
  // quads.
  if (Debug_IsZero(light->l.projStart)) {
    vec4_t apex;
    Debug_Corner(left, right, top, apex);
    for (int i = 0; i < 4; i++) Debug_AddTriangle(apex, far[(i + 1) % 4], far[i], color);
    Tess_AddQuadStamp2(far, color);
  } else {
    Debug_Corner(left, top, planes[FRUSTUM_NEAR], near[0]);
    Debug_Corner(right, top, planes[FRUSTUM_NEAR], near[1]);
    Debug_Corner(right, bottom, planes[FRUSTUM_NEAR], near[2]);
    Debug_Corner(left, bottom, planes[FRUSTUM_NEAR], near[3]);
    for (int i = 0; i < 4; i++) {
      // The remainder closes the ring: side 3 joins corner 3 to corner 0.
      const int j = (i + 1) % 4;
      vec4_t side[4];
      Vector4Copy(near[j], side[0]);
      Vector4Copy(far[j], side[1]);
      Vector4Copy(far[i], side[2]);
      Vector4Copy(near[i], side[3]);
      Tess_AddQuadStamp2(side, color);
    }
    Tess_AddQuadStamp2(far, color);
    Tess_AddQuadStamp2(near, color);
  }
  // Red, green and blue mark the target, right and up points. Yellow and magenta mark start and
  // end, and are left out when those are zero.
  Tess_AddCube(light->l.projTarget, debugMarkerMin, debugMarkerMax, colorRed);
  Tess_AddCube(light->l.projRight, debugMarkerMin, debugMarkerMax, colorGreen);
  Tess_AddCube(light->l.projUp, debugMarkerMin, debugMarkerMax, colorBlue);
  if (!Debug_IsZero(light->l.projStart)) Tess_AddCube(light->l.projStart, debugMarkerMin, debugMarkerMax, colorYellow);
  if (!Debug_IsZero(light->l.projEnd)) Tess_AddCube(light->l.projEnd, debugMarkerMin, debugMarkerMax, colorMagenta);
  Debug_Flush();
}

static void Debug_ShowLights(void) {
  GLShader_generic *program = Debug_GenericProgram();
  Debug_WireState();
  Debug_UniformColor(program);
  Debug_Texture(program, tr.whiteImage);
  Debug_WalkInteractions([&](interaction_t *ia, bool last) {
    // A light has one record per interaction but is drawn once, at its last record. Its occlusion
    // colour therefore comes from that record's sample count.
    if (!last) return;
    trRefLight_t *light = ia->light;
    vec4_t color;
    Debug_LightColor(ia, color);
    program->SetUniform_Color(color);
    // A static light with a ready mesh is drawn straight from it under the world matrix. Others
    // have their shape built in the light's own space, which is why that branch loads the light's
    // orientation first.
    if (light->isStatic && light->frustumVBO && light->frustumIBO) {
      Debug_WorldOrientation(program);
      R_DrawLightFrustumMesh(light);
      Debug_EmptyBatch();
    } else {
      Debug_EmptyBatch();
      switch (light->l.rlType) {
        case RL_OMNI:
        case RL_DIRECTIONAL:
          R_RotateLightForViewParms(light, &backEnd.viewParms, &backEnd.orientation);
          Debug_LoadOrientation(program);
          Tess_AddCube(vec3_origin, light->localBounds[0], light->localBounds[1], color);
          // The centre is an offset in the light's space, so the yellow marker is added under the
          // same matrix as the box, and only when it differs from the light's origin.
          if (!Debug_IsZero(light->l.center)) Tess_AddCube(light->l.center, debugMarkerMin, debugMarkerMax, colorYellow);
          Debug_Flush();
          break;
        case RL_PROJ:
          R_RotateLightForViewParms(light, &backEnd.viewParms, &backEnd.orientation);
          Debug_LoadOrientation(program);
          Debug_ProjectedVolume(light, color);
          break;
        default:
          break;
      }
    }
    Debug_EmptyBatch();
  });
  Debug_RestoreWorld();
}

// ---- view 2: interactions

static void Debug_ShowInteractions(void) {
  GLShader_generic *program = Debug_GenericProgram();
  Debug_WireState();
  Debug_VertexColor(program);
  Debug_Texture(program, tr.whiteImage);
  Debug_WalkInteractions([&](interaction_t *ia, bool) {
    trRefEntity_t *entity = ia->entity;
    backEnd.currentEntity = entity;
    // The world entity uses the ready-made world orientation; others get theirs computed here. The
    // boxes below are in entity space, so the matrix has to be loaded before the flush.
    if (entity == &tr.worldEntity) backEnd.orientation = backEnd.viewParms.world;
    else R_RotateEntityForViewParms(entity, &backEnd.viewParms, &backEnd.orientation);
    Debug_LoadOrientation(program);
    Debug_EmptyBatch();
    // A record without a surface is treated as SF_BAD, which matches none of the kinds below and
    // adds no box.
    const surfaceType_t kind = ia->surface ? *ia->surface : SF_BAD;
    // These three kinds are read through srfGeneric_t for their bounds and origin. Grey is a face,
    // cyan a curved grid, magenta a triangle surface, and the small white cube is the surface
    // origin.
    if (kind == SF_FACE || kind == SF_GRID || kind == SF_TRIANGLES) {
      const srfGeneric_t *surface = (const srfGeneric_t *)ia->surface;
      const float *color = kind == SF_FACE ? debugGrey : kind == SF_GRID ? colorCyan : colorMagenta;
      Tess_AddCube(vec3_origin, surface->bounds[0], surface->bounds[1], color);
      Tess_AddCube(surface->origin, debugOriginMin, debugOriginMax, colorWhite);
    } else if (kind == SF_MDV) {
      // This kind takes its box from the entity's local bounds, so several surfaces of one entity
      // give the same box.
      Tess_AddCube(vec3_origin, entity->localBounds[0], entity->localBounds[1], colorWhite);
    } else if (kind == SF_VBO_MESH) {
      const srfVBOMesh_t *mesh = (const srfVBOMesh_t *)ia->surface;
      Tess_AddCube(vec3_origin, mesh->bounds[0], mesh->bounds[1], colorWhite);
    }
    Debug_Flush();
  });
  Debug_RestoreWorld();
}

// ---- views 3 and 4: entities and skeletons

static bool Debug_EntityHidden(const trRefEntity_t *entity) {
  // The flag hides an entity from the direct view; in a portal view it is drawn after all.
  return (entity->e.renderfx & DEBUG_NOSHADOW_RENDERFX) && !backEnd.viewParms.isPortal;
}

static void Debug_ShowEntities(void) {
  GLShader_generic *program = Debug_GenericProgram();
  Debug_WireState();
  Debug_VertexColor(program);
  Debug_Texture(program, tr.whiteImage);
  for (int i = 0; i < backEnd.refdef.numEntities; i++) {
    trRefEntity_t *entity = &backEnd.refdef.entities[i];
    if (Debug_EntityHidden(entity) || entity->cull == CULL_OUT) continue;
    R_RotateEntityForViewParms(entity, &backEnd.viewParms, &backEnd.orientation);
    Debug_LoadOrientation(program);
    Debug_EmptyBatch();
    // Blue means entity occlusion culling is off and there is no result to show. With it on, green
    // had samples in its query and red had none.
    const float *color = !r_dynamicEntityOcclusionCulling->integer ? colorBlue
                         : entity->occlusionQuerySamples          ? colorGreen
                                                                  : colorRed;
    Tess_AddCube(vec3_origin, entity->localBounds[0], entity->localBounds[1], color);
    Tess_AddCube(vec3_origin, debugOriginMin, debugOriginMax, colorWhite);
    Debug_Flush();
  }
  Debug_RestoreWorld();
}

// The skeleton to draw: the entity's own, or its model's bind pose. Either
// way at most the arrays' bones, each parent one of them, each name ended.
static const refSkeleton_t *Debug_EntitySkeleton(const trRefEntity_t *entity) {
  // Both sources end up in debugSkeleton, so the clamps below cover them alike. An entity without
  // an absolute skeleton needs an MD5 model; without one the result is null and the caller skips
  // the entity.
  if (entity->e.skeleton.type == SK_ABSOLUTE) {
    debugSkeleton = entity->e.skeleton;
  } else {
    const model_t *model = R_GetModelByHandle(entity->e.hModel);
    if (!model || model->type != MOD_MD5 || !model->md5) return nullptr;
    const md5Model_t *md5 = model->md5;
    debugSkeleton.type = SK_ABSOLUTE;
    // Limited before the narrowing to short, so that a large bone count cannot wrap into a wrong
    // one.
    debugSkeleton.numBones = (short)(md5->numBones > MAX_BONES ? MAX_BONES : md5->numBones);
    for (int i = 0; i < debugSkeleton.numBones; i++) {
      refBone_t *bone = &debugSkeleton.bones[i];
      Br_strncpyz(bone->name, md5->bones[i].name, sizeof(bone->name));
      bone->parentIndex = md5->bones[i].parentIndex;
      VectorCopy(md5->bones[i].origin, bone->origin);
    }
  }
  refSkeleton_t *s = &debugSkeleton;
  // Has to come before the loop, which indexes the bone array by this count, and before the parent
  // check, which compares against it.
  if (s->numBones < 0) s->numBones = 0;
  if (s->numBones > MAX_BONES) s->numBones = MAX_BONES;
  for (int i = 0; i < s->numBones; i++) {
    // A parent beyond the kept bones becomes -1, which Debug_AddBone treats as a root. If 10 bones
    // are kept, a parent of 10 or more would point at a bone that was not filled.
    if (s->bones[i].parentIndex >= s->numBones) s->bones[i].parentIndex = -1;
    s->bones[i].name[sizeof(s->bones[i].name) - 1] = '\0';
  }
  return s;
}

// Draws a bone as two tetrahedra on a common base: one tapers to the parent, the other to the
// bone's own origin. A root bone, with a negative parent, starts at the entity's origin.
static void Debug_AddBone(const refSkeleton_t *skeleton, int j) {
  const refBone_t *bone = &skeleton->bones[j];
  vec3_t parent = {0, 0, 0}, d;
  if (bone->parentIndex >= 0) VectorCopy(skeleton->bones[bone->parentIndex].origin, parent);
  VectorSubtract(bone->origin, parent, d);
  const float length = VectorNormalize(d);
  // A bone lying on its parent has no direction to build a shape from, so it gets none. Its world
  // position is still stored below, because its name is drawn all the same.
  if (length != 0) {
    vec3_t side, offset;
    PerpendicularVector(side, d);
    // The base sits a fifth of the way from the parent and a tenth of the length off the axis: for
    // a bone of 10 units, 2 along and 1 aside.
    for (int i = 0; i < 3; i++) offset[i] = length * (0.1f * side[i] + 0.2f * d[i]);
    vec4_t tetra[4];
    Debug_TriangleAround(parent, d, offset, tetra);
    // The mask keeps the index within 0 to 31 even while j - 48 is negative: bone 0 gives -48 & 31
    // = 16, bone 16 gives 0. Colours repeat after 32 bones.
    const float *color = g_color_table[(j - 48) & 31];
    const uint32_t first = tess.numVertexes;
    Debug_Set4(tetra[3], parent[0], parent[1], parent[2], 1);
    Tess_AddTetrahedron(tetra, color);
    Debug_Set4(tetra[3], bone->origin[0], bone->origin[1], bone->origin[2], 1);
    Tess_AddTetrahedron(tetra, color);
    // the sheet stays bound: the bones sample its first texel
    for (uint32_t n = first; n < tess.numVertexes; n++) Debug_Set4(tess.texCoords[n], 0, 0, 0, 1);
  }
  // Stored in world space since the names are drawn under the world matrix, facing the viewer, and
  // not in the entity's space.
  MatrixTransformPoint(backEnd.orientation.transformMatrix, bone->origin, debugWorldOrigins[j]);
}

static void Debug_AddBoneName(const refSkeleton_t *skeleton, int i) {
  vec3_t left, up;
  // The letters are spanned by the view's own axes, so they face the viewer wherever the bone
  // points.
  VectorScale(backEnd.viewParms.orientation.axis[1], 0.4f, left);
  VectorScale(backEnd.viewParms.orientation.axis[2], 0.4f, up);
  // A mirror view swaps the sides of the picture; turning left around makes the names readable
  // there.
  if (backEnd.viewParms.isMirror) VectorNegate(left, left);
  const char *name = skeleton->bones[i].name;
  // Ends at the terminator, the length limit or the first space, whichever comes first.
  for (int k = 0; k < MAX_BONE_NAME && name[k]; k++) {
    // The unsigned cast matters for codes above 127: as negative values they would give a row
    // outside the sheet.
    const unsigned char ch = (unsigned char)name[k];
    if (ch == ' ') break;
    vec3_t origin;
    // The first letter stands 2 * 0.4 = 0.8 units beside the joint, and each further one another
    // 0.4.
    VectorMA(debugWorldOrigins[i], -2.0f - k, left, origin);
    // The low four bits are the column and the high four the row. 'A' is 65, or 4 * 16 + 1: column
    // 1 and row 4, so s1 = 0.0625 and t1 = 0.25.
    const float s1 = (ch & 15) * DEBUG_GLYPH, t1 = (ch >> 4) * DEBUG_GLYPH;
    Tess_AddQuadStampExt(origin, left, up, colorWhite, s1, t1, s1 + DEBUG_GLYPH, t1 + DEBUG_GLYPH);
  }
}

// Each entity takes two steps with different state and space: bones as lines in entity space, then
// names as blended quads in world space. Both sample the character sheet, so texture coordinates
// are uploaded for both.
static void Debug_ShowSkeletons(void) {
  const uint32_t attribs = ATTR_POSITION | ATTR_TEXCOORD | ATTR_COLOR;
  GLShader_generic *program = Debug_GenericProgram();
  GL_Cull(CT_TWO_SIDED);
  Debug_VertexColor(program);
  Debug_Texture(program, tr.charsetImage);
  for (int e = 0; e < backEnd.refdef.numEntities; e++) {
    trRefEntity_t *entity = &backEnd.refdef.entities[e];
    if (Debug_EntityHidden(entity)) continue;
    R_RotateEntityForViewParms(entity, &backEnd.viewParms, &backEnd.orientation);
    Debug_LoadOrientation(program);
    Debug_EmptyBatch();
    const refSkeleton_t *skeleton = Debug_EntitySkeleton(entity);
    if (!skeleton) continue;
    // Set again for each entity, because the names of the one before left filled, blended polygons
    // switched on.
    GL_State(GLS_POLYMODE_LINE | GLS_DEPTHTEST_DISABLE);
    for (int j = 0; j < skeleton->numBones; j++) Debug_AddBone(skeleton, j);
    Debug_Flush(attribs);
    GL_State(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA | GLS_DEPTHTEST_DISABLE);
    Debug_WorldOrientation(program);
    for (int i = 0; i < skeleton->numBones; i++) {
      Debug_AddBoneName(skeleton, i);
      Debug_Flush(attribs);
    }
    Debug_EmptyBatch();
  }
}

// ---- view 5: light scissors

static void Debug_ScreenProjection(void) {
  // Makes one unit one pixel with the origin of the window's coordinates, so scissor rectangles
  // can be used as positions unchanged. It overwrites the projection and model-view matrices, so
  // callers push the matrix stack first.
  matrix_t ortho;
  const viewParms_t *vp = &backEnd.viewParms;
  MatrixOrthogonalProjection(ortho, (float)vp->viewportX, (float)(vp->viewportX + vp->viewportWidth),
                             (float)vp->viewportY, (float)(vp->viewportY + vp->viewportHeight), -99999, 99999);
  GL_LoadProjectionMatrix(ortho);
  GL_LoadModelViewMatrix(matrixIdentity);
}

static void Debug_ShowScissors(void) {
  GLShader_generic *program = Debug_GenericProgram();
  Debug_WireState();
  Debug_UniformColor(program);
  Debug_Texture(program, tr.whiteImage);
  GL_PushMatrix();
  Debug_ScreenProjection();
  program->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
  const bool queries = Debug_QueriesUsable();
  // the light queries run only with light occlusion culling; without them
  // no interaction was found hidden, and a sample count of 0 means nothing
  const bool queried = queries && r_dynamicLightOcclusionCulling->integer;
  Debug_WalkInteractions([&](interaction_t *ia, bool) {
    const bool hidden = queried && !ia->occlusionQuerySamples;
    // White means no usable queries, red a light whose query found no samples, green everything
    // else, including when light culling is off.
    program->SetUniform_Color(!queries ? colorWhite : hidden ? colorRed : colorGreen);
    const float x = ia->scissorX, y = ia->scissorY, w = ia->scissorWidth, h = ia->scissorHeight;
    // The corners lie on the last pixel inside, not one past it: x 100 with width 50 ends at 149.
    vec4_t quad[4] = {{x, y, 0, 1}, {x + w - 1, y, 0, 1}, {x + w - 1, y + h - 1, 0, 1}, {x, y + h - 1, 0, 1}};
    Tess_InstantQuad(quad);
  });
  GL_PopMatrix();
}

// ---- view 6: cube probes

static void Debug_ShowCubeProbes(void) {
  GLShader_reflection *reflection = gl_reflectionShader;
  // These switches choose the variant of the program, so they are set before it is bound; the
  // uniforms follow because they belong to the bound program.
  reflection->SetPortalClipping(backEnd.viewParms.isPortal);
  reflection->SetVertexSkinning(false);
  reflection->SetVertexAnimation(false);
  reflection->SetDeformVertexes(false);
  reflection->SetNormalMapping(false);
  reflection->BindProgram();
  reflection->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  GL_State(0);
  GL_Cull(CT_FRONT_SIDED);
  backEnd.orientation = backEnd.viewParms.world;
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
  reflection->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
  reflection->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
  for (int i = 0; i < tr.cubeProbes.currentElements; i++) {
    cubemapProbe_t *probe = (cubemapProbe_t *)Com_GrowListElement(&tr.cubeProbes, i);
    if (!probe) continue;
    // Each probe has its own cube map, so each needs its own batch: one texture binding holds for
    // a whole draw.
    GL_SelectTexture(0);
    GL_Bind(probe->cubemap);
    Debug_BeginBatch();
    Tess_AddCubeWithNormals(probe->origin, debugProbeMin, debugProbeMax, colorWhite);
    Tess_End();
  }

  // The second part marks the probes nearest the viewer with plain coloured cubes: green for the
  // nearest and red for the next, or yellow when just one is found.
  GLShader_generic *program = Debug_GenericProgram();
  Debug_VertexColor(program);
  program->SetRequiredVertexPointers();
  GL_State(GLS_DEPTHMASK_TRUE);
  GL_Cull(CT_TWO_SIDED);
  Debug_WorldOrientation(program);
  Debug_Texture(program, tr.whiteImage);
  GL_CheckErrors();
  cubemapProbe_t *nearest = nullptr, *second = nullptr;
  R_FindTwoNearestCubeMaps(backEnd.viewParms.orientation.origin, &nearest, &second);
  Debug_BeginBatch();
  if (nearest && second) {
    Tess_AddCubeWithNormals(nearest->origin, debugProbeMin, debugProbeMax, colorGreen);
    Tess_AddCubeWithNormals(second->origin, debugProbeMin, debugProbeMax, colorRed);
  } else if (nearest) {
    Tess_AddCubeWithNormals(nearest->origin, debugProbeMin, debugProbeMax, colorYellow);
  }
  Tess_End();
  Debug_RestoreWorld();
}

// ---- view 7: the light grid

static void Debug_ShowLightGrid(void) {
  GLimp_LogComment("--- r_showLightGrid > 0: Rendering light grid\n");
  GLShader_generic *program = Debug_GenericProgram();
  Debug_VertexColor(program);
  program->SetRequiredVertexPointers();
  GL_State(GLS_DEPTHMASK_TRUE);
  GL_Cull(CT_TWO_SIDED);
  Debug_WorldOrientation(program);
  Debug_Texture(program, tr.whiteImage);
  GL_CheckErrors();
  Debug_BeginBatch();
  const world_t *w = tr.world;
  // A world without grid data makes no passes, leaving an empty batch that is still closed below.
  for (int i = 0; w->lightGridData && i < w->numLightGridPoints; i++) {
    const bspGridPoint_t *point = &w->lightGridData[i];
    if (VectorDistanceSquared(point->origin, backEnd.viewParms.orientation.origin) > DEBUG_NEAR_SQUARED) continue;
    vec3_t d, side, offset;
    // The arrow points against the stored direction.
    VectorNegate(point->direction, d);
    PerpendicularVector(side, d);
    // For a unit direction the arrow is widest 1.6 units along and 0.8 aside. The first
    // tetrahedron tapers back to the grid point, the second to a tip 8 units out, so the long end
    // shows the direction.
    for (int k = 0; k < 3; k++) offset[k] = 0.8f * side[k] + 1.6f * d[k];
    vec4_t tetra[4];
    Debug_TriangleAround(point->origin, d, offset, tetra);
    Debug_Set4(tetra[3], point->origin[0], point->origin[1], point->origin[2], 1);
    Tess_AddTetrahedron(tetra, point->directedColor);
    VectorMA(point->origin, 8, d, tetra[3]);
    tetra[3][3] = 1;
    Tess_AddTetrahedron(tetra, point->directedColor);
  }
  Tess_End();
  Debug_RestoreWorld();
}

// ---- view 8: BSP nodes

// The view frustum of planes set 0 as lines: sides cyan, far blue, near green.
static void Debug_AddViewFrustum(void) {
  vec4_t planes[FRUSTUM_MAX];
  for (int i = 0; i < FRUSTUM_MAX; i++) Debug_PlaneOf(&backEnd.viewParms.frustums[0][i], planes[i]);
  vec4_t near[4], far[4];
  const int sides[4][2] = {{FRUSTUM_LEFT, FRUSTUM_TOP},
                           {FRUSTUM_RIGHT, FRUSTUM_TOP},
                           {FRUSTUM_RIGHT, FRUSTUM_BOTTOM},
                           {FRUSTUM_LEFT, FRUSTUM_BOTTOM}};
  for (int i = 0; i < 4; i++) {
    Debug_Corner(planes[sides[i][0]], planes[sides[i][1]], planes[FRUSTUM_NEAR], near[i]);
    Debug_Corner(planes[sides[i][0]], planes[sides[i][1]], planes[FRUSTUM_FAR], far[i]);
  }
  for (int i = 0; i < 4; i++) {
    const int j = (i + 1) % 4;
    vec4_t side[4];
    Vector4Copy(near[i], side[0]);
    Vector4Copy(far[i], side[1]);
    Vector4Copy(far[j], side[2]);
    Vector4Copy(near[j], side[3]);
    Tess_AddQuadStamp2(side, colorCyan);
  }
  vec4_t farQuad[4];
  // The far corners are taken in reverse, so that the far quad winds the opposite way to the near
  // one.
  for (int i = 0; i < 4; i++) Vector4Copy(far[3 - i], farQuad[i]);
  Tess_AddQuadStamp2(farQuad, colorBlue);
  Tess_AddQuadStamp2(near, colorGreen);
  Tess_UpdateVBOs(ATTR_POSITION | ATTR_COLOR);
  Tess_DrawElements();
}

// The overview: a black square, then the world seen from above the eye,
// fitted into it.
static void Debug_BeginOverview(GLShader_generic *program) {
  // The first of two pushes: this level holds the pixel projection for the black square, the next
  // one the view from above. Debug_ShowBspNodes undoes both, so pushes and pops have to be changed
  // together.
  GL_PushMatrix();
  Debug_ScreenProjection();
  GL_Cull(CT_TWO_SIDED);
  GL_State(GLS_DEPTHTEST_DISABLE);
  program->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
  // Relies on the caller having chosen the uniform colour; the square has no vertex colours of its
  // own.
  program->SetUniform_Color(colorBlack);
  const float x0 = DEBUG_OVERVIEW_X, y0 = DEBUG_OVERVIEW_Y, side = DEBUG_OVERVIEW_SIDE;
  vec4_t quad[4] = {{x0, y0, 0, 1}, {x0 + side, y0, 0, 1}, {x0 + side, y0 + side, 0, 1}, {x0, y0 + side, 0, 1}};
  Tess_InstantQuad(quad);
  // The viewport scales the top view into the square from (20, 90) to (320, 390), and the scissor
  // cuts off what would reach outside it.
  GL_Viewport(DEBUG_OVERVIEW_X, DEBUG_OVERVIEW_Y, DEBUG_OVERVIEW_SIDE, DEBUG_OVERVIEW_SIDE);
  GL_Scissor(DEBUG_OVERVIEW_X, DEBUG_OVERVIEW_Y, DEBUG_OVERVIEW_SIDE, DEBUG_OVERVIEW_SIDE);
  GL_PushMatrix();

  // With the view straight down, a vertical up vector would be parallel to it, so the x axis
  // serves as up.
  static const vec3_t down = {0, 0, -1}, up = {1, 0, 0};
  matrix_t view, projection;
  MatrixLookAtRH(view, backEnd.viewParms.orientation.origin, down, up);
  const float(*bounds)[3] = tr.world->models ? tr.world->models[0].bounds : nullptr;
  vec3_t crop[2];
  ClearBounds(crop[0], crop[1]);
  for (int j = 0; bounds && j < 8; j++) {
    // The three bits of j pick minimum or maximum per axis: j = 5, binary 101, takes the maximum
    // x, the minimum y and the maximum z. All eight corners are needed to bound the world in view
    // space.
    const vec4_t corner = {bounds[j & 1][0], bounds[(j >> 1) & 1][1], bounds[(j >> 2) & 1][2], 1};
    vec4_t seen;
    MatrixTransform4(view, corner, seen);
    if (seen[3] != 0) VectorScale(seen, 1.0f / seen[3], seen);
    AddPointToBounds(seen, crop[0], crop[1]);
  }
  // A right-handed view looks along negative z, so depths are negated and swapped: corners from z
  // -900 to -100 give near 100 and far 900.
  MatrixOrthogonalProjectionRH(projection, crop[0][0], crop[1][0], crop[0][1], crop[1][1], -crop[1][2], -crop[0][2]);
  GL_LoadModelViewMatrix(view);
  GL_LoadProjectionMatrix(projection);

  // The frustum's quads differ in colour within one batch, so vertex colours are used for it; the
  // last line below switches back for the nodes, which are coloured one at a time.
  Debug_VertexColor(program);
  Debug_WireState();
  Debug_Texture(program, tr.whiteImage);
  program->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
  Debug_EmptyBatch();
  Debug_AddViewFrustum();
  Debug_UniformColor(program);
}

// The node's colour in this pass, or false when the variant leaves it out.
static bool Debug_NodeColor(const bspNode_t *node, const float **color) {
  // Variant 2 shows leaves only and 3 inner nodes only. Variants 4 and 5 act only with BSP
  // occlusion culling on: 4 colours by query number, 5 keeps just the nodes queried in this frame.
  const int variant = r_showBspNodes->integer;
  const bool leaf = node->contents != NODE_CONTENTS_INNER;
  if (!r_dynamicBspOcclusionCulling->integer) {
    const int slot = tr.visIndex;
    if (slot < 0 || slot >= MAX_NODE_VIS_SLOTS) return false;
    // A node belongs to the current visible set when its stored count equals the slot's current
    // one, so old marks need no clearing. Yellow and green are in the set, blue and red are not.
    const bool inSet = node->visCounts[slot] == tr.visCounts[slot];
    if (!leaf) {
      if (variant == 2) return false;
      *color = inSet ? colorYellow : colorBlue;
    } else {
      if (variant == 3 || node->numMarkSurfaces <= 0) return false;
      *color = inSet ? colorGreen : colorRed;
    }
    return true;
  }
  const int v = backEnd.viewParms.viewCount;
  // The view number indexes the per-view arrays of the node, so it is checked before any of them
  // is read.
  if (v < 0 || v >= MAX_NODE_VIEWS) return false;
  // A node not visited in this frame has only an older result for this view, so it is not drawn.
  if (node->lastVisited[v] != backEnd.viewParms.frameCount) return false;
  if (variant == 5 && node->lastQueried[v] != backEnd.viewParms.frameCount) return false;
  if (!leaf) {
    if (variant == 2) return false;
    *color = node->visible[v] ? colorYellow : colorBlue;
  } else {
    if (variant == 3) return false;
    *color = node->visible[v] ? colorGreen : colorRed;
  }
  if (variant == 4) *color = g_color_table[(node->occlusionQueryNumbers[v] - 48) & 31];
  GL_CheckErrors();
  return true;
}

static void Debug_DrawNodes(GLShader_generic *program) {
  // The list is a ring around tr.traversalStack, which carries no node itself: reaching it again
  // ends the walk, as does a null link.
  for (link_t *l = tr.traversalStack.next; l && l != &tr.traversalStack; l = l->next) {
    const bspNode_t *node = (const bspNode_t *)l->data;
    const float *color = nullptr;
    // a node without its box mesh has nothing to draw
    if (!node || !node->volumeVBO || !node->volumeIBO || !Debug_NodeColor(node, &color)) continue;
    const bool leaf = node->contents != NODE_CONTENTS_INNER;
    program->SetUniform_Color(color);
    if (leaf) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      GL_PolygonOffset(r_offsetFactor->value, r_offsetUnits->value);
    }
    R_DrawNodeMesh(node);
    if (leaf) glDisable(GL_POLYGON_OFFSET_FILL);
  }
}

static void Debug_ShowBspNodes(void) {
  GLShader_generic *program = Debug_GenericProgram();
  Debug_UniformColor(program);
  Debug_Texture(program, tr.whiteImage);
  GL_CheckErrors();
  // The same nodes are drawn twice: first in the scene with the view's own matrices, then in the
  // overview. The overview has to come last, since the cleanup below pops what it pushed.
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 0) {
      Debug_WireState();
      backEnd.orientation = backEnd.viewParms.world;
      GL_LoadProjectionMatrix(backEnd.viewParms.projectionMatrix);
      GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
      program->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
    } else {
      Debug_BeginOverview(program);
    }
    Debug_DrawNodes(program);
  }
  const viewParms_t *vp = &backEnd.viewParms;
  Debug_EmptyBatch();
  GL_PopMatrix();
  // The overview narrowed both to its square; without this, whatever is drawn next would be
  // confined to it.
  GL_Viewport(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_PopMatrix();
  backEnd.orientation = backEnd.viewParms.world;
  GL_LoadProjectionMatrix(backEnd.viewParms.projectionMatrix);
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
}

// ---- view 9: decal projectors

static void Debug_ShowDecalProjectors(void) {
  GLShader_generic *program = Debug_GenericProgram();
  Debug_WireState();
  Debug_VertexColor(program);
  Debug_WorldOrientation(program);
  Debug_Texture(program, tr.whiteImage);
  GL_CheckErrors();
  Debug_BeginBatch();
  for (int i = 0; backEnd.refdef.decalProjectors && i < backEnd.refdef.numDecalProjectors; i++) {
    const decalProjector_t *p = &backEnd.refdef.decalProjectors[i];
    if (VectorDistanceSquared(p->center, backEnd.viewParms.orientation.origin) > DEBUG_NEAR_SQUARED) continue;
    Tess_AddCube(p->center, debugOriginMin, debugOriginMax, colorRed);
    // The extents are already world coordinates, so the box is placed at the world's origin and
    // not at the projector's centre.
    Tess_AddCube(vec3_origin, p->mins, p->maxs, colorBlue);
  }
  for (int i = 0; backEnd.refdef.decals && i < backEnd.refdef.numDecals; i++)
    rb_surfaceTable[SF_DECAL](&backEnd.refdef.decals[i]);
  Tess_End();
}

// ---- the frame

void RB_RenderDebugUtils(void) {
  GLimp_LogComment("--- RB_RenderDebugUtils ---\n");
  // Either setting alone turns the light view on; the shadow level one also changes its colours.
  if (r_showLightTransforms->integer || r_showShadowLod->integer) Debug_ShowLights();
  if (r_showLightInteractions->integer) Debug_ShowInteractions();
  if (r_showEntityTransforms->integer) Debug_ShowEntities();
  if (r_showSkeleton->integer) Debug_ShowSkeletons();
  if (r_showLightScissors->integer) Debug_ShowScissors();

  // the world views end the whole function in a view they do not suit
  const int rdflags = backEnd.refdef.rdflags;
  const bool noWorld = (rdflags & RDF_NOWORLDMODEL) != 0;
  const bool capture = (rdflags & DEBUG_CUBE_CAPTURE_RDFLAG) != 0;
  if (r_showCubeProbes->integer) {
    // Returning here also skips the views below and the error check: with probes switched on, a
    // view without a world model shows no decal projectors either. The five views above have
    // already been drawn by then.
    if (noWorld || capture) return;
    Debug_ShowCubeProbes();
  }
  if (r_showLightGrid->integer) {
    if (noWorld || capture) return;
    // Having no world loaded skips just this view and goes on, unlike the node view below, which
    // ends the function.
    if (tr.world) Debug_ShowLightGrid();
  }
  if (r_showBspNodes->integer) {
    if (noWorld || !tr.world) return;
    Debug_ShowBspNodes();
  }
  if (r_showDecalProjectors->integer) {
    if (noWorld) return;
    Debug_ShowDecalProjectors();
  }
  GL_CheckErrors();
}
