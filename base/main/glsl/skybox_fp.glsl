/* skybox_fp.glsl: the cube map u_ColorMap along the direction from
   u_ViewOrigin to the fragment. */
uniform samplerCube u_ColorMap;
uniform vec3 u_ViewOrigin;
uniform vec4 u_PortalPlane;
varying vec4 var_Position;

void main()
{
#if defined(USE_PORTAL_CLIPPING)
	if (dot(var_Position.xyz, u_PortalPlane.xyz) - u_PortalPlane.w < 0.0)
		discard;
#endif
	gl_FragColor = textureCube(u_ColorMap, var_Position.xyz - u_ViewOrigin);
}
