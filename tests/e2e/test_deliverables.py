"""The two deliverables have the shape the engine relies on."""
import os
import subprocess
import unittest

from harness import BUILD_DIR, main


class Deliverables(unittest.TestCase):
    def test_renderer_exports_only_its_entry_point(self):
        lib = os.path.join(BUILD_DIR, "libzarnGL3i386.so")
        out = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True, check=True).stdout
        functions = [l.split()[-1] for l in out.splitlines() if l.split()[1:2] in (["T"], ["W"], ["i"])]
        self.assertEqual(functions, ["GetRefAPI"])

    def test_renderer_calls_gl_only_through_its_table(self):
        # any libGL or GLEW entry point named outside the table's own file
        # would bypass the recording GL of the unit tests
        src = os.path.join(os.environ["BR_SOURCE_DIR"], "src", "engine")
        objdir = os.path.join(BUILD_DIR, "CMakeFiles", "zarnGL3i386.dir", "src", "engine")
        sources = [("rendererGL", f) for f in os.listdir(os.path.join(src, "rendererGL")) if f.endswith(".cpp")]
        sources.append(("sys", "sdl_glimp.cpp"))
        allowed = {"glConfig", "glConfig2", "glState"}
        offenders = []
        for folder, name in sources:
            if name == "tr_gl.cpp":
                continue
            obj = os.path.join(objdir, folder, name + ".o")
            out = subprocess.run(["nm", "-u", obj], capture_output=True, text=True, check=True).stdout
            for line in out.split():
                if line in allowed or line.startswith("glX") or line.startswith("glew"):
                    continue
                if line.startswith("gl") and line[2:3].isupper() or line.startswith("__glew"):
                    offenders.append(name + ": " + line)
        self.assertEqual(offenders, [])

    def test_both_are_32_bit_x86(self):
        for name in ("engine", "libzarnGL3i386.so"):
            with open(os.path.join(BUILD_DIR, name), "rb") as f:
                header = f.read(20)
            self.assertEqual(header[:4], b"\x7fELF")
            self.assertEqual(header[4], 1, name)  # 32-bit class
            self.assertEqual(int.from_bytes(header[18:20], "little"), 3, name)  # EM_386


if __name__ == "__main__":
    main()
