/* cameraEffects_fp.glsl: the frame on unit 0 with film grain (unit 1,
   centred on 0.5, at GRAIN_STRENGTH) added and multiplied by the vignette
   (unit 2). */
uniform sampler2D u_CurrentMap;
uniform sampler2D u_GrainMap;
uniform sampler2D u_VignetteMap;
varying vec2 var_TexGrain;
varying vec2 var_TexVignette;

// the back end hands over no strength: half the grain image's own contrast
const float GRAIN_STRENGTH = 0.5;

void main()
{
	vec2 st = gl_FragCoord.st * r_FBufScale * r_NPOTScale;
	vec4 color = texture2D(u_CurrentMap, st);
	color.rgb += (texture2D(u_GrainMap, var_TexGrain).rgb - 0.5) * GRAIN_STRENGTH;
	color.rgb *= texture2D(u_VignetteMap, var_TexVignette).rgb;
	gl_FragColor = vec4(color.rgb, 1.0);
}
