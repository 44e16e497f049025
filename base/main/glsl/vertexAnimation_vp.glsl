/* vertexAnimation_vp.glsl: library piece: the position and normal blended
   between two key frames by u_VertexInterpolation (USE_VERTEX_ANIMATION). */
#if defined(USE_VERTEX_ANIMATION)
attribute vec4 attr_Position2;
attribute vec3 attr_Normal2;
uniform float u_VertexInterpolation;

void VertexAnimation_P_N(vec4 fromPosition, vec3 fromNormal, out vec4 position, out vec3 normal)
{
	position = vec4(mix(fromPosition.xyz, attr_Position2.xyz, u_VertexInterpolation), 1.0);
	normal = normalize(mix(fromNormal, attr_Normal2, u_VertexInterpolation));
}
#endif
