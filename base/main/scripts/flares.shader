// The flare and sun materials the renderer asks for at every start: a soft
// glow added over the view, its vertex colour carrying the flare's fade,
// and the sun's disc (gfx/misc/, made by mkimage startup). This renderer
// draws neither yet.

flareShader
{
	nopicmip
	{
		map gfx/misc/flare.tga
		blendfunc add
		rgbGen vertex
	}
}

sun
{
	nopicmip
	{
		map gfx/misc/sun.tga
		blendfunc add
	}
}
