/* generic_fp.glsl: the plain textured pass: the colour map (unit 0) times
   the colour term, after portal clipping and the alpha test of
   u_AlphaTest on the texel's alpha. */
uniform sampler2D u_ColorMap;
uniform int u_AlphaTest;
uniform vec4 u_PortalPlane;
varying vec4 var_Position;
varying vec2 var_Tex;
varying vec4 var_Color;

void main()
{
#if defined(USE_PORTAL_CLIPPING)
	if (dot(var_Position.xyz, u_PortalPlane.xyz) - u_PortalPlane.w < 0.0)
		discard;
#endif
	vec4 color = texture2D(u_ColorMap, var_Tex);
#if defined(USE_ALPHA_TESTING)
	if ((u_AlphaTest == 1 && color.a <= 0.0) || (u_AlphaTest == 2 && color.a >= 0.5) ||
	    (u_AlphaTest == 3 && color.a < 0.5))
		discard;
#endif
	gl_FragColor = color * var_Color;
}
