/* deformVertexes_vp.glsl: library piece with the GPU vertex deform helpers (minimal; the full piece
   replaces it). */

vec4 DeformVertexes_Position(vec4 position)
{
	return position;
}
