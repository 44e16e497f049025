/* deferredLighting_vp.glsl: the light's volume or a full-screen quad;
   only the position. */
attribute vec4 attr_Position;
uniform mat4 u_ModelViewProjectionMatrix;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
}
