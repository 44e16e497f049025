/* screen_vp.glsl: a screen stage or a final copy: the position only. */
attribute vec4 attr_Position;
uniform mat4 u_ModelViewProjectionMatrix;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
}
