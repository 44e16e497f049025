/* geometricFill_fp.glsl, probe variant (test pack only): fills the
   G-buffer with what the fill was handed instead of the material: output
   1 the texel of unit 0 alone, opaque (a colour map drawn as black shows
   black); output 2 the world normal as the shipped text encodes it;
   output 3 the texel of unit 2 with USE_NORMAL_MAPPING, else black;
   output 0 black. */
uniform sampler2D u_DiffuseMap;
uniform sampler2D u_SpecularMap;
varying vec3 var_Normal;
varying vec2 var_TexDiffuse;
#if defined(USE_NORMAL_MAPPING)
varying vec2 var_TexSpecular;
#endif

void main()
{
	vec3 N = normalize(var_Normal);
#if defined(TWOSIDED)
	if (gl_FrontFacing)
		N = -N;
#endif
	vec3 specular = vec3(0.0);
#if defined(USE_NORMAL_MAPPING)
	specular = texture2D(u_SpecularMap, var_TexSpecular).rgb;
#endif
	gl_FragData[0] = vec4(0.0, 0.0, 0.0, 1.0);
	gl_FragData[1] = vec4(texture2D(u_DiffuseMap, var_TexDiffuse).rgb, 1.0);
	gl_FragData[2] = vec4(N * 0.5 + 0.5, 1.0);
	gl_FragData[3] = vec4(specular, 1.0);
}
