/* blurY_vp.glsl: full-screen quad. */
attribute vec4 attr_Position;
uniform mat4 u_ModelViewProjectionMatrix;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
}
