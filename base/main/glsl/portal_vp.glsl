/* portal_vp.glsl: a portal surface: the position and its eye-space
   distance (through u_ModelViewMatrix). */
attribute vec4 attr_Position;
uniform mat4 u_ModelViewMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
varying vec3 var_EyePosition;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
	var_EyePosition = (u_ModelViewMatrix * attr_Position).xyz;
}
