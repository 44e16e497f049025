/* shadowFill_vp.glsl: a shadow caster into the light's shadow map: the
   world position (for the distance to the light) and the colour-map
   coordinates for alpha testing. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
attribute vec3 attr_Normal;
uniform mat4 u_ColorTextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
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
	position = DeformPosition(position, normal, attr_TexCoord0.st);
#endif
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_Position = u_ModelMatrix * position;
	var_Tex = (u_ColorTextureMatrix * attr_TexCoord0).st;
}
