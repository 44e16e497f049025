/* deformVertexes_vp.glsl: library piece: the material's vertex deforms on
   the GPU (USE_DEFORM_VERTEXES). u_DeformParms holds the number of deforms,
   then seven floats per deform: its kind (DEFORM_WAVE, DEFORM_BULGE or
   DEFORM_MOVE) and six values. Wave: base, amplitude, phase, frequency,
   spread; bulge: width, height, speed; move: x, y, z, base, amplitude,
   frequency. */
#if defined(USE_DEFORM_VERTEXES)
uniform float u_DeformParms[MAX_SHADER_DEFORM_PARMS];
uniform float u_Time;

vec4 DeformPosition(vec4 position, vec3 normal, vec2 st)
{
	int count = int(u_DeformParms[0]);
	for (int d = 0; d < 3; d++)
	{
		if (d >= count)
			break;
		int b = 1 + d * 7;
		int kind = int(u_DeformParms[b]);
		float p1 = u_DeformParms[b + 1];
		float p2 = u_DeformParms[b + 2];
		float p3 = u_DeformParms[b + 3];
		float p4 = u_DeformParms[b + 4];
		float p5 = u_DeformParms[b + 5];
		float p6 = u_DeformParms[b + 6];
		if (kind == DEFORM_WAVE)
		{
			float phase = p3 + (position.x + position.y + position.z) * p5;
			position.xyz += normal * (p1 + p2 * sin(6.2831853 * (phase + u_Time * p4)));
		}
		else if (kind == DEFORM_BULGE)
		{
			position.xyz += normal * (sin(st.x * p1 + u_Time * p3) * p2);
		}
		else if (kind == DEFORM_MOVE)
		{
			position.xyz += vec3(p1, p2, p3) * (p4 + p5 * sin(6.2831853 * u_Time * p6));
		}
	}
	return position;
}
#endif
