/* forwardLighting_fp.glsl: the light's contribution to a surface:
   diffuse x u_LightColor x N.L (with u_LightWrapAround) x attenuation x
   shadow, plus a specular highlight with normal mapping, times
   u_LightScale and the colour term.
   The light: u_LightAttenuationMatrix takes the world position to the
   attenuation coordinates: xy (over w for a projected light) into
   u_AttenuationMapXY, z (a projected light's: its fraction from start to
   end) into u_AttenuationMapZ. An omni or projected light
   shines from u_LightOrigin, the sun (LIGHT_DIRECTIONAL) along u_LightDir.
   With USE_SHADOWING the shadow map holds what shadowFill stores (see
   README): the cube map u_ShadowMap looked up by the direction from the
   light, the projected map u_ShadowMap0 through u_ShadowMatrix[0], the
   sun's maps u_ShadowMap0..4 through u_ShadowMatrix[split], the split
   chosen by the view depth against u_ShadowParallelSplitDistances; the
   lookups are jittered by u_RandomMap over u_ShadowBlur texels. */
uniform sampler2D u_DiffuseMap;
uniform sampler2D u_NormalMap;
uniform sampler2D u_SpecularMap;
uniform int u_AlphaTest;
uniform vec3 u_ViewOrigin;
uniform vec4 u_PortalPlane;
uniform float u_DepthScale;
uniform sampler2D u_AttenuationMapXY;
uniform sampler2D u_AttenuationMapZ;
uniform sampler2D u_RandomMap;
#if defined(LIGHT_DIRECTIONAL)
uniform sampler2D u_ShadowMap0;
uniform sampler2D u_ShadowMap1;
uniform sampler2D u_ShadowMap2;
uniform sampler2D u_ShadowMap3;
uniform sampler2D u_ShadowMap4;
uniform vec3 u_LightDir;
uniform vec4 u_ShadowParallelSplitDistances;
uniform mat4 u_ViewMatrix;
#elif defined(LIGHT_PROJ)
uniform sampler2D u_ShadowMap0;
#else
uniform samplerCube u_ShadowMap;
#endif
uniform vec3 u_LightOrigin;
uniform vec3 u_LightColor;
uniform float u_LightRadius;
uniform float u_LightScale;
uniform float u_LightWrapAround;
uniform mat4 u_LightAttenuationMatrix;
uniform mat4 u_ShadowMatrix[MAX_SHADOWMAPS];
uniform float u_ShadowTexelSize;
uniform float u_ShadowBlur;
varying vec4 var_Position;
varying vec3 var_ModelPosition;
varying vec3 var_Normal;
varying vec2 var_TexDiffuse;
varying vec4 var_Color;
#if defined(USE_NORMAL_MAPPING)
varying vec3 var_Tangent;
varying vec3 var_Binormal;
varying vec2 var_TexNormal;
varying vec2 var_TexSpecular;
#endif
#if defined(USE_SHADOWING)
#if defined(VSM_EPSILON)
#define SHADOW_EPSILON VSM_EPSILON
#else
#define SHADOW_EPSILON 0.0001
#endif
// what shadowFill stored (ESM's value and the second moment in alpha, the
// first moment in red) -> the light's visibility at a receiver whose own
// value is d (distance / radius, or the light-space depth of the sun)
float ShadowVisibility(vec4 moments, float d)
{
#if defined(ESM)
	return clamp(exp(80.0 * (moments.a - d)), 0.0, 1.0);
#elif defined(EVSM)
#if defined(r_EVSMPostProcess)
	// post-processed maps keep the plain depth, not its moments (the sun's
	// a depth texture, read in red; the others an alpha map, read in
	// alpha): the warp is taken here
#if defined(LIGHT_DIRECTIONAL)
	float stored = moments.r;
#else
	float stored = moments.a;
#endif
	float e = exp(r_EVSMExponents.x * (2.0 * stored - 1.0));
	moments = vec4(e, e * e, 0.0, e * e);
#endif
	// the variance floor is a depth-space one carried into the warped space
	// by the warp's slope at the stored mean: a fixed floor there would
	// drop the shadow of casters near the light (tiny warped values) and
	// shadow receivers by themselves near the radius (huge ones)
	float warped = exp(r_EVSMExponents.x * (2.0 * d - 1.0));
	float slope = 2.0 * r_EVSMExponents.x * moments.x;
	float variance = max(moments.a - moments.x * moments.x, SHADOW_EPSILON * slope * slope);
	float delta = warped - moments.x;
	float pMax = variance / (variance + delta * delta);
	return warped <= moments.x ? 1.0 : clamp(pMax, 0.0, 1.0);
#else
	float variance = max(moments.a - moments.x * moments.x, SHADOW_EPSILON);
	float delta = d - moments.x;
	float pMax = variance / (variance + delta * delta);
	return d <= moments.x ? 1.0 : clamp(pMax, 0.0, 1.0);
#endif
}
#endif

#if defined(LIGHT_DIRECTIONAL) && defined(USE_SHADOWING)
// whether a fragment at viewDepth lies in the split ending at boundary:
// the front end fills the boundaries of the splits in use only (the rest
// are 0), so a fragment past the last one stays in the last split
bool SunSplitEnds(float boundary, float viewDepth)
{
	return boundary <= 0.0 || viewDepth < boundary;
}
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
	vec3 P = var_Position.xyz;
	float attenuation = 1.0;
#if defined(LIGHT_DIRECTIONAL)
	vec3 L = normalize(u_LightDir);
#else
	vec3 L = normalize(u_LightOrigin - P);
	vec4 texAtten = u_LightAttenuationMatrix * vec4(var_ModelPosition, 1.0);
#if defined(LIGHT_PROJ)
	if (texAtten.w <= 0.0)
		discard;
	attenuation = texture2D(u_AttenuationMapXY, texAtten.xy / texAtten.w).r;
	// a projected light's z falls from 0.5 at its start to -0.5 at its end:
	// the falloff image spans the light from its start (0) to its end (1)
	float falloff = 0.5 - texAtten.z;
#else
	attenuation = texture2D(u_AttenuationMapXY, texAtten.xy).r;
	float falloff = texAtten.z;
#endif
	attenuation *= texture2D(u_AttenuationMapZ, vec2(clamp(falloff, 0.0, 1.0), 0.5)).r;
#endif
	float visibility = 1.0;
#if defined(USE_SHADOWING)
#if defined(LIGHT_DIRECTIONAL)
	// the sun program has no unit for the random map
	vec2 jitter = vec2(0.0);
#else
	vec2 jitter = (texture2D(u_RandomMap, gl_FragCoord.xy / 64.0).xy * 2.0 - 1.0) * u_ShadowBlur * u_ShadowTexelSize;
#endif
#if defined(LIGHT_DIRECTIONAL)
	float viewDepth = -(u_ViewMatrix * vec4(P, 1.0)).z;
	vec4 s;
	vec4 moments;
	if (SunSplitEnds(u_ShadowParallelSplitDistances.x, viewDepth))
	{
		s = u_ShadowMatrix[0] * vec4(P, 1.0);
		moments = texture2D(u_ShadowMap0, s.xy / s.w + jitter);
	}
	else if (SunSplitEnds(u_ShadowParallelSplitDistances.y, viewDepth))
	{
		s = u_ShadowMatrix[1] * vec4(P, 1.0);
		moments = texture2D(u_ShadowMap1, s.xy / s.w + jitter);
	}
	else if (SunSplitEnds(u_ShadowParallelSplitDistances.z, viewDepth))
	{
		s = u_ShadowMatrix[2] * vec4(P, 1.0);
		moments = texture2D(u_ShadowMap2, s.xy / s.w + jitter);
	}
	else if (SunSplitEnds(u_ShadowParallelSplitDistances.w, viewDepth))
	{
		s = u_ShadowMatrix[3] * vec4(P, 1.0);
		moments = texture2D(u_ShadowMap3, s.xy / s.w + jitter);
	}
	else
	{
		s = u_ShadowMatrix[4] * vec4(P, 1.0);
		moments = texture2D(u_ShadowMap4, s.xy / s.w + jitter);
	}
	visibility = ShadowVisibility(moments, s.z / s.w);
#elif defined(LIGHT_PROJ)
	vec4 s = u_ShadowMatrix[0] * vec4(var_ModelPosition, 1.0);
	visibility = ShadowVisibility(texture2D(u_ShadowMap0, s.xy / s.w + jitter), length(P - u_LightOrigin) / u_LightRadius);
#else
	vec3 toP = P - u_LightOrigin;
	visibility = ShadowVisibility(textureCube(u_ShadowMap, toP + vec3(jitter, 0.0) * length(toP)),
	                              length(toP) / u_LightRadius);
#endif
#endif
	float NL = clamp((dot(N, L) + u_LightWrapAround) / (1.0 + u_LightWrapAround), 0.0, 1.0);
	vec3 color = diffuse.rgb * NL;
#if defined(USE_NORMAL_MAPPING)
	vec3 E = normalize(u_ViewOrigin - P);
	vec3 H = normalize(L + E);
	color += specular * pow(max(dot(N, H), 0.0), r_SpecularExponent) * r_SpecularScale;
#endif
	color *= u_LightColor * attenuation * visibility * u_LightScale;
	gl_FragColor = vec4(color, 1.0) * vec4(var_Color.rgb, 1.0);
}
