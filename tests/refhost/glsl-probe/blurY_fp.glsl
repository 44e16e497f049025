/* blurY_fp.glsl, probe variant (test pack only): the source texel of unit 0
   with u_DeformMagnitude / 64 added to blue, and no blur, so each pass of
   the ping-pong adds its blur width on top of the one before. */
uniform sampler2D u_ColorMap;
uniform float u_DeformMagnitude;
varying vec2 var_TexCoord;

void main()
{
	gl_FragColor = texture2D(u_ColorMap, var_TexCoord) + vec4(0.0, 0.0, u_DeformMagnitude / 64.0, 0.0);
}
