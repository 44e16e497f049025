/* debugShadowMap_fp.glsl: the stored value of a shadow map (its first
   channel) as grey. */
uniform sampler2D u_CurrentMap;
varying vec2 var_Tex;

void main()
{
	gl_FragColor = vec4(vec3(texture2D(u_CurrentMap, var_Tex).r), 1.0);
}
