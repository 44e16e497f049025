/* toneMapping_vp.glsl: full-screen quad; the quad's own coordinates for
   the bright pass, which fills a target smaller than the window. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
uniform mat4 u_ModelViewProjectionMatrix;
varying vec2 var_TexCoord;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
	var_TexCoord = attr_TexCoord0.st;
}
