/* vertexLighting_DBS_entity_fp.glsl: minimal fragment stage of the vertexLighting_DBS_entity program: the flat
   colour u_Color. The full stage replaces it. */

uniform vec4 u_Color;

void main()
{
	gl_FragColor = u_Color;
}
