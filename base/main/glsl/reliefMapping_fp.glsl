/* reliefMapping_fp.glsl: library piece with the relief mapping helpers (minimal; the full piece
   replaces it). */

float ReliefMapping_Depth(vec2 st)
{
	return 0.0;
}
