/* cameraEffects_vp.glsl: full-screen quad; the grain coordinates through
   u_ColorTextureMatrix, the vignette's from the quad's own coordinates. */
attribute vec4 attr_Position;
attribute vec4 attr_TexCoord0;
uniform mat4 u_ColorTextureMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
varying vec2 var_TexGrain;
varying vec2 var_TexVignette;

void main()
{
	gl_Position = u_ModelViewProjectionMatrix * attr_Position;
	var_TexGrain = (u_ColorTextureMatrix * attr_TexCoord0).st;
	var_TexVignette = attr_TexCoord0.st;
}
