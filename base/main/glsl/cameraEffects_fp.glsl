/* cameraEffects_fp.glsl: the frame on unit 0 with film grain (unit 1,
   centred on 0.5, strength u_DeformMagnitude) added and multiplied by the
   vignette (unit 2). */
uniform sampler2D u_CurrentMap;
uniform sampler2D u_GrainMap;
uniform sampler2D u_VignetteMap;
uniform float u_DeformMagnitude;
varying vec2 var_TexGrain;
varying vec2 var_TexVignette;

void main()
{
	vec2 st = gl_FragCoord.st * r_FBufScale * r_NPOTScale;
	vec4 color = texture2D(u_CurrentMap, st);
	color.rgb += (texture2D(u_GrainMap, var_TexGrain).rgb - 0.5) * u_DeformMagnitude;
	color.rgb *= texture2D(u_VignetteMap, var_TexVignette).rgb;
	gl_FragColor = vec4(color.rgb, 1.0);
}
