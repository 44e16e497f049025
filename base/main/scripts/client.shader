// The client's own 2D materials: a plain white one for filled boxes and
// the console background.

white
{
	nopicmip
	{
		map $whiteimage
		blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
		rgbGen vertex
		alphaGen vertex
	}
}

console
{
	nopicmip
	{
		map $whiteimage
		blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
		rgbGen const ( 0.1 0.1 0.15 )
		alphaGen vertex
	}
}
