/* screen_fp.glsl: the image on unit 0 at the fragment's own screen
   texel: a plain copy. */
uniform sampler2D u_CurrentMap;

void main()
{
	vec2 st = gl_FragCoord.st * r_FBufScale * r_NPOTScale;
	gl_FragColor = texture2D(u_CurrentMap, st);
}
