/* lightMapping_fp.glsl: diffuse x lightmap x colour term. With normal
   mapping the deluxe map gives the light direction: the diffuse part is
   scaled by N.L and a specular highlight (specular map) is added. */
uniform sampler2D u_DiffuseMap;
uniform sampler2D u_NormalMap;
uniform sampler2D u_SpecularMap;
uniform int u_AlphaTest;
uniform vec3 u_ViewOrigin;
uniform vec4 u_PortalPlane;
uniform float u_DepthScale;
uniform sampler2D u_LightMap;
uniform sampler2D u_DeluxeMap;
varying vec4 var_Position;
varying vec3 var_Normal;
varying vec2 var_TexDiffuse;
varying vec2 var_TexLight;
varying vec4 var_Color;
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
	vec3 light = texture2D(u_LightMap, var_TexLight).rgb;
	vec3 color = diffuse.rgb * light;
#if defined(USE_NORMAL_MAPPING)
	vec3 L = normalize(texture2D(u_DeluxeMap, var_TexLight).xyz * 2.0 - 1.0);
	vec3 E = normalize(u_ViewOrigin - var_Position.xyz);
	vec3 H = normalize(L + E);
	color = diffuse.rgb * light * max(dot(N, L), 0.0) +
	        specular * light * pow(max(dot(N, H), 0.0), r_SpecularExponent) * r_SpecularScale;
#endif
	gl_FragColor = vec4(color, diffuse.a) * var_Color;
}
