/* generic_fp.glsl, probe variant (test pack only): shows what the plain
   textured pass was handed instead of drawing with it, by the colour-map
   coordinate (after u_ColorTextureMatrix): left of s = 0.5 u_Color; right
   of it, above t = 0.5, u_ColorModulate mapped from -1..1 to 0..1; below,
   the texel of unit 0 alone. */
uniform sampler2D u_ColorMap;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
varying vec2 var_Tex;

void main()
{
	if (var_Tex.s < 0.5)
		gl_FragColor = u_Color;
	else if (var_Tex.t < 0.5)
		gl_FragColor = u_ColorModulate * 0.5 + 0.5;
	else
		gl_FragColor = texture2D(u_ColorMap, var_Tex);
}
