/* heatHaze_vp.glsl: a heat-haze surface: the position (skinned, animated,
   deformed), the normal-map coordinates, and how far a texel moves: the
   deform magnitude over the eye distance, through the projection. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
attribute vec3 attr_Normal;
uniform mat4 u_NormalTextureMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform mat4 u_ModelViewMatrixTranspose;
uniform mat4 u_ProjectionMatrixTranspose;
uniform float u_DeformMagnitude;
varying vec2 var_TexNormal;
varying float var_Deform;

void main()
{
	vec4 position;
	vec3 normal;
#if defined(USE_VERTEX_SKINNING)
	VertexSkinning_P_N(attr_Position, attr_Normal, position, normal);
#elif defined(USE_VERTEX_ANIMATION)
	VertexAnimation_P_N(attr_Position, attr_Normal, position, normal);
#else
	position = attr_Position;
	normal = attr_Normal;
#endif
#if defined(USE_DEFORM_VERTEXES)
	position = DeformPosition(position, normal, attr_TexCoord0.st);
#endif
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_TexNormal = (u_NormalTextureMatrix * attr_TexCoord0).st;
	vec4 eye = vec4(0.0, 0.0, -length((vec4(position.xyz, 1.0) * u_ModelViewMatrixTranspose).xyz), 1.0);
	vec4 shift = vec4(1.0, 0.0, eye.z, 1.0) * u_ProjectionMatrixTranspose;
	var_Deform = clamp(u_DeformMagnitude * shift.x / max(abs(shift.w), 1.0), -0.02, 0.02);
}
