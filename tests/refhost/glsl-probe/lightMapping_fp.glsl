/* lightMapping_fp.glsl, probe variant (test pack only): the texel of the
   lightmap on unit 3 at the lightmap coordinates, alone, opaque. */
uniform sampler2D u_LightMap;
varying vec2 var_TexLight;

void main()
{
	gl_FragColor = vec4(texture2D(u_LightMap, var_TexLight).rgb, 1.0);
}
