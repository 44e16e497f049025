/* contrast_fp.glsl: the bloom's bright pass without HDR: the image on
   unit 0 (a quarter-size target is filled, so four texels are averaged)
   squared, keeping only the bright parts. */
uniform sampler2D u_ColorMap;
varying vec2 var_TexCoord;

void main()
{
	vec2 st = var_TexCoord * r_NPOTScale;
	vec2 d = r_FBufScale * r_NPOTScale * 0.5;
	vec4 color = 0.25 * (texture2D(u_ColorMap, st + vec2(-d.x, -d.y)) + texture2D(u_ColorMap, st + vec2(d.x, -d.y)) +
	                     texture2D(u_ColorMap, st + vec2(-d.x, d.y)) + texture2D(u_ColorMap, st + vec2(d.x, d.y)));
	gl_FragColor = vec4(color.rgb * color.rgb, 1.0);
}
