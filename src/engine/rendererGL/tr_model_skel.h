// tr_model_skel.h: the skeletal side of the models: the on-disk layouts of
// the PSK/PSA chunk files and of the MDM and MDX files, the in-memory MDM
// model, the skeletal animations and their registry slot, and the helpers
// the skeletal loaders share (the GPU-skinning part builder). Included by
// tr_local.h after tr_model.h. Every record here lives on the hunk; every
// reader of these files checks counts and offsets before it builds any of
// them (the files come from downloaded packs).
#ifndef TR_MODEL_SKEL_H
#define TR_MODEL_SKEL_H

#include <stddef.h>

// ---- limits
#define MAX_ANIMATIONFILES 4096      // animation registry slots, slot 0 the default
#define SKEL_MAX_NEW_BONES 12        // bones one triangle can bring into a part (3 corners x 4 weights)
#define MDM_MAX_VERTS 10000          // per surface
#define MDM_MAX_TRIANGLES 20000      // per surface
#define MDM_MAX_LODS 4               // index buffers of a GPU part
#define MDM_VERSION 3
#define MDX_VERSION 2
#define MD5_VERSION 10
#ifndef SHADOWING_BLOB
#define SHADOWING_BLOB 1  // shadow modes above this one cast shadows from lights
#endif

// ---- chunk files (PSK meshes, PSA animations): little-endian records
#define AX_CHUNK_HEADER_SIZE 32
#define AX_POINT_SIZE 12
#define AX_VERTEX_SIZE 16
#define AX_TRIANGLE_SIZE 12
#define AX_MATERIAL_SIZE 88
#define AX_REFERENCE_BONE_SIZE 120
#define AX_BONE_WEIGHT_SIZE 12
#define AX_ANIMATION_INFO_SIZE 168
#define AX_ANIMATION_KEY_SIZE 32

typedef struct {
  char ident[20];
  int32_t flags;
  int32_t dataSize;  // bytes per record
  int32_t numData;   // records that follow
} axChunkHeader_t;

typedef struct {
  quat_t quat;  // x, y, z, w
  vec3_t position;
  float length;
  float xSize, ySize, zSize;
} axBone_t;

typedef struct {
  char name[64];
  uint32_t flags;
  int32_t numChildren;
  int32_t parentIndex;
  axBone_t bone;
} axReferenceBone_t;

typedef struct {
  char name[64];
  char group[64];
  int32_t numBones;
  int32_t rootInclude;
  int32_t keyCompressionStyle;
  int32_t keyQuotum;
  float keyReduction;
  float trackTime;
  float frameRate;
  int32_t startBoneIndex;
  int32_t firstRawFrame;
  int32_t numRawFrames;
} axAnimationInfo_t;

typedef struct {
  vec3_t position;
  quat_t quat;
  float time;
} axAnimationKey_t;

// ---- MDX files: kept by the registry as read (model_t.mdx); the readers
// copy each record out with memcpy, since offsets in a file need not be
// aligned
#define MDX_IDENT "MDXW"
#define MDX_HEADER_SIZE 96
#define MDX_FRAME_SIZE 52           // the head of each frame
#define MDX_BONE_FRAME_SIZE 12      // one compressed bone after the head
#define MDX_BONE_INFO_SIZE 80

typedef struct {
  int32_t ident;
  int32_t version;
  char name[64];
  int32_t numFrames;
  int32_t numBones;
  int32_t ofsFrames;
  int32_t ofsBones;
  int32_t torsoParent;
  int32_t ofsEnd;
} mdxHeader_t;

typedef struct {
  vec3_t bounds[2];
  vec3_t localOrigin;
  float radius;
  vec3_t parentOffset;  // the root bone's translation
} mdxFrame_t;

typedef struct {
  int16_t angles[4];     // pitch, yaw, roll in 1/65536 turns; the fourth unused
  int16_t ofsAngles[2];  // pitch and yaw of the direction from the parent
} mdxBoneFrameCompressed_t;

typedef struct {
  char name[64];
  int32_t parent;  // -1 for the root
  float torsoWeight;
  float parentDist;
  int32_t flags;
} mdxBoneInfo_t;

typedef struct {
  float matrix[3][3];
  vec3_t translation;
} mdxBoneFrame_t;

// ---- MDM files
#define MDM_IDENT "MDMW"
#define MDM_HEADER_SIZE 100
#define MDM_TAG_SIZE 128
#define MDM_SURFACE_SIZE 176
#define MDM_VERTEX_SIZE 24  // then 20 bytes per weight
#define MDM_WEIGHT_SIZE 20

typedef struct {
  char name[MAX_BRPATH];
  vec3_t axis[3];
  int boneIndex;
  vec3_t offset;
  int numBoneReferences;
  int *boneReferences;
} mdmTagIntern_t;

typedef struct mdmSurfaceIntern_s {
  surfaceType_t surfaceType;  // SF_MDM
  char name[MAX_BRPATH];
  char shader[MAX_BRPATH];
  int shaderIndex;  // 0 for none or a defaulted material
  int minLod;
  int numVerts;
  md5Vertex_t *verts;
  int numTriangles;
  srfTriangle_t *triangles;
  int numBoneReferences;
  int *boneReferences;
  int *collapseMap;
  brboolean collapseUsable;  // every entry below its vertex: reduced levels allowed
  mdmModel_t *model;
} mdmSurfaceIntern_t;

typedef struct srfVBOMDMMesh_s {
  surfaceType_t surfaceType;  // SF_VBO_MDMMESH
  mdmModel_t *mdmModel;
  mdmSurfaceIntern_t *mdmSurface;
  shader_t *shader;
  int skinIndex;
  int numBoneRemap;
  int boneRemap[MD5_MAX_BONES];
  int boneRemapInverse[MD5_MAX_BONES];
  int numIndexes;
  int numVerts;
  VBO_t *vbo;
  IBO_t *ibo[MDM_MAX_LODS];
} srfVBOMDMMesh_t;

struct mdmModel_s {
  float lodScale;
  float lodBias;
  uint16_t numTags;
  mdmTagIntern_t *tags;
  uint16_t numSurfaces;
  mdmSurfaceIntern_t *surfaces;
  uint16_t numVBOSurfaces;
  srfVBOMDMMesh_t **vboSurfaces;
  int numBoneReferences;
  int *boneReferences;
  int maxBoneUsed;  // highest bone number of any weight, tag or reference; -1 for none
  vec3_t bounds[2];
};

// ---- skeletal animations
typedef enum { AT_BAD, AT_MD5, AT_PSA } animType_t;

typedef struct {
  char name[MAX_BRPATH];
  int8_t parentIndex;
  uint8_t componentsBits;
  int componentsOffset;
  vec3_t baseOrigin;
  quat_t baseQuat;
} md5Channel_t;

typedef struct {
  vec3_t bounds[2];
  float *components;
} md5Frame_t;

typedef struct {
  uint16_t numFrames;
  md5Frame_t *frames;
  uint8_t numChannels;
  md5Channel_t *channels;
  int16_t frameRate;
  uint32_t numAnimatedComponents;
} md5Animation_t;

typedef struct {
  axAnimationInfo_t info;
  int numBones;
  axReferenceBone_t *bones;
  int numKeys;
  axAnimationKey_t *keys;  // null when the file ended before them: not usable
} psaAnimation_t;

typedef struct skelAnimation_s {
  char name[MAX_BRPATH];
  animType_t type;
  int index;
  md5Animation_t *md5;
  psaAnimation_t *psa;
} skelAnimation_t;

// ---- shared by the skeletal loaders (tr_model_skel.cpp)
void QuatCalcW(quat_t q);  // w = -sqrt(1 - x2 - y2 - z2), 0 when that is negative
brboolean AddTriangleToVBOTriangleList(growList_t *vboTriangles, skelTriangle_t *tri, int *numBoneReferences,
                                       int boneReferences[MD5_MAX_BONES]);
// Fills one part from the triangles not yet referenced (first..first+count):
// the accepted triangles go into vboTriangles. The number accepted.
int R_SkelFillPart(skelTriangle_t *tris, int count, growList_t *vboTriangles, int *numBoneReferences,
                   int boneReferences[MD5_MAX_BONES]);
// boneRemap and boneRemapInverse from the marked bones; the number of bones.
int R_SkelBoneRemap(const int boneReferences[MD5_MAX_BONES], int boneRemap[MD5_MAX_BONES],
                    int boneRemapInverse[MD5_MAX_BONES]);
// One GPU part over all numVerts vertexes of verts, with the accepted triangles.
srfVBOMD5Mesh_t *R_SkelBuildMD5Part(growList_t *vboSurfaces, growList_t *vboTriangles, md5Model_t *md5,
                                    md5Vertex_t *verts, int numVerts, int skinIndex, shader_t *shader,
                                    const int boneReferences[MD5_MAX_BONES]);
srfVBOMD5Mesh_t *AddSurfaceToVBOSurfacesList(growList_t *vboSurfaces, growList_t *vboTriangles, md5Model_t *md5,
                                             md5Surface_t *surf, int skinIndex, int numBoneReferences,
                                             int boneReferences[MD5_MAX_BONES]);
srfVBOMD5Mesh_t *AddSurfaceToVBOSurfacesList2(growList_t *vboSurfaces, growList_t *vboTriangles,
                                              md5Vertex_t *verts, int numVerts, md5Model_t *md5, int skinIndex,
                                              const char *materialName, int numBoneReferences,
                                              int boneReferences[MD5_MAX_BONES]);
// Clears, accumulates per triangle and normalises the tangent frames.
void R_SkelTangentFrames(md5Vertex_t *verts, int numVerts, const skelTriangle_t *tris, int numTris);

// ---- chunk files (tr_model_psk.cpp)
void GetChunkHeader(memStream_t *s, axChunkHeader_t *chunkHeader);
// The next chunk header: its name (identChars compared, any case), record
// size and that its records fit the bytes left (dataSize < 0: records not
// read, not checked). False after a warning naming loader and file.
brboolean R_NextChunk(const char *loader, memStream_t *s, const char *modName, const char *ident, int identChars,
                      int dataSize, axChunkHeader_t *h);
void R_ReadAxReferenceBone(memStream_t *s, axReferenceBone_t *b);
int CompareTrianglesByMaterialIndex(const void *a, const void *b);

// ---- animations (tr_animation.cpp)
skelAnimation_t *R_GetAnimationByHandle(brhandle_t hAnim);
brboolean R_LoadPSA(skelAnimation_t *skelAnim, void *buffer, int bufferSize, const char *name);

// ---- MDM bones and drawing (tr_animation_mdm.cpp)
void R_CalcBones(const refEntity_t *refent, const int *boneList, int numBones);
float R_MDM_LodScale(const refEntity_t *refent, const mdmModel_t *mdm, const mdxFrame_t *frame);
// The MDX header of a model handle's data; false when it has none.
brboolean R_MDX_Header(brhandle_t hModel, mdxHeader_t *out);
// The entity's four MDX files exist, agree on the bone count and hold every
// bone the MDM uses (mdm may be null): else nothing of it is evaluated.
brboolean R_MDMEntityUsable(const refEntity_t *e, const mdmModel_t *mdm);
extern int mdmBonesEvaluated;  // bones computed afresh, for tests and the benchmark
extern mdxBoneFrame_t mdmBones[MD5_MAX_BONES];  // the last evaluation's result
void Tess_MDM_SurfaceAnim(mdmSurfaceIntern_t *surface);
shader_t *GetMDMSurfaceShader(const trRefEntity_t *ent, const mdmSurfaceIntern_t *surface);
void Tess_SurfaceVBOMDMMesh(srfVBOMDMMesh_t *surface);

#endif
