/* deferredLighting_fp.glsl: minimal fragment stage of the deferredLighting program: the flat
   colour u_Color. The full stage replaces it. */

uniform vec4 u_Color;

void main()
{
	gl_FragColor = u_Color;
}
