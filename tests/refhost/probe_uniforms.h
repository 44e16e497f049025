// probe_uniforms.h: the uniform probe that the test build of the renderer
// library exports as R_ProbeUniforms: a test program class carrying every
// uniform class (and one compile macro), made on the recording GL with
// hand-filled permutation records, its setters by GLSL name, and a capture
// of what the recorder cuts (the floats behind array uploads, whole marker
// texts). R_ProbeUniformsStep runs the same class built from its GLSL under
// a real context (refhost "uniforms" steps). Test builds only.
#pragma once

#include "rendererGL/gl_shader.h"

#define PROBE_UNIFORMS_MAX_FLOATS 4096  // the largest captured array upload
#define PROBE_UNIFORMS_NUM_CLASSES 45

typedef struct {
  // the GLSL names of the test program's uniforms in registration order
  const char *const *names;
  int numNames;
  // a fresh test program with numPermutations records named
  // "uniformTest_<i>" (GL program 100 + i), locations looked up in each;
  // permutation 0 is selected
  void (*make)(int numPermutations);
  shaderProgram_t *(*record)(int permutation);  // null outside the made ones
  void (*select)(int permutation);               // what the setters act on
  // the setter of a float-valued uniform: values as its argument (1, 3, 4
  // or 16 floats; 24 for the frustum, 80 for the shadow matrices, count x 16
  // for the bones); 0 for a name without such a setter
  int (*set)(const char *uniform, const float *values, int count);
  void (*setColor)(const vec4_t color);  // u_Color's setter, no look-up (benchmark)
  void (*setAlphaTest)(uint32_t stateBits);
  void (*setColorModulate)(int colorGen, int alphaGen);
  void (*setDeforms)(const deformStage_t *deforms, int numDeforms);
  void (*setUnit)(const char *uniform, int unit);  // u_ColorMap, u_NormalMap
  unsigned (*extraAttribs)(void);                  // the program's added ATTR_* bits
  void (*setExtraAttribs)(unsigned bits);
  void (*pack)(const deformStage_t *deforms, int numDeforms, float out[MAX_SHADER_DEFORM_PARMS]);
  // after the recording GL is installed: keeps the floats of every array
  // upload and the whole text of every marker
  void (*capture)(void);
  const float *(*lastArray)(int *numFloats);  // the last glUniform*fv / glUniformMatrix4fv
  int (*numMarkers)(void);
  const char *(*marker)(int i);
  void (*clearCapture)(void);
} uniformsProbe_t;

typedef const uniformsProbe_t *(*R_ProbeUniforms_t)(void);
