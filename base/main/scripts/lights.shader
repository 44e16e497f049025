// The renderer's default light materials: each projects its own XY falloff
// image; the Z falloff stage is added by the renderer itself.

lights/defaultPointLight
{
	{
		map lights/defaultpointlight_xy.tga
		colored
	}
}

lights/defaultProjectedLight
{
	{
		map lights/defaultprojectedlight_xy.tga
		colored
	}
}

lights/defaultDynamicLight
{
	{
		map lights/defaultdynamiclight_xy.tga
		colored
	}
}
