/* vertexAnimation_vp.glsl: library piece with the vertex animation helpers (minimal; the full piece
   replaces it). */

vec4 VertexAnimation_Position(vec4 from, vec4 to, float frac)
{
	return mix(from, to, frac);
}
