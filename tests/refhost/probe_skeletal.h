// probe_skeletal.h: the skeletal-models probe that the test build of the
// renderer library exports as R_ProbeSkeletal: the loaders of the skeletal
// formats, the animation registry and skeleton calls, the MDM bone
// evaluation and drawers, so that unit tests, fuzz targets and the
// benchmark can run them on generated files without a window. Test builds
// only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  trGlobals_t *tr;
  glconfig2_t *glConfig2;
  shaderCommands_t *tess;
  backEndState_t *backEnd;
  void (*initBuffers)(void);  // the recording buffer lists and the sine table
  // puts a model into the registry slot handle (tr.models and the look-up)
  void (*setModel)(brhandle_t handle, model_t *model);
  brboolean (*loadMDX)(model_t *mod, void *buffer, int bufferSize, const char *name);
  brboolean (*loadMD5)(model_t *mod, void *buffer, int bufferSize, const char *name);
  brboolean (*loadPSK)(model_t *mod, void *buffer, int bufferSize, const char *name);
  brboolean (*loadMDM)(model_t *mod, void *buffer, int bufferSize, const char *name);
  void (*addMD5Surfaces)(trRefEntity_t *ent);
  void (*addMD5Interactions)(trRefEntity_t *ent, trRefLight_t *light);
  // animations and skeletons
  void (*initAnimations)(void);
  brhandle_t (*registerAnimation)(const char *name);
  skelAnimation_t *(*animation)(brhandle_t h);
  int (*checkSkeleton)(refSkeleton_t *skel, brhandle_t hModel, brhandle_t hAnim);
  int (*buildSkeleton)(refSkeleton_t *skel, brhandle_t hAnim, int startFrame, int endFrame, float frac,
                       brboolean clearOrigin);
  int (*blendSkeleton)(refSkeleton_t *skel, const refSkeleton_t *blend, float frac);
  int (*animNumFrames)(brhandle_t h);
  int (*animFrameRate)(brhandle_t h);
  void (*animationList)(void);
  // MDM models
  void (*mdmAddSurfaces)(trRefEntity_t *ent);
  void (*addMDMInteractions)(trRefEntity_t *ent, trRefLight_t *light);
  void (*calcBones)(const refEntity_t *refent, const int *boneList, int numBones);
  const mdxBoneFrame_t *bones;      // the last evaluation
  const int *bonesEvaluated;        // bones computed afresh since the counter was cleared
  void (*clearBonesEvaluated)(void);
  int (*getBoneTag)(orientation_t *out, mdmModel_t *mdm, int start, const refEntity_t *refent, const char *name);
  void (*tessMDM)(mdmSurfaceIntern_t *surface);
  void (*tessVBOMDM)(srfVBOMDMMesh_t *surface);
} skeletalProbe_t;

typedef const skeletalProbe_t *(*R_ProbeSkeletal_t)(void);
