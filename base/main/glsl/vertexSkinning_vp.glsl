/* vertexSkinning_vp.glsl: library piece: the position and normal moved by
   up to four weighted bones (USE_VERTEX_SKINNING). */
#if defined(USE_VERTEX_SKINNING)
attribute vec4 attr_BoneIndexes;
attribute vec4 attr_BoneWeights;
uniform mat4 u_BoneMatrix[MAX_GLSL_BONES];

void VertexSkinning_P_N(vec4 inPosition, vec3 inNormal, out vec4 position, out vec3 normal)
{
	position = vec4(0.0);
	normal = vec3(0.0);
	for (int i = 0; i < 4; i++)
	{
		mat4 m = u_BoneMatrix[int(attr_BoneIndexes[i])];
		float w = attr_BoneWeights[i];
		position += (m * inPosition) * w;
		normal += (m * vec4(inNormal, 0.0)).xyz * w;
	}
	position.w = 1.0;
	normal = normalize(normal);
}
#endif
