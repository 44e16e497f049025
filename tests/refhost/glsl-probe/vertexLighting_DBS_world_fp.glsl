/* vertexLighting_DBS_world_fp.glsl, probe variant (test pack only): the
   vertex colour (the light of a vertex-lit world surface), alone. */
varying vec4 var_Light;

void main()
{
	gl_FragColor = var_Light;
}
