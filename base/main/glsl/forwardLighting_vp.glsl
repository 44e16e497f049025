/* forwardLighting_vp.glsl: one light on a surface: the world position,
   the surface's own position (the light's attenuation matrix and a
   projected light's shadow matrix map the entity's coordinates), normal
   and tangent frame, the diffuse, normal and specular coordinates, the
   vertex colour the stage asks for (attr_Color * u_ColorModulate +
   1 - max(u_ColorModulate, 0): the colour, one minus it, or 1; the light's
   own colour comes as u_LightColor, so u_Color, which carries it too, is
   not applied again). */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
attribute vec3 attr_Normal;
attribute vec4 attr_Color;
uniform mat4 u_DiffuseTextureMatrix;
uniform mat4 u_NormalTextureMatrix;
uniform mat4 u_SpecularTextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_ColorModulate;
varying vec4 var_Position;
varying vec3 var_ModelPosition;
varying vec3 var_Normal;
varying vec2 var_TexDiffuse;
varying vec4 var_Color;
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
	var_ModelPosition = position.xyz;
	var_Normal = (u_ModelMatrix * vec4(normal, 0.0)).xyz;
	var_TexDiffuse = (u_DiffuseTextureMatrix * attr_TexCoord0).st;
	var_Color = attr_Color * u_ColorModulate + (1.0 - max(u_ColorModulate, 0.0));
#if defined(USE_NORMAL_MAPPING)
	var_Tangent = (u_ModelMatrix * vec4(attr_Tangent, 0.0)).xyz;
	var_Binormal = (u_ModelMatrix * vec4(attr_Binormal, 0.0)).xyz;
	var_TexNormal = (u_NormalTextureMatrix * attr_TexCoord0).st;
	var_TexSpecular = (u_SpecularTextureMatrix * attr_TexCoord0).st;
#endif
}
