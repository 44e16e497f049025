/* cameraEffects_fp.glsl, probe variant (test pack only): shows what the
   camera effects were handed, by the quad's own coordinates. Left of
   s = 0.5: the frame copy on unit 0 at the fragment's screen texel. Right
   of it, below t = 0.5: the vignette texel's red (unit 2), then the grain
   coordinates' scale along the window's x and y (their step per pixel
   times the window's size, which the texture matrix's scale sets whatever
   its turn and shift) over 8 as green and blue. Above t = 0.5: the grain
   texel of unit 1 at (0.5, 0.5). */
uniform sampler2D u_CurrentMap;
uniform sampler2D u_GrainMap;
uniform sampler2D u_VignetteMap;
varying vec2 var_TexGrain;
varying vec2 var_TexVignette;

void main()
{
	if (var_TexVignette.s < 0.5)
	{
		gl_FragColor = vec4(texture2D(u_CurrentMap, gl_FragCoord.st * r_FBufScale * r_NPOTScale).rgb, 1.0);
	}
	else if (var_TexVignette.t < 0.5)
	{
		float sx = length(dFdx(var_TexGrain)) / r_FBufScale.x;
		float sy = length(dFdy(var_TexGrain)) / r_FBufScale.y;
		gl_FragColor = vec4(texture2D(u_VignetteMap, var_TexVignette).r, sx / 8.0, sy / 8.0, 1.0);
	}
	else
	{
		gl_FragColor = vec4(texture2D(u_GrainMap, vec2(0.5, 0.5)).rgb, 1.0);
	}
}
