/* reliefMapping_fp.glsl: library piece: the parallax offset of the texture
   coordinates, found by a linear then a binary search through the height
   kept in the normal map's alpha (1 = the surface, 0 = the deepest). */
#if defined(USE_PARALLAX_MAPPING)
vec2 RayIntersectDisplaceMap(vec2 st, vec2 dp, sampler2D normalMap)
{
	const int linearSteps = 16;
	const int binarySteps = 6;
	float size = 1.0 / float(linearSteps);
	float depth = 0.0;
	float best = 1.0;
	for (int i = 0; i < linearSteps - 1; i++)
	{
		depth += size;
		float h = 1.0 - texture2D(normalMap, st + dp * depth).a;
		if (best > 0.996 && depth >= h)
			best = depth;
	}
	depth = best - size;
	for (int i = 0; i < binarySteps; i++)
	{
		size *= 0.5;
		float h = 1.0 - texture2D(normalMap, st + dp * depth).a;
		if (depth >= h)
			depth -= size;
		else
			depth += size;
	}
	return dp * depth;
}
#endif
