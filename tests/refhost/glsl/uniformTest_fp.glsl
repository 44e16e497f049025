/* uniformTest_fp.glsl: the fragment stage of the uniform probe's test
   program (test content, never shipped). Every uniform of the renderer's
   uniform classes, one of each value type and the arrays, feeds the colour
   (the bones through the vertex stage, where their limit is counted),
   so the linker keeps each one active and the probe can read it back. */
uniform sampler2D u_ColorMap;
uniform sampler2D u_NormalMap;
uniform mat4 u_ColorTextureMatrix;
uniform mat4 u_DiffuseTextureMatrix;
uniform mat4 u_NormalTextureMatrix;
uniform mat4 u_SpecularTextureMatrix;
uniform int u_AlphaTest;
uniform vec3 u_AmbientColor;
uniform vec3 u_ViewOrigin;
uniform vec3 u_LightDir;
uniform vec3 u_LightOrigin;
uniform vec3 u_LightColor;
uniform float u_LightRadius;
uniform float u_LightScale;
uniform float u_LightWrapAround;
uniform mat4 u_LightAttenuationMatrix;
uniform vec4 u_LightFrustum[6];
uniform float u_ShadowTexelSize;
uniform float u_ShadowBlur;
uniform mat4 u_ShadowMatrix[MAX_SHADOWMAPS];
uniform vec4 u_ShadowParallelSplitDistances;
uniform vec4 u_Color;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ViewMatrix;
uniform mat4 u_ModelViewMatrix;
uniform mat4 u_ModelViewMatrixTranspose;
uniform mat4 u_ProjectionMatrixTranspose;
uniform mat4 u_UnprojectMatrix;
uniform float u_VertexInterpolation;
uniform vec4 u_PortalPlane;
uniform float u_PortalRange;
uniform float u_DepthScale;
uniform float u_EnvironmentInterpolation;
uniform float u_DeformParms[MAX_SHADER_DEFORM_PARMS];
uniform float u_Time;
uniform vec4 u_ColorModulate;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;
uniform float u_FogEyeT;
uniform float u_DeformMagnitude;
uniform float u_HDRKey;
uniform float u_HDRAverageLuminance;
uniform float u_HDRMaxLuminance;
varying vec4 var_Bones;

void main() {
  vec4 one = vec4(1.0);
  vec4 s = texture2D(u_ColorMap, vec2(0.5)) + texture2D(u_NormalMap, vec2(0.5));
  s += u_ColorTextureMatrix * one + u_DiffuseTextureMatrix * one + u_NormalTextureMatrix * one;
  s += u_SpecularTextureMatrix * one + u_LightAttenuationMatrix * one + u_ModelMatrix * one;
  s += u_ViewMatrix * one + u_ModelViewMatrix * one + u_ModelViewMatrixTranspose * one;
  s += u_ProjectionMatrixTranspose * one + u_UnprojectMatrix * one;
  s.xyz += u_AmbientColor + u_ViewOrigin + u_LightDir + u_LightOrigin + u_LightColor;
  s.x += float(u_AlphaTest) + u_LightRadius + u_LightScale + u_LightWrapAround + u_ShadowTexelSize + u_ShadowBlur;
  s.y += u_VertexInterpolation + u_PortalRange + u_DepthScale + u_EnvironmentInterpolation + u_Time;
  s.z += u_FogEyeT + u_DeformMagnitude + u_HDRKey + u_HDRAverageLuminance + u_HDRMaxLuminance;
  s += u_ShadowParallelSplitDistances + u_Color + u_PortalPlane + u_ColorModulate + u_FogDistanceVector;
  s += u_FogDepthVector;
  for (int i = 0; i < 6; i++) s += u_LightFrustum[i];
  for (int i = 0; i < MAX_SHADOWMAPS; i++) s += u_ShadowMatrix[i] * one;
  s += var_Bones;
  for (int i = 0; i < MAX_SHADER_DEFORM_PARMS; i++) s.w += u_DeformParms[i];
#if defined(USE_ALPHA_TESTING)
  s *= 0.5;
#endif
  gl_FragColor = s * 0.0001;
}
