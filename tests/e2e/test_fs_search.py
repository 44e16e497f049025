"""The file system seen from outside: a dedicated engine started on a base
folder with packs and pack folders prints what it added, finds files in the
search order, lists the search path, and stops with the specified fatal error
when default.cfg is missing. Packs come from the project's mkpack tool."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness

MKPACK = os.path.join(harness.BUILD_DIR, "tools", "mkpack")


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def mkpack(path, *entries):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run([MKPACK, path, *entries], check=True)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class FileSystemEndToEnd(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="brfs-e2e.")
        self.base = os.path.join(self.root, "base")
        self.home = os.path.join(self.root, "home")
        os.makedirs(os.path.join(self.home, "main"))
        write(os.path.join(self.base, "main", "default.cfg"), "echo default loaded\n")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_engine(self, lines, *sets):
        """Runs the console lines, then quits; answers (exit status, stdout, stderr)."""
        args = ["+set", "fs_libpath", self.base]
        for name, value in sets:
            args += ["+set", name, value]
        with harness.Engine(args, base=self.base, home=self.home, developer=True) as e:
            e.send(*(lines + ["quit"]))
            status = e.wait(60)
            return Result(status, e.output, e.errors)

    def test_packs_and_pack_folders_are_found_in_search_order(self):
        main = os.path.join(self.base, "main")
        mkpack(os.path.join(main, "a.pk3"), "shared.txt=from a", "only-a.txt=a")
        mkpack(os.path.join(main, "b.pk3"), "shared.txt=from b", "two.txt=b", "maps/x.bsp=map")
        write(os.path.join(main, "z.pk3dir", "two.txt"), "from folder")
        write(os.path.join(main, "q.PK3DIR", "three.txt"), "not a pack folder")
        write(os.path.join(main, "two.txt"), "loose")
        write(os.path.join(main, "junk.pk3"), "not a zip")
        r = self.run_engine(["which shared.txt", "which two.txt", "which MAPS/X.BSP", "which only-a.txt",
                             "which q.PK3DIR/three.txt", "which nothing.txt", "path"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        out = r.stdout
        self.assertIn('FS_AddGameDirectory("%s", "main") found 3 .pk3 and 1 .pk3dir\n' % self.base, out)
        self.assertIn('FS_AddGameDirectory("%s", "main") found 0 .pk3 and 0 .pk3dir\n' % self.home, out)
        self.assertIn("    pk3: %s/a.pk3\n" % main, out)
        self.assertIn(" pk3dir: %s/z.pk3dir\n" % main, out)
        self.assertIn('File "shared.txt" found in "%s/b.pk3"\n' % main, out)
        self.assertIn('File "two.txt" found at "%s/z.pk3dir/."\n' % main, out)
        self.assertIn('File "MAPS/X.BSP" found in "%s/b.pk3"\n' % main, out)
        self.assertIn('File "only-a.txt" found in "%s/a.pk3"\n' % main, out)
        self.assertIn('File "q.PK3DIR/three.txt" found at "%s/main"\n' % self.base, out)
        self.assertIn('File not found: "nothing.txt"\n', out)
        path = out[out.index("Current search path:\n", out.index("File not found: \"nothing.txt\"")):]
        expected = ("Current search path:\n%s/main\n%s/z.pk3dir/.\n%s/b.pk3 (3 files)\n%s/a.pk3 (2 files)\n%s/main\n\n"
                    % (self.home, main, main, main, self.base))
        self.assertTrue(path.startswith(expected), path)
        self.assertIn("default loaded", out)

    def test_mod_folder_in_the_home_path_wins(self):
        write(os.path.join(self.base, "main", "f.txt"), "main")
        write(os.path.join(self.base, "mod", "f.txt"), "base mod")
        write(os.path.join(self.home, "mod", "f.txt"), "home mod")
        r = self.run_engine(["which f.txt"], ("fs_game", "mod"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn('FS_AddGameDirectory("%s", "mod") found 0 .pk3 and 0 .pk3dir\n' % self.home, r.stdout)
        self.assertIn('File "f.txt" found at "%s/mod"\n' % self.home, r.stdout)

    def test_unclean_game_folder_is_refused(self):
        write(os.path.join(self.root, "elsewhere", "f.txt"), "outside")
        r = self.run_engine(["which f.txt"], ("fs_game", "../elsewhere"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn('WARNING: fs_game "../elsewhere" is not a plain folder name; ignored\n', r.stdout)
        self.assertIn('File not found: "f.txt"\n', r.stdout)

    def test_missing_default_cfg_is_fatal(self):
        os.remove(os.path.join(self.base, "main", "default.cfg"))
        r = self.run_engine([])
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        self.assertIn("Couldn't load default.cfg - I am missing essential files – verify your installation?",
                      r.stdout + r.stderr)


if __name__ == "__main__":
    harness.main()
