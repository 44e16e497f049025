/* shadowFill_fp.glsl: what a caster stores in the shadow map. The value d
   is the distance to u_LightOrigin over u_LightRadius, or with
   LIGHT_DIRECTIONAL the window depth. ESM stores d in every channel; VSM
   the moments (d, d * d, 0, d * d); EVSM those of the warped
   e = exp(c (2d - 1)), c the first r_EVSMExponents value: (e, e * e, 0,
   e * e), in 32-bit maps (e * e reaches exp(84)); with r_EVSMPostProcess
   d alone, like ESM, which the readers warp. Some modes' maps keep alpha
   alone or luminance and alpha, so the readers take the one value, or the
   second moment, from alpha and the first moment from red (a luminance
   texel's red). With r_DebugShadowMaps
   the caster's debug colour u_Color is stored instead. */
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
	vec4 diffuse = texture2D(u_ColorMap, var_Tex);
#if defined(USE_ALPHA_TESTING)
	if ((u_AlphaTest == 1 && diffuse.a <= 0.0) || (u_AlphaTest == 2 && diffuse.a >= 0.5) ||
	    (u_AlphaTest == 3 && diffuse.a < 0.5))
		discard;
#endif
#if defined(LIGHT_DIRECTIONAL)
	float d = gl_FragCoord.z;
#else
	float d = length(var_Position.xyz - u_LightOrigin) / u_LightRadius;
#endif
#if defined(EVSM) && !defined(r_EVSMPostProcess)
	d = exp(r_EVSMExponents.x * (2.0 * d - 1.0));
	gl_FragColor = vec4(d, d * d, 0.0, d * d);
#elif defined(ESM) || defined(EVSM)
	gl_FragColor = vec4(d);
#else
	gl_FragColor = vec4(d, d * d, 0.0, d * d);
#endif
#if defined(r_DebugShadowMaps)
	gl_FragColor = u_Color;
#endif
}
