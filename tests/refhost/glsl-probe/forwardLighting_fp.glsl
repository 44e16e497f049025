/* forwardLighting_fp.glsl (probe): what the light renderer uploaded, as
   the colour: u_LightColor, alpha 1, without attenuation, N.L or maps, so
   a pixel read is an exact check of the colour sent. With USE_SHADOWING
   the shadow compare decides: a shadowed fragment shows u_LightColor
   times 0.25. The sun (LIGHT_DIRECTIONAL) with USE_SHADOWING shows the
   split its view depth picked instead: 0 red, 1 green, 2 blue, 3 yellow,
   4 magenta (times 0.25 in shadow). The compare reads the map's alpha
   (what the probe shadowFill stores as d; under EVSM the warp is undone,
   values below the half float's smallest counting as that) against the
   fragment's own value, with a bias of 0.01. Portal clipping, alpha testing
   and the projected light's w <= 0 discard stay as shipped. */
uniform sampler2D u_DiffuseMap;
uniform int u_AlphaTest;
uniform vec4 u_PortalPlane;
#if defined(LIGHT_DIRECTIONAL)
uniform sampler2D u_ShadowMap0;
uniform sampler2D u_ShadowMap1;
uniform sampler2D u_ShadowMap2;
uniform sampler2D u_ShadowMap3;
uniform sampler2D u_ShadowMap4;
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
uniform mat4 u_LightAttenuationMatrix;
uniform mat4 u_ShadowMatrix[MAX_SHADOWMAPS];
varying vec4 var_Position;
varying vec3 var_ModelPosition;
varying vec2 var_TexDiffuse;

#if defined(USE_SHADOWING)
const float PROBE_SHADOW_BIAS = 0.01;
const float PROBE_SHADOWED = 0.25;
// the smallest value a half-float map keeps (2^-24)
const float PROBE_HALF_MIN = 5.96e-8;
// 1 where the map's nearest caster lies in front of the receiver value d
float ProbeShadowed(vec4 stored, float d)
{
#if defined(EVSM)
	// the warp undone, so that one bias serves every depth
	float caster = (log(max(stored.a, PROBE_HALF_MIN)) / r_EVSMExponents.x + 1.0) * 0.5;
#else
	float caster = stored.a;
#endif
	return d > caster + PROBE_SHADOW_BIAS ? 1.0 : 0.0;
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
#if defined(USE_ALPHA_TESTING)
	float alpha = texture2D(u_DiffuseMap, var_TexDiffuse).a;
	if ((u_AlphaTest == 1 && alpha <= 0.0) || (u_AlphaTest == 2 && alpha >= 0.5) ||
	    (u_AlphaTest == 3 && alpha < 0.5))
		discard;
#endif
	vec3 P = var_Position.xyz;
	vec3 color = u_LightColor;
#if defined(LIGHT_PROJ)
	if ((u_LightAttenuationMatrix * vec4(var_ModelPosition, 1.0)).w <= 0.0)
		discard;
#endif
#if defined(USE_SHADOWING)
	float shadowed;
#if defined(LIGHT_DIRECTIONAL)
	float viewDepth = -(u_ViewMatrix * vec4(P, 1.0)).z;
	vec4 s;
	if (SunSplitEnds(u_ShadowParallelSplitDistances.x, viewDepth))
	{
		s = u_ShadowMatrix[0] * vec4(P, 1.0);
		shadowed = ProbeShadowed(texture2D(u_ShadowMap0, s.xy / s.w), s.z / s.w);
		color = vec3(1.0, 0.0, 0.0);
	}
	else if (SunSplitEnds(u_ShadowParallelSplitDistances.y, viewDepth))
	{
		s = u_ShadowMatrix[1] * vec4(P, 1.0);
		shadowed = ProbeShadowed(texture2D(u_ShadowMap1, s.xy / s.w), s.z / s.w);
		color = vec3(0.0, 1.0, 0.0);
	}
	else if (SunSplitEnds(u_ShadowParallelSplitDistances.z, viewDepth))
	{
		s = u_ShadowMatrix[2] * vec4(P, 1.0);
		shadowed = ProbeShadowed(texture2D(u_ShadowMap2, s.xy / s.w), s.z / s.w);
		color = vec3(0.0, 0.0, 1.0);
	}
	else if (SunSplitEnds(u_ShadowParallelSplitDistances.w, viewDepth))
	{
		s = u_ShadowMatrix[3] * vec4(P, 1.0);
		shadowed = ProbeShadowed(texture2D(u_ShadowMap3, s.xy / s.w), s.z / s.w);
		color = vec3(1.0, 1.0, 0.0);
	}
	else
	{
		s = u_ShadowMatrix[4] * vec4(P, 1.0);
		shadowed = ProbeShadowed(texture2D(u_ShadowMap4, s.xy / s.w), s.z / s.w);
		color = vec3(1.0, 0.0, 1.0);
	}
#elif defined(LIGHT_PROJ)
	vec4 s = u_ShadowMatrix[0] * vec4(var_ModelPosition, 1.0);
	shadowed = ProbeShadowed(texture2D(u_ShadowMap0, s.xy / s.w), length(P - u_LightOrigin) / u_LightRadius);
#else
	vec3 toP = P - u_LightOrigin;
	shadowed = ProbeShadowed(textureCube(u_ShadowMap, toP), length(toP) / u_LightRadius);
#endif
	color *= mix(1.0, PROBE_SHADOWED, shadowed);
#endif
	gl_FragColor = vec4(color, 1.0);
}
