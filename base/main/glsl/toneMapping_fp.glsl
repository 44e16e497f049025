/* toneMapping_fp.glsl: the HDR image to the display: luminance scaled by
   u_HDRKey / u_HDRAverageLuminance, then compressed (Reinhard with white
   point u_HDRMaxLuminance). BRIGHTPASS_FILTER keeps only what stays above
   the white point's tenth: the bloom's first step. */
uniform sampler2D u_CurrentMap;
uniform float u_HDRKey;
uniform float u_HDRAverageLuminance;
uniform float u_HDRMaxLuminance;
varying vec2 var_TexCoord;

void main()
{
#if defined(BRIGHTPASS_FILTER)
	// the whole quarter-size image into a target smaller than the window
	vec2 st = var_TexCoord * r_NPOTScale;
#else
	vec2 st = gl_FragCoord.st * r_FBufScale * r_NPOTScale;
#endif
	vec4 color = texture2D(u_CurrentMap, st);
	float Y = dot(vec3(0.2125, 0.7154, 0.0721), color.rgb);
	float scaled = Y * u_HDRKey / max(u_HDRAverageLuminance, 0.0001);
	float white = max(u_HDRMaxLuminance, 0.0001);
	float mapped = scaled * (1.0 + scaled / (white * white)) / (1.0 + scaled);
	color.rgb *= mapped / max(Y, 0.0001);
#if defined(BRIGHTPASS_FILTER)
	color.rgb = max(color.rgb - vec3(0.1), vec3(0.0));
#endif
	gl_FragColor = vec4(color.rgb, 1.0);
}
