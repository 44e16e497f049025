/* fogGlobal_fp.glsl: the global fog over the finished view: the texel's
   world position from the depth (unit 1) through u_UnprojectMatrix
   (window x, y and depth, w 1); its fog coordinate is
   dot(P, u_FogDistanceVector.xyz) + u_FogDistanceVector.w; the fog image
   (unit 0) at (coordinate, 0.5) times u_Color gives colour and density. */
uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform vec3 u_ViewOrigin;
uniform mat4 u_ViewMatrix;
uniform mat4 u_UnprojectMatrix;
uniform vec4 u_Color;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;

void main()
{
	vec2 st = gl_FragCoord.st * r_FBufScale * r_NPOTScale;
	float depth = texture2D(u_DepthMap, st).r;
	vec4 world = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
	vec3 P = world.xyz / world.w;
	float s = dot(P, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	gl_FragColor = texture2D(u_ColorMap, vec2(clamp(s, 0.0, 1.0), 0.5)) * u_Color;
}
