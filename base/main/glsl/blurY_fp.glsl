/* blurY_fp.glsl: the bloom's vertical blur: a Gaussian of nine taps along y
   only, u_DeformMagnitude window pixels apart. */
uniform sampler2D u_ColorMap;
uniform float u_DeformMagnitude;
varying vec2 var_TexCoord;

void main()
{
	// the source is a bloom target filled to its edges
	vec2 st = var_TexCoord;
	vec2 texel = r_FBufScale * r_NPOTScale * u_DeformMagnitude;
	float weights[5];
	weights[0] = 0.2270270270;
	weights[1] = 0.1945945946;
	weights[2] = 0.1216216216;
	weights[3] = 0.0540540541;
	weights[4] = 0.0162162162;
	vec4 sum = texture2D(u_ColorMap, st) * weights[0];
	for (int i = 1; i < 5; i++)
	{
		sum += texture2D(u_ColorMap, st + vec2(0.0, float(i)) * texel) * weights[i];
		sum += texture2D(u_ColorMap, st - vec2(0.0, float(i)) * texel) * weights[i];
	}
	gl_FragColor = sum;
}
