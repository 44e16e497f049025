/* fogBrenth3_fp.glsl: the per-surface fog pass: u_Color with its alpha
   scaled by the fog image (unit 0) at the vertex stage's coordinates,
   after portal clipping. */
uniform sampler2D u_ColorMap;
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
	vec4 fog = texture2D(u_ColorMap, var_Tex);
	gl_FragColor = vec4(u_Color.rgb, u_Color.a * fog.a);
}
