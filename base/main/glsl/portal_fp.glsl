/* portal_fp.glsl: the portal's view image at the screen texel, its alpha
   fading from 1 near the eye to 0 at u_PortalRange. */
uniform sampler2D u_CurrentMap;
uniform float u_PortalRange;
varying vec3 var_EyePosition;

void main()
{
	vec2 st = gl_FragCoord.st * r_FBufScale * r_NPOTScale;
	vec4 color = texture2D(u_CurrentMap, st);
	color.a = clamp(1.0 - length(var_EyePosition) / max(u_PortalRange, 1.0), 0.0, 1.0);
	gl_FragColor = color;
}
