/* deformVertexes_vp.glsl: library piece: the material's vertex deforms on
   the GPU (USE_DEFORM_VERTEXES), the same moves the processor makes.
   u_DeformParms holds the number of deforms, then each deform packed after
   the one before: its kind, then
     DEFORM_WAVE:  function, base, amplitude, phase, frequency, spread (7 in all)
     DEFORM_BULGE: width, height, speed                                (4 in all)
     DEFORM_MOVE:  function, base, amplitude, phase, frequency, x, y, z (9 in all)
   A wave of frequency 0 has one value for every vertex, as on the
   processor. */
#if defined(USE_DEFORM_VERTEXES)
uniform float u_DeformParms[MAX_SHADER_DEFORM_PARMS];
uniform float u_Time;

// The wave function at x periods: the renderer's function tables.
float DeformWave(float func, float x)
{
	float f = fract(x);
	if (func == GF_SQUARE)
		return f < 0.5 ? 1.0 : -1.0;
	if (func == GF_TRIANGLE)
		return f < 0.25 ? f * 4.0 : (f < 0.75 ? 2.0 - f * 4.0 : f * 4.0 - 4.0);
	if (func == GF_SAWTOOTH)
		return f;
	if (func == GF_INVERSE_SAWTOOTH)
		return 1.0 - f;
	return sin(6.2831853 * x);
}

vec4 DeformPosition(vec4 position, vec3 normal, vec2 st)
{
	int count = int(u_DeformParms[0]);
	int p = 1;
	for (int d = 0; d < 3; d++)
	{
		if (d >= count)
			break;
		int kind = int(u_DeformParms[p]);
		if (kind == DEFORM_WAVE && p + 7 <= MAX_SHADER_DEFORM_PARMS)
		{
			float frequency = u_DeformParms[p + 5];
			float spread = frequency == 0.0 ? 0.0 : (position.x + position.y + position.z) * u_DeformParms[p + 6];
			float x = u_DeformParms[p + 4] + spread + u_Time * frequency;
			position.xyz += normal * (u_DeformParms[p + 2] + u_DeformParms[p + 3] * DeformWave(u_DeformParms[p + 1], x));
			p += 7;
		}
		else if (kind == DEFORM_BULGE && p + 4 <= MAX_SHADER_DEFORM_PARMS)
		{
			position.xyz += normal * (sin(st.x * u_DeformParms[p + 1] + u_Time * u_DeformParms[p + 3]) * u_DeformParms[p + 2]);
			p += 4;
		}
		else if (kind == DEFORM_MOVE && p + 9 <= MAX_SHADER_DEFORM_PARMS)
		{
			float x = u_DeformParms[p + 4] + u_Time * u_DeformParms[p + 5];
			float s = u_DeformParms[p + 2] + u_DeformParms[p + 3] * DeformWave(u_DeformParms[p + 1], x);
			position.xyz += vec3(u_DeformParms[p + 6], u_DeformParms[p + 7], u_DeformParms[p + 8]) * s;
			p += 9;
		}
		else
			break;
	}
	return position;
}
#endif
