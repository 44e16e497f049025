"""The renderer library's binding and start-up through the host program,
without a display: interface versions, the settings' range checks, the
wave tables, and a window that cannot be made (SDL's dummy video driver),
which must end in a refused registration instead of a fatal error."""
import re
import unittest

from renderer_harness import SHIPPED_LIB, cleanup, run_host

DUMMY = {"SDL_VIDEODRIVER": "dummy"}

# Every setting the library creates: a line per flag set, its value first, then name=default.
# The library's own 234, then the window's seven.
SETTINGS = """
512 r_noMarksOnTrisurfs=1 r_forceFog=0 r_grellFog=1 r_noFog=0 r_reflectionMapping=0 r_parallelShadowSplitWeight=0.9
    r_lightSpacePerspectiveWarping=1 r_znear=3 r_zfar=0 r_finish=0 r_ambientScale=0.6 r_lightScale=2 r_vboFaces=1
    r_vboCurves=1 r_vboTriangles=1 r_vboShadows=1 r_vboLighting=1 r_dynamicEntityOcclusionCulling=0
    r_dynamicLightOcclusionCulling=0 r_chcMaxPrevInvisNodesBatchSize=50 r_chcMaxVisibleFrames=10
    r_chcVisibilityThreshold=20 r_chcIgnoreLeaves=0 r_hdrMinLuminance=0.18 r_hdrMaxLuminance=3000 r_hdrKey=0.28
    r_hdrContrastThreshold=1.3 r_hdrContrastOffset=3.0 r_hdrToneMappingOperator=1 r_hdrGamma=1.1 r_hdrDebug=0
    r_bloomBlur=5.0 r_bloomPasses=2 r_debugSort=0 r_nocurves=0 r_nobatching=0 r_noLightScissors=0 r_noLightVisCull=0
    r_noInteractionSort=0 r_staticLight=1 r_drawworld=1 r_portalOnly=0 r_flareSize=40 r_flareFade=7 r_showSmp=0
    r_skipBackEnd=0 r_skipLightBuffer=0 r_measureOverdraw=0 r_lodScale=5 r_lodTest=0.5 r_norefresh=0
    r_drawentities=1 r_drawpolies=1 r_ignore=1 r_nocull=0 r_novis=0 r_showcluster=0 r_verbose=0 r_logFile=0
    r_debugSurface=0 r_nobind=0 r_clear=1 r_offsetFactor=-1 r_offsetUnits=-2 r_forceSpecular=0 r_specularScale=1.4
    r_normalScale=1.1 r_parallaxDepthScale=0.03 r_drawBuffer=GL_BACK r_lockpvs=0 r_noportals=0
    r_shadowOffsetFactor=0 r_shadowOffsetUnits=0 r_shadowLodBias=0 r_shadowLodScale=0.8 r_noShadowPyramids=0
    r_cullShadowPyramidFaces=0 r_cullShadowPyramidCurves=1 r_cullShadowPyramidTriangles=1 r_noShadowFrustums=0
    r_noLightFrustums=0 r_showTris=0 r_showSky=0 r_showShadowVolumes=0 r_showShadowLod=0 r_showShadowMaps=0
    r_showSkeleton=0 r_showEntityTransforms=0 r_showLightTransforms=0 r_showLightInteractions=0
    r_showLightScissors=0 r_showLightBatches=0 r_showLightGrid=0 r_showOcclusionQueries=0 r_showBatches=0
    r_showAreaPortals=0 r_showCubeProbes=0 r_showBspNodes=0 r_showDecalProjectors=0 r_showDeferredDiffuse=0
    r_showDeferredNormal=0 r_showDeferredSpecular=0 r_showDeferredPosition=0 r_showDeferredRender=0
    r_showDeferredLight=0
33 r_ext_compressed_textures=0 r_ext_texture_filter_anisotropic=4 r_ext_framebuffer_object=1
    r_extx_framebuffer_mixed_formats=1 r_picmip=0 r_roundImagesDown=1 r_colorbits=0 r_stereo=0 r_stencilbits=8
    r_depthbits=0 r_ext_multisample=0 r_ignorehwgamma=1 r_fullscreen=0 r_customwidth=1600 r_customheight=1024
    r_customaspect=1 r_simpleMipMaps=0 r_subdivisions=4 r_deferredShading=0 r_parallaxMapping=0 r_vertexLighting=0
    r_compressDiffuseMaps=1 r_compressSpecularMaps=1 r_compressNormalMaps=0 r_highQualityNormalMapping=0
    r_forceAmbient=0.125 r_smp=0 r_shadowMapLuminanceAlpha=1 r_vboVertexSkinning=1 r_vboDeformVertexes=0
    r_vboSmoothNormals=1 r_evsmPostProcess=0 r_shadowMapQuality=3 r_shadowMapSizeUltra=1024
    r_shadowMapSizeVeryHigh=512 r_shadowMapSizeHigh=256 r_shadowMapSizeMedium=128 r_shadowMapSizeLow=64
    r_shadowMapSizeSunUltra=1024 r_shadowMapSizeSunVeryHigh=1024 r_shadowMapSizeSunHigh=1024
    r_shadowMapSizeSunMedium=1024 r_shadowMapSizeSunLow=1024 r_fontScale=36
1 r_dynamicLightCastShadows=1 r_recompileShaders=0 r_lodBias=0 r_flares=0 r_ignoreGLErrors=1 r_fastsky=0
    r_inGameVideo=1 r_drawSun=0 r_textureMode=GL_LINEAR_MIPMAP_NEAREST r_swapInterval=0 r_gamma=1.3
    r_facePlaneCull=1 r_railWidth=96 r_railCoreWidth=16 r_railSegmentLength=32 r_vboModels=1
    r_dynamicBspOcclusionCulling=0 r_printShaders=0 r_bloom=0 r_rotoscope=0 r_cameraPostFX=0 r_cameraVignette=1
    r_cameraFilmGrain=1 r_cameraFilmGrainScale=3 r_dynamicLight=1
544 r_ext_occlusion_query=1 r_ext_texture_non_power_of_two=1 r_ext_draw_buffers=1 r_ext_vertex_array_object=1
    r_ext_half_float_pixel=1 r_ext_texture_float=1 r_ext_stencil_wrap=1 r_ext_stencil_two_side=1
    r_ext_separate_stencil=1 r_ext_depth_bounds_test=1 r_ext_packed_depth_stencil=1 r_ext_framebuffer_blit=1
    r_ext_generate_mipmap=1 r_collapseStages=1 r_singleShader=0 r_stitchCurves=1 r_shadowMapLinearFilter=1
    r_vboOptimizeVertices=1 r_hdrLightmap=1 r_hdrLightmapExposure=1.0 r_hdrLightmapGamma=1.7
    r_hdrLightmapCompensate=1.0 r_rimExponent=3
2560 r_heatHazeFix=0 r_debugShadowMaps=0 r_lightBleedReduction=0 r_overDarkeningFactor=30.0
    r_shadowMapDepthScale=1.41 r_parallelShadowSplits=2 r_specularExponent=16 r_specularExponent2=3
    r_wrapAroundLighting=0.7 r_halfLambertLighting=1 r_showLightMaps=0 r_showDeluxeMaps=0
    r_showParallelShadowSplits=0
32 r_glMajorVersion= r_glMinorVersion= r_glCoreProfile= r_glDebugProfile= r_colorMipLevels=0 r_displayRefresh=0
    r_overBrightBits=1 r_mapOverBrightBits=2 r_intensity=1
2049 r_precomputedLighting=1 r_hdrRendering=0 r_normalMapping=1 r_rimLighting=0 cg_shadows=1 r_softShadows=0
    r_shadowBlur=2
0 r_uifullscreen=0 cg_skybox=1 r_speeds=0 r_maxpolys=10000 r_maxpolyverts=100000
256 r_showImages=0 r_debuglight=0
2081 r_mode=6
64 r_sdlDriver= r_availableModes=
1 r_allowResize=0 r_centerWindow=0 r_minimize=0
32 r_glForceDriver= r_glForceHardware=
"""


def settings():
    """(name, default, flags) of every line of SETTINGS."""
    out, flags = [], None
    for word in SETTINGS.split():
        if "=" in word:
            name, value = word.split("=", 1)
            out.append((name, value, flags))
        else:
            flags = int(word)
    return out


class Binding(unittest.TestCase):
    def test_only_version_10_binds(self):
        run = run_host(["api 9", "api 11", "api 10"], lib=SHIPPED_LIB)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out)
        for v in (9, 11):
            out = run.step_output("api %d" % v)
            # the refusal prints through the engine's table, so the table was taken first
            self.assertIn("GetRefAPI()\n", out)
            self.assertIn("Mismatched REF_API_VERSION: expected 10, got %d\n" % v, out)
            self.assertIn("api %d: none" % v, out)
        self.assertIn("api 10: table, 66 of 66 slots set", run.step_output("api 10"))

    def test_nothing_starts_before_registration(self):
        run = run_host(["api 10", "begin", "pic 0 0 10 10", "end", "commands screenshot", "shutdown 1",
                        "leakcheck"], env=DUMMY)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out)
        self.assertIn("command screenshot absent", run.out)
        self.assertNotIn("SDL_Init", run.out)
        self.assertIn("leakcheck zone=0 temp=0", run.out)


class WindowFailure(unittest.TestCase):
    """SDL's dummy driver has no OpenGL: every attempt fails."""

    @classmethod
    def setUpClass(cls):
        cls.res = run_host(["api 10", "register", "counts", "commands screenshot", "tables", "shutdown 1",
                            "leakcheck"], env=DUMMY)
        cleanup(cls.res)

    def test_registration_is_refused_not_fatal(self):
        self.assertEqual(self.res.status, 0, self.res.out)
        self.assertNotIn("FATAL", self.res.out)
        self.assertIn("registration: refused, outputs untouched", self.res.out)

    def test_attempts_retry_and_mode_3_fallback(self):
        out = self.res.step_output("register")
        # three rounds (first try, after the safe init, mode 3) of 16 attempts each
        self.assertEqual(out.count("SDL_SetVideoMode failed: "), 48, out)
        self.assertEqual(out.count("Couldn't get a visual\n"), 3)
        self.assertIn("...WARNING: could not set the given mode (6)\n", out)
        self.assertIn("...WARNING: could not set the given mode (3)\n", out)
        self.assertIn("Setting r_mode 6 failed, falling back on r_mode 3\n", out)
        self.assertLess(out.index("Setting r_mode 6 failed"), out.rindex("...setting mode 3: 640 480"))
        self.assertIn("SDL using driver \"dummy\"", out)
        self.assertNotIn("GLW_StartOpenGL", out)
        self.assertIn("counts safeinit=1 ininit=0", self.res.out)

    def test_a_refused_start_leaves_no_command_behind(self):
        # the engine may unload the library now: nothing may point into it
        self.assertIn("command screenshot absent", self.res.out)

    def test_wave_tables(self):
        m = re.search(r"tables sin\[0\]=(\S+) sin\[1023\]=(\S+) square\[511\]=(\S+) square\[512\]=(\S+) "
                      r"triangle\[255\]=(\S+) triangle\[256\]=(\S+) triangle\[768\]=(\S+) sawtooth\[1023\]=(\S+) "
                      r"inverse\[0\]=(\S+)", self.res.out)
        self.assertTrue(m, self.res.out)
        v = [float(x) for x in m.groups()]
        self.assertEqual(v[0], 0.0)
        self.assertLess(abs(v[1]), 1e-5)
        self.assertEqual((v[2], v[3]), (1.0, -1.0))
        self.assertAlmostEqual(v[4], 255 / 256, places=7)
        self.assertEqual((v[5], v[6]), (1.0, -1.0))
        self.assertAlmostEqual(v[7], 1023 / 1024, places=7)
        self.assertEqual(v[8], 1.0)

    def test_full_shutdown_frees_every_zone_block(self):
        self.assertIn("leakcheck zone=0 temp=0", self.res.out)


class SettingRanges(unittest.TestCase):
    """Range checks at registration, each a (settings, variable, expected text, warnings) case."""

    CASES = [
        (["set r_maxpolys 100"], "r_maxpolys", "600.000000",
         ["WARNING: cvar 'r_maxpolys' out of range (100.000000 < 600.000000)"]),
        # the integer reading of "1e3" is 1: it becomes "1", then the minimum
        (["set r_maxpolys 1e3"], "r_maxpolys", "600.000000",
         ["WARNING: cvar 'r_maxpolys' must be integral (1000.000000)",
          "WARNING: cvar 'r_maxpolys' out of range (1.000000 < 600.000000)"]),
        (["set r_maxpolyverts 999999"], "r_maxpolyverts", "200000.000000",
         ["WARNING: cvar 'r_maxpolyverts' out of range (999999.000000 > 200000.000000)"]),
        # a fraction keeps its text: truncated, it agrees with the integer reading
        (["set r_picmip 2.5"], "r_picmip", "2.5", []),
        (["set r_picmip 7"], "r_picmip", "3.000000", ["WARNING: cvar 'r_picmip' out of range (7.000000 > 3.000000)"]),
        (["set r_deferredShading 1", "set r_hdrRendering 1"], "r_hdrRendering", "0.000000",
         ["WARNING: cvar 'r_hdrRendering' out of range (1.000000 > 0.000000)"]),
        (["set r_shadowMapSizeSunLow 100"], "r_shadowMapSizeSunLow", "512.000000",
         ["WARNING: cvar 'r_shadowMapSizeSunLow' out of range (100.000000 < 512.000000)"]),
        (["set r_shadowMapSizeLow 100"], "r_shadowMapSizeLow", "100", []),
    ]

    def test_range_cases(self):
        for sets, name, text, warnings in self.CASES:
            with self.subTest(sets=sets):
                run = run_host(sets + ["api 10", "register", "print " + name], env=DUMMY)
                cleanup(run)
                self.assertIn('cvar %s = "%s"' % (name, text), run.out)
                for w in warnings:
                    self.assertIn(w + "\n", run.out)
                if not warnings:
                    self.assertNotIn("WARNING: cvar '%s'" % name, run.out)

    def test_every_variable_is_created_with_its_default_and_flags(self):
        # the window names its video driver in r_sdlDriver
        want = dict((name, (value, flags)) for name, value, flags in settings())
        want["r_sdlDriver"] = ("dummy", want["r_sdlDriver"][1])
        self.assertEqual(len(want), 234 + 7)
        run = run_host(["api 10", "register"] + ["print " + name for name in want], env=DUMMY)
        cleanup(run)
        found = dict((m.group(1), (m.group(2), int(m.group(3))))
                     for m in re.finditer(r'^cvar (\S+) = "([^"]*)" flags (\d+)$', run.out, re.M))
        # the mode list comes with a window, and the dummy driver makes none
        unknown = re.findall(r"^cvar (\S+) unknown$", run.out, re.M)
        self.assertEqual(unknown, ["r_availableModes"])
        wrong = dict((name, (found.get(name), w)) for name, w in want.items()
                     if found.get(name) != w and name not in unknown)
        self.assertEqual(wrong, {}, "name: (found, expected)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
