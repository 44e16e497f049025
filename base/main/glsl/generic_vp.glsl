/* generic_vp.glsl: the plain textured pass: the position (skinned,
   animated or deformed by the active macros), the colour-map coordinates
   through u_ColorTextureMatrix (from attr_TexCoord0, the lightmap
   coordinates with USE_TCGEN_LIGHTMAP, or the environment reflection with
   USE_TCGEN_ENVIRONMENT) and the colour term attr_Color * u_ColorModulate
   + u_Color. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
attribute vec3 attr_Normal;
attribute vec4 attr_Color;
#if defined(USE_TCGEN_LIGHTMAP)
attribute vec4 attr_TexCoord1;
#endif
uniform mat4 u_ColorTextureMatrix;
uniform vec3 u_ViewOrigin;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
varying vec4 var_Position;
varying vec2 var_Tex;
varying vec4 var_Color;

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
	var_Position = u_ModelMatrix * position;
#if defined(USE_TCGEN_ENVIRONMENT)
	vec3 n = normalize((u_ModelMatrix * vec4(normal, 0.0)).xyz);
	vec3 viewer = normalize(u_ViewOrigin - var_Position.xyz);
	vec3 reflected = n * 2.0 * dot(n, viewer) - viewer;
	vec4 st = vec4(0.5 + reflected.y * 0.5, 0.5 - reflected.z * 0.5, 0.0, 1.0);
#elif defined(USE_TCGEN_LIGHTMAP)
	vec4 st = attr_TexCoord1;
#else
	vec4 st = attr_TexCoord0;
#endif
	var_Tex = (u_ColorTextureMatrix * st).st;
	var_Color = attr_Color * u_ColorModulate + u_Color;
}
