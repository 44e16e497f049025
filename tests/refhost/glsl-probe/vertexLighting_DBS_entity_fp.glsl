/* vertexLighting_DBS_entity_fp.glsl, probe variant (test pack only): the
   entity's ambient light u_AmbientColor, alone, opaque. */
uniform vec3 u_AmbientColor;

void main()
{
	gl_FragColor = vec4(u_AmbientColor, 1.0);
}
