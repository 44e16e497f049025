/* toneMapping_fp.glsl, probe variant (test pack only): shows what the
   tone-mapping pass was handed instead of mapping with it. The bright pass
   (BRIGHTPASS_FILTER) writes red 0.125 alone, whatever its source, so the
   bloom's sum is a known colour. The result copy shows, left of the quad's
   s = 0.5, u_HDRKey, u_HDRAverageLuminance and u_HDRMaxLuminance as red,
   green and blue; right of it, the HDR image's texel at the fragment's own
   screen texel, unmapped. */
uniform sampler2D u_CurrentMap;
uniform float u_HDRKey;
uniform float u_HDRAverageLuminance;
uniform float u_HDRMaxLuminance;
varying vec2 var_TexCoord;

void main()
{
#if defined(BRIGHTPASS_FILTER)
	gl_FragColor = vec4(0.125, 0.0, 0.0, 1.0);
#else
	if (var_TexCoord.s < 0.5)
		gl_FragColor = vec4(u_HDRKey, u_HDRAverageLuminance, u_HDRMaxLuminance, 1.0);
	else
		gl_FragColor = vec4(texture2D(u_CurrentMap, gl_FragCoord.st * r_FBufScale * r_NPOTScale).rgb, 1.0);
#endif
}
