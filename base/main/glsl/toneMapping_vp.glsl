/* toneMapping_vp.glsl: minimal vertex stage of the toneMapping program: the position
   through the model-view-projection matrix. The full stage replaces it. */

attribute vec4 attr_Position;

uniform mat4 u_ModelViewProjectionMatrix;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
}
