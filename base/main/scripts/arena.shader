// The shipped map's materials: lightmapped walls and floor with flat
// normal maps, a curved trim, a crate top in fog, the fog volume and the
// sky box (env/arena_px .. _nz).

textures/arena/wall
{
	diffuseMap textures/arena/wall.tga
	normalMap textures/arena/wall_n.tga
}

textures/arena/floor
{
	diffuseMap textures/arena/floor.tga
	normalMap textures/arena/floor_n.tga
}

textures/arena/trim
{
	cull none
	diffuseMap textures/arena/trim.tga
	normalMap textures/arena/trim_n.tga
}

textures/arena/crate
{
	diffuseMap textures/arena/crate.tga
	normalMap textures/arena/crate_n.tga
}

textures/arena/fog
{
	surfaceparm fog
	surfaceparm nolightmap
	fogParms ( 0.35 0.4 0.45 ) 384
}

textures/arena/sky
{
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	skyParms env/arena 512 -
}
