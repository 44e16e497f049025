// tr_model.h: the in-memory records of the model formats: vertex-animated
// meshes (MD3 and MDC files), skeletal meshes (MD5 and PSK files) and the
// registry's entry points and loaders. Included by tr_local.h before
// model_t. Every record lives on the hunk and belongs to its model; the
// loaders check the files before they build any of these.
#ifndef TR_MODEL_H
#define TR_MODEL_H

#define MAX_MOD_KNOWN 1024       // registry slots, slot 0 the default model
#define MD3_MAX_LODS 4           // detail levels of a vertex-animated model
#define MD3_MAX_VERTS 10000      // per surface
#define MD3_MAX_TRIANGLES 20000  // per surface
#define MD5_MAX_BONES 128
#define MD5_MAX_WEIGHTS 4  // per vertex

// ---- vertex-animated meshes

typedef struct {
  vec3_t bounds[2];  // minimum and maximum corner
  vec3_t localOrigin;
  float radius;
} mdvFrame_t;

typedef struct {
  vec3_t origin;
  vec3_t axis[3];
} mdvTag_t;

typedef struct {
  char name[MAX_BRPATH];
} mdvTagName_t;

typedef struct {
  vec3_t xyz;
  vec3_t normal;
  vec3_t tangent;
  vec3_t binormal;
} mdvVertex_t;

typedef struct {
  float st[2];
} mdvSt_t;

typedef struct mdvModel_s mdvModel_t;

typedef struct mdvSurface_s {
  surfaceType_t surfaceType;  // SF_MDV
  char name[MAX_BRPATH];      // lower case, a trailing "_<digit>" cut
  shader_t *shader;
  int numVerts;
  mdvVertex_t *verts;  // numVerts per frame, frame after frame
  mdvSt_t *st;
  int numTriangles;
  srfTriangle_t *triangles;
  mdvModel_t *model;
} mdvSurface_t;

typedef struct srfVBOMDVMesh_s {
  surfaceType_t surfaceType;  // SF_VBO_MDVMESH
  mdvModel_t *mdvModel;
  mdvSurface_t *mdvSurface;
  int numIndexes;
  int numVerts;
  VBO_t *vbo;
  IBO_t *ibo;
} srfVBOMDVMesh_t;

struct mdvModel_s {
  int numFrames;
  mdvFrame_t *frames;
  int numTags;
  mdvTag_t *tags;  // numTags per frame, frame after frame
  mdvTagName_t *tagNames;
  int numSurfaces;
  mdvSurface_t *surfaces;
  int numVBOSurfaces;
  srfVBOMDVMesh_t **vboSurfaces;
  int numSkins;  // always 0
};

// ---- skeletal meshes

typedef struct md5Weight_s {
  uint8_t boneIndex;
  float boneWeight;
  vec3_t offset;  // the weighted position in the bone's space (MD5 files)
} md5Weight_t;

typedef struct {
  vec3_t position;  // bind pose
  vec2_t texCoords;
  vec3_t tangent, binormal, normal;
  uint32_t firstWeight;
  uint32_t numWeights;  // at most MD5_MAX_WEIGHTS
  md5Weight_t **weights;
} md5Vertex_t;

typedef struct md5Model_s md5Model_t;

typedef struct {
  surfaceType_t surfaceType;  // SF_MD5
  char shader[MAX_BRPATH];
  int shaderIndex;  // 0 when the material came back defaulted
  int numVerts;
  md5Vertex_t *verts;
  int numTriangles;
  srfTriangle_t *triangles;
  int numWeights;
  md5Weight_t *weights;
  md5Model_t *model;
} md5Surface_t;

typedef struct {
  char name[MAX_BRPATH];
  int8_t parentIndex;  // -1 for a root
  vec3_t origin;
  quat_t rotation;
  matrix_t inverseTransform;
} md5Bone_t;

typedef struct {
  int indexes[3];
  md5Vertex_t *vertexes[3];
  brboolean referenced;
} skelTriangle_t;

typedef struct srfVBOMD5Mesh_s {
  surfaceType_t surfaceType;  // SF_VBO_MD5MESH
  md5Model_t *md5Model;
  shader_t *shader;
  int skinIndex;
  int numBoneRemap;
  int boneRemap[MD5_MAX_BONES];
  int boneRemapInverse[MD5_MAX_BONES];
  int numIndexes;
  int numVerts;
  VBO_t *vbo;
  IBO_t *ibo;
} srfVBOMD5Mesh_t;

struct md5Model_s {
  uint16_t numBones;
  md5Bone_t *bones;
  uint16_t numSurfaces;
  md5Surface_t *surfaces;
  uint16_t numVBOSurfaces;
  srfVBOMD5Mesh_t **vboSurfaces;
  vec3_t bounds[2];
};

// MDM meshes are defined with their loader; the registry only passes them on.
typedef struct mdmModel_s mdmModel_t;

#endif
