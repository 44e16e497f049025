/* reflection_CB_vp.glsl: a reflecting surface: the world position and
   normal, and with normal mapping the tangent frame and normal-map
   coordinates. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
attribute vec3 attr_Normal;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform mat4 u_NormalTextureMatrix;
varying vec4 var_Position;
varying vec3 var_Normal;
#if defined(USE_NORMAL_MAPPING)
attribute vec3 attr_Tangent;
attribute vec3 attr_Binormal;
varying vec3 var_Tangent;
varying vec3 var_Binormal;
varying vec2 var_TexNormal;
#endif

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
	var_Normal = (u_ModelMatrix * vec4(normal, 0.0)).xyz;
#if defined(USE_NORMAL_MAPPING)
	var_Tangent = (u_ModelMatrix * vec4(attr_Tangent, 0.0)).xyz;
	var_Binormal = (u_ModelMatrix * vec4(attr_Binormal, 0.0)).xyz;
	var_TexNormal = (u_NormalTextureMatrix * attr_TexCoord0).st;
#endif
}
