/* fogBrenth3_vp.glsl: the per-surface fog pass: the position (skinned,
   animated or deformed by the active macros) and the fog image
   coordinates: s = dot(P, u_FogDistanceVector.xyz) + w, the distance into
   the fog along the view; t = dot(P, u_FogDepthVector.xyz) + w, the depth
   below the fog's surface, P the model-space position. With the eye
   outside (EYE_OUTSIDE) only the part below the surface counts: t becomes
   1/32 + (30/32) t / (t - u_FogEyeT) below it and 1/32 above; inside,
   t is 31/32 below the surface and 1/32 above it. */
attribute vec4 attr_Position;
attribute vec3 attr_Normal;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;
uniform float u_FogEyeT;
varying vec4 var_Position;
varying vec2 var_Tex;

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
	position = DeformPosition(position, normal, vec2(0.0));
#endif
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_Position = u_ModelMatrix * position;
	float s = dot(position.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	float t = dot(position.xyz, u_FogDepthVector.xyz) + u_FogDepthVector.w;
#if defined(EYE_OUTSIDE)
	if (t < 0.0)
		t = 1.0 / 32.0;
	else
		t = 1.0 / 32.0 + 30.0 / 32.0 * t / (t - u_FogEyeT);
#else
	if (t < 0.0)
		t = 1.0 / 32.0;
	else
		t = 31.0 / 32.0;
#endif
	var_Tex = vec2(s, t);
}
