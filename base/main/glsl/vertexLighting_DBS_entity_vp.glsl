/* vertexLighting_DBS_entity_vp.glsl: model and entity surfaces (skinned,
   key-frame animated or deformed): the world position and normal, the
   diffuse coordinates and the tangent frame. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
attribute vec3 attr_Normal;
uniform mat4 u_DiffuseTextureMatrix;
uniform mat4 u_NormalTextureMatrix;
uniform mat4 u_SpecularTextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

varying vec4 var_Position;
varying vec3 var_Normal;
varying vec2 var_TexDiffuse;
#if defined(USE_NORMAL_MAPPING)
attribute vec3 attr_Tangent;
attribute vec3 attr_Binormal;
varying vec3 var_Tangent;
varying vec3 var_Binormal;
varying vec2 var_TexNormal;
varying vec2 var_TexSpecular;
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
	var_TexDiffuse = (u_DiffuseTextureMatrix * attr_TexCoord0).st;
#if defined(USE_NORMAL_MAPPING)
	var_Tangent = (u_ModelMatrix * vec4(attr_Tangent, 0.0)).xyz;
	var_Binormal = (u_ModelMatrix * vec4(attr_Binormal, 0.0)).xyz;
	var_TexNormal = (u_NormalTextureMatrix * attr_TexCoord0).st;
	var_TexSpecular = (u_SpecularTextureMatrix * attr_TexCoord0).st;
#endif
}
