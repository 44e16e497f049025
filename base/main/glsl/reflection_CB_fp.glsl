/* reflection_CB_fp.glsl: the cube map u_ColorMap along the view ray
   reflected about the normal (bent by u_NormalMap with normal mapping;
   turned to the viewer on back faces, TWOSIDED). */
uniform samplerCube u_ColorMap;
uniform sampler2D u_NormalMap;
uniform vec3 u_ViewOrigin;
uniform vec4 u_PortalPlane;
varying vec4 var_Position;
varying vec3 var_Normal;
#if defined(USE_NORMAL_MAPPING)
varying vec3 var_Tangent;
varying vec3 var_Binormal;
varying vec2 var_TexNormal;
#endif

void main()
{
#if defined(USE_PORTAL_CLIPPING)
	if (dot(var_Position.xyz, u_PortalPlane.xyz) - u_PortalPlane.w < 0.0)
		discard;
#endif
	vec3 N = normalize(var_Normal);
#if defined(TWOSIDED)
	// the renderer culls GL front faces: a surface's own side is a GL back face
	if (gl_FrontFacing)
		N = -N;
#endif
#if defined(USE_NORMAL_MAPPING)
	mat3 tangentToWorld = mat3(normalize(var_Tangent), normalize(var_Binormal), N);
	N = normalize(tangentToWorld * (texture2D(u_NormalMap, var_TexNormal).xyz * 2.0 - 1.0));
#endif
	vec3 I = normalize(var_Position.xyz - u_ViewOrigin);
	gl_FragColor = textureCube(u_ColorMap, reflect(I, N));
}
