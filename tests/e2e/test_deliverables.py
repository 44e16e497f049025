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

    def test_both_are_32_bit_x86(self):
        for name in ("engine", "libzarnGL3i386.so"):
            with open(os.path.join(BUILD_DIR, name), "rb") as f:
                header = f.read(20)
            self.assertEqual(header[:4], b"\x7fELF")
            self.assertEqual(header[4], 1, name)  # 32-bit class
            self.assertEqual(int.from_bytes(header[18:20], "little"), 3, name)  # EM_386


if __name__ == "__main__":
    main()
