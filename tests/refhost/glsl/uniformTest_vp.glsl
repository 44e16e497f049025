/* uniformTest_vp.glsl: the vertex stage of the uniform probe's test
   program (test content, never shipped): the position transform and the
   bone matrices, summed into a varying. */
attribute vec4 attr_Position;
uniform mat4 u_ModelViewProjectionMatrix;
uniform mat4 u_BoneMatrix[MAX_GLSL_BONES];
varying vec4 var_Bones;

void main() {
  vec4 one = vec4(1.0);
  var_Bones = vec4(0.0);
  for (int i = 0; i < MAX_GLSL_BONES; i++) var_Bones += u_BoneMatrix[i] * one;
  gl_Position = u_ModelViewProjectionMatrix * attr_Position;
}
