/* deferredLighting_fp.glsl, probe variant (test pack only): each light
   adds the G-buffer's diffuse texel at the fragment (unit 0) times
   u_LightColor, opaque, without normals, attenuation or shadows; so a
   pixel read shows which lights reached a texel and with what colour.
   USE_FRUSTUM_CLIPPING still drops texels outside the six planes of
   u_LightFrustum, the position taken from the depth on unit 3 as the
   shipped text does. */
uniform sampler2D u_DiffuseMap;
uniform sampler2D u_DepthMap;
uniform vec3 u_LightColor;
uniform vec4 u_LightFrustum[6];
uniform mat4 u_UnprojectMatrix;

void main()
{
	vec2 st = gl_FragCoord.st * r_FBufScale * r_NPOTScale;
#if defined(USE_FRUSTUM_CLIPPING)
	float depth = texture2D(u_DepthMap, st).r;
	vec4 world = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
	vec3 P = world.xyz / world.w;
	for (int i = 0; i < 6; i++)
		if (dot(P, u_LightFrustum[i].xyz) - u_LightFrustum[i].w < 0.0)
			discard;
#endif
	gl_FragColor = vec4(texture2D(u_DiffuseMap, st).rgb * u_LightColor, 1.0);
}
