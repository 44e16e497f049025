"""File system commands and files written under the home path, driven
through a dedicated engine: writeconfig, dir, fdir, which, path, touchFile,
a command arriving through the pipe, an archived setting that survives a
restart in autogen.cfg, the default profile with its cleaned name, and its
lock file: left by a crashed run, unreadable, or impossible to write."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness

MKPACK = os.path.join(harness.BUILD_DIR, "tools", "mkpack")


class FileSystemCommands(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="br-fscmd-")
        self.base = harness.make_base(os.path.join(self.root, "base"),
                                      files={"scripts/a.txt": "a", "scripts/b.cfg": "b", "maps/m1.bsp": "m"})
        self.home = os.path.join(self.root, "home")
        os.makedirs(os.path.join(self.home, "main"))
        subprocess.run([MKPACK, os.path.join(self.base, "main", "p.pk3"), "maps/m2.bsp=x", "scripts/c.txt=c"],
                       check=True)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def engine(self):
        return harness.Engine(["+set", "fs_libpath", ""], base=self.base, home=self.home, developer=True)

    def test_listing_lookup_and_config_commands(self):
        with self.engine() as e:
            e.wait_for(harness.READY)
            start = len(e.output)
            e.command("dir scripts .txt", "c.txt\n")
            self.assertIn("Directory of scripts .txt\n---------------\n", e.output[start:])
            self.assertIn("a.txt\n", e.output[start:])
            start = len(e.output)
            e.command("fdir *.bsp", "files listed\n")
            self.assertIn("---------------\nmaps/m1.bsp\nmaps/m2.bsp\n2 files listed\n", e.output[start:])
            e.command("fdir", "usage: fdir <filter>\nexample: fdir *br3dm*.bsp\n")
            e.command("dir", "usage: dir <directory> [extension]\n")
            e.command("which /maps/m2.bsp", 'File "maps/m2.bsp" found in "%s/main/p.pk3"\n' % self.base)
            e.command("which scripts/b.cfg", 'File "scripts/b.cfg" found at "%s/main"\n' % self.base)
            e.command("which ../base/main/default.cfg", 'File not found: "../base/main/default.cfg"\n')
            e.command("touchFile", "Usage: touchFile <file>\n")
            e.command("touchFile maps/m2.bsp\necho touched", "touched\n")
            e.command("path", "%s/main/p.pk3 (2 files)\n%s/main\n" % (self.base, self.base))
            e.command("writeconfig saved", "Writing saved.cfg.\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
        with open(os.path.join(self.home, "main", "saved.cfg")) as f:
            self.assertIn("seta ", f.read())

    def test_command_through_the_pipe(self):
        with self.engine() as e:
            e.wait_for(harness.READY)
            pipe = os.path.join(self.home, "main", "pipe")
            fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
            os.write(fd, b"echo from-the-pipe\n")
            os.close(fd)
            e.wait_for("from-the-pipe\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.home, "main", "pipe")))

    def test_archived_setting_survives_a_restart(self):
        with self.engine() as e:
            e.wait_for(harness.READY)
            e.command("seta com_maxfps 77\necho set-done", "set-done\n")
            e.command("echo next-frame", "next-frame\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
        with open(os.path.join(self.home, "main", "autogen.cfg")) as f:
            self.assertIn("seta com_maxfps 77\n", f.read())
        with self.engine() as e:
            e.wait_for(harness.READY)
            e.command("com_maxfps", '"com_maxfps" is:"77^7"')
            e.send("quit")
            e.wait()

    def test_profile_lock_from_a_crashed_run_is_detected(self):
        profiles = os.path.join(self.home, "main", "profiles")
        os.makedirs(os.path.join(profiles, "bob"))
        with open(os.path.join(profiles, "defaultprofile.dat"), "w") as f:
            f.write("bob")
        with open(os.path.join(profiles, "bob", "profile.pid"), "w") as f:
            f.write("1")
        with self.engine() as e:
            e.wait_for("^3WARNING: profile.pid found for profile 'bob' – system settings will revert to defaults\n")
            e.wait_for(harness.READY)
            e.send("quit")
            self.assertEqual(e.wait(), 0)
        # A clean exit removes the lock again.
        self.assertFalse(os.path.exists(os.path.join(profiles, "bob", "profile.pid")))


    def test_default_profile_name_is_cleaned_and_its_configuration_runs(self):
        profiles = os.path.join(self.home, "main", "profiles")
        os.makedirs(os.path.join(profiles, "Bob1"))
        with open(os.path.join(profiles, "defaultprofile.dat"), "w") as f:
            f.write("^1..Bo b(1)")
        with open(os.path.join(profiles, "Bob1", "autoexec.cfg"), "w") as f:
            f.write("echo profile-autoexec crashed=$com_crashed$\n")
        lock = os.path.join(profiles, "Bob1", "profile.pid")
        with self.engine() as e:
            e.wait_for("profile-autoexec crashed=0\n")
            e.wait_for(harness.READY)
            e.command("cl_profile", '"cl_profile" is:"Bob1^7"')
            end = e.command("com_pid", '"com_pid" is:"')
            pid = e.output[end:].split("^7")[0]
            with open(lock) as f:
                self.assertEqual(f.read(), pid)
            e.send("quit")
            self.assertEqual(e.wait(), 0)
        self.assertNotIn("WARNING: profile.pid", e.output)
        self.assertFalse(os.path.exists(lock))

    def test_unreadable_profile_lock_counts_as_a_crashed_run(self):
        # A folder where the lock file should be cannot be read as one.
        profiles = os.path.join(self.home, "main", "profiles")
        os.makedirs(os.path.join(profiles, "bob", "profile.pid", "inner"))
        with open(os.path.join(profiles, "defaultprofile.dat"), "w") as f:
            f.write("bob")
        with open(os.path.join(profiles, "bob", "autoexec.cfg"), "w") as f:
            f.write("echo profile-autoexec crashed=$com_crashed$\n")
        lock = os.path.join(profiles, "bob", "profile.pid")
        with self.engine() as e:
            e.wait_for("^3WARNING: profile.pid found for profile 'bob' \u2013 system settings will revert to defaults\n")
            e.wait_for("profile-autoexec crashed=1\n")
            e.wait_for(harness.READY)
            self.assertTrue(os.path.isfile(lock))
            e.send("quit")
            self.assertEqual(e.wait(), 0)
        self.assertFalse(os.path.exists(lock))


    def test_profile_lock_that_cannot_be_written_is_reported_and_start_up_goes_on(self):
        # A plain file named like the profile's folder: no lock can go below it.
        profiles = os.path.join(self.home, "main", "profiles")
        os.makedirs(profiles)
        with open(os.path.join(profiles, "defaultprofile.dat"), "w") as f:
            f.write("bob")
        with open(os.path.join(profiles, "bob"), "w") as f:
            f.write("not a folder")
        with self.engine() as e:
            e.wait_for("Com_WriteProfile: Can't write profiles/bob/profile.pid.\n")
            e.wait_for("^3WARNING: couldn't write profiles/bob/profile.pid\n")
            e.wait_for(harness.READY)
            e.command("echo still-running", "still-running\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
        with open(os.path.join(profiles, "bob")) as f:
            self.assertEqual(f.read(), "not a folder")


if __name__ == "__main__":
    harness.main()
