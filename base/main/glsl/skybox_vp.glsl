/* skybox_vp.glsl: the sky box or a skybox-map stage: the world position,
   whose direction from the view origin looks up the cube map. */
attribute vec4 attr_Position;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
varying vec4 var_Position;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
	var_Position = u_ModelMatrix * attr_Position;
}
