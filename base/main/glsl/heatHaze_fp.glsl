/* heatHaze_fp.glsl: the image rendered so far (unit 1) read at the screen
   texel shifted by the normal map's (unit 0) xy. With r_heatHazeFix the
   occlusion target (unit 2) keeps the shift from pulling in what lies in
   front of the surface. */
uniform sampler2D u_NormalMap;
uniform sampler2D u_CurrentMap;
#if defined(r_heatHazeFix)
uniform sampler2D u_ContrastMap;
#endif
uniform vec4 u_PortalPlane;
varying vec2 var_TexNormal;
varying float var_Deform;

void main()
{
	vec2 st = gl_FragCoord.st * r_FBufScale * r_NPOTScale;
	vec2 shift = (texture2D(u_NormalMap, var_TexNormal).xy * 2.0 - 1.0) * var_Deform;
#if defined(r_heatHazeFix)
	if (texture2D(u_ContrastMap, st + shift).r < 0.5)
		shift = vec2(0.0);
#endif
	gl_FragColor = texture2D(u_CurrentMap, st + shift);
}
