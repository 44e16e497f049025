/* debugShadowMap_vp.glsl: a small square on screen; its corners give
   the texture coordinates. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
uniform mat4 u_ModelViewProjectionMatrix;
varying vec2 var_Tex;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
	var_Tex = attr_TexCoord0.st;
}
