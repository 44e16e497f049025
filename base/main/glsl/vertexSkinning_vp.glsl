/* vertexSkinning_vp.glsl: library piece with the bone skinning helpers (minimal; the full piece
   replaces it). */

vec4 VertexSkinning_Position(vec4 position)
{
	return position;
}
