/* geometricFill_fp.glsl: writes a surface's material into the G-buffer:
   output 0 (the light sum) black, output 1 the diffuse colour with its
   alpha, output 2 the world-space normal as 0.5 + 0.5 * N with alpha 1,
   output 3 the specular colour (black without normal mapping; with
   reflective specular the cube-map reflection is added) with alpha 1. */
uniform sampler2D u_DiffuseMap;
uniform sampler2D u_NormalMap;
uniform sampler2D u_SpecularMap;
uniform int u_AlphaTest;
uniform vec3 u_ViewOrigin;
uniform vec4 u_PortalPlane;
uniform float u_DepthScale;
uniform samplerCube u_EnvironmentMap0;
uniform samplerCube u_EnvironmentMap1;
varying vec4 var_Position;
varying vec3 var_Normal;
varying vec2 var_TexDiffuse;
#if defined(USE_NORMAL_MAPPING)
varying vec3 var_Tangent;
varying vec3 var_Binormal;
varying vec2 var_TexNormal;
varying vec2 var_TexSpecular;
#endif

void main()
{
#if defined(USE_PORTAL_CLIPPING)
	if (dot(var_Position.xyz, u_PortalPlane.xyz) - u_PortalPlane.w < 0.0)
		discard;
#endif
	vec3 N = normalize(var_Normal);
	vec2 texDiffuse = var_TexDiffuse;
	vec3 specular = vec3(0.0);
#if defined(TWOSIDED)
	// the renderer culls GL front faces: a surface's own side is a GL back face
	if (gl_FrontFacing)
		N = -N;
#endif
#if defined(USE_NORMAL_MAPPING)
	mat3 tangentToWorld = mat3(normalize(var_Tangent), normalize(var_Binormal), N);
	vec2 texNormal = var_TexNormal;
	vec2 texSpecular = var_TexSpecular;
#if defined(USE_PARALLAX_MAPPING)
	vec3 V = normalize(u_ViewOrigin - var_Position.xyz) * tangentToWorld;
	vec2 S = V.xy * -u_DepthScale / max(V.z, 0.05);
	vec2 offset = RayIntersectDisplaceMap(texNormal, S, u_NormalMap);
	texDiffuse += offset;
	texNormal += offset;
	texSpecular += offset;
#endif
	N = normalize(tangentToWorld * (texture2D(u_NormalMap, texNormal).xyz * 2.0 - 1.0));
	specular = texture2D(u_SpecularMap, texSpecular).rgb;
#endif
	vec4 diffuse = texture2D(u_DiffuseMap, texDiffuse);
#if defined(USE_ALPHA_TESTING)
	if ((u_AlphaTest == 1 && diffuse.a <= 0.0) || (u_AlphaTest == 2 && diffuse.a >= 0.5) ||
	    (u_AlphaTest == 3 && diffuse.a < 0.5))
		discard;
#endif
#if defined(USE_REFLECTIVE_SPECULAR)
	vec3 R = reflect(-normalize(u_ViewOrigin - var_Position.xyz), N);
	specular += specular * 0.5 * (textureCube(u_EnvironmentMap0, R).rgb + textureCube(u_EnvironmentMap1, R).rgb);
#endif
	gl_FragData[0] = vec4(0.0, 0.0, 0.0, 1.0);
	gl_FragData[1] = diffuse;
	gl_FragData[2] = vec4(N * 0.5 + 0.5, 1.0);
	gl_FragData[3] = vec4(specular, 1.0);
}
