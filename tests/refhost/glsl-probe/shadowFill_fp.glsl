/* shadowFill_fp.glsl (probe): the caster's value d as shipped in the
   first channel (the distance to u_LightOrigin over u_LightRadius, or the
   window depth with LIGHT_DIRECTIONAL; warped under EVSM), its square in
   the second, and in the third a code of the permutation: 0.5 for
   LIGHT_DIRECTIONAL plus 0.25 when the caster was alpha-tested, alpha 1.
   With r_DebugShadowMaps u_Color alone. The forward probe reads only the
   first channel, so it compares the same way against either fill. */
uniform sampler2D u_ColorMap;
uniform int u_AlphaTest;
uniform vec3 u_LightOrigin;
uniform float u_LightRadius;
uniform vec4 u_Color;
uniform vec4 u_PortalPlane;
varying vec4 var_Position;
varying vec2 var_Tex;

void main()
{
#if defined(USE_PORTAL_CLIPPING)
	if (dot(var_Position.xyz, u_PortalPlane.xyz) - u_PortalPlane.w < 0.0)
		discard;
#endif
	float code = 0.0;
#if defined(USE_ALPHA_TESTING)
	float alpha = texture2D(u_ColorMap, var_Tex).a;
	if ((u_AlphaTest == 1 && alpha <= 0.0) || (u_AlphaTest == 2 && alpha >= 0.5) ||
	    (u_AlphaTest == 3 && alpha < 0.5))
		discard;
	code += 0.25;
#endif
#if defined(LIGHT_DIRECTIONAL)
	float d = gl_FragCoord.z;
	code += 0.5;
#else
	float d = length(var_Position.xyz - u_LightOrigin) / u_LightRadius;
#endif
#if defined(EVSM)
	d = exp(r_EVSMExponents.x * (2.0 * d - 1.0));
#endif
	gl_FragColor = vec4(d, d * d, code, 1.0);
#if defined(r_DebugShadowMaps)
	gl_FragColor = u_Color;
#endif
}
