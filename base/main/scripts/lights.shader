// The renderer's default light materials: each projects its own XY falloff
// image; the Z falloff stage is added by the renderer itself. The falloff
// images clamp to zero: beyond a light's volume its surfaces get nothing,
// where a repeating image would copy the spot one diameter to either side.

lights/defaultPointLight
{
	{
		map lights/defaultpointlight_xy.tga
		colored
		zeroClamp
	}
}

lights/defaultProjectedLight
{
	{
		map lights/defaultprojectedlight_xy.tga
		colored
		zeroClamp
	}
}

lights/defaultDynamicLight
{
	{
		map lights/defaultdynamiclight_xy.tga
		colored
		zeroClamp
	}
}
