/* blurX_vp.glsl: full-screen quad into a bloom target; the quad's own
   coordinates span the source whatever the target's size. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
uniform mat4 u_ModelViewProjectionMatrix;
varying vec2 var_TexCoord;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
	var_TexCoord = attr_TexCoord0.st;
}
