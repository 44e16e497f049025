"""The engine starts, obeys quit, and leaves through the right exit status."""
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from harness import ENGINE, READY, Engine, main


class StartupAndExit(unittest.TestCase):
    def test_banner_and_quit(self):
        with Engine() as e:
            e.wait_for("Korvath 0.6.0 i386")
            e.wait_for(READY)
            e.send("echo still here", "quit")
            self.assertEqual(e.wait(), 0)
            self.assertIn("still here", e.output)

    def test_version_request(self):
        for flag in ("--version", "-v"):
            r = subprocess.run([ENGINE, flag], capture_output=True, timeout=20)
            self.assertEqual(r.returncode, 0)
            self.assertRegex(r.stdout.decode(), r"^Korvath 0\.6\.0 client \(\w{3} [ \d]\d \d{4}\)\n$")

    def test_sigterm_exits_1_and_sigint_too(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with Engine() as e:
                e.wait_for(READY)
                # The handlers come after the network and the console: a frame that ran says they are in.
                e.command("echo frames-running", "frames-running")
                e.signal(sig)
                self.assertEqual(e.wait(), 1)

    def test_fault_signal_exits_2(self):
        with Engine(developer=True) as e:
            e.wait_for(READY)
            e.send("crash")
            self.assertEqual(e.wait(), 2)

    def test_fatal_error_exits_3_with_crash_log(self):
        with Engine(developer=True) as e:
            e.wait_for(READY)
            e.send("echo marker-before-error", "error")
            self.assertEqual(e.wait(), 3)
            log = open(os.path.join(e.home, "main", "crashlog.txt")).read()
            self.assertIn("marker-before-error", log)
            # The message closes the console output: it is the last thing the log ring got before the dialog.
            self.assertIn("Testing fatal error\nTesting fatal error\n", log)
            self.assertLess(log.index("marker-before-error"), log.index("Testing fatal error"))

    def test_fatal_error_shows_a_dialog_only_with_a_display(self):
        # Stand-ins for every dialog program: each says that it ran, and returns at once.
        bin_dir = tempfile.mkdtemp(prefix="br-dialogs-")
        try:
            for name in ("zenity", "kdialog", "xmessage"):
                path = os.path.join(bin_dir, name)
                with open(path, "w") as f:
                    f.write("#!/bin/sh\necho \"stand-in %s ran\"\n" % name)
                os.chmod(path, 0o755)
            path = bin_dir + os.pathsep + os.environ.get("PATH", "")
            # (environment, a dialog is shown); the harness leaves DISPLAY out, an empty value counts as none
            cases = [
                ({"PATH": path, "WAYLAND_DISPLAY": ""}, False),
                ({"PATH": path, "DISPLAY": ":99", "WAYLAND_DISPLAY": ""}, True),
                ({"PATH": path, "WAYLAND_DISPLAY": "wayland-9"}, True),
            ]
            for env, shown in cases:
                with self.subTest(env=env), Engine(developer=True, env=env) as e:
                    e.wait_for(READY)
                    e.send("error")
                    self.assertEqual(e.wait(), 3)
                    self.assertEqual("stand-in zenity ran" in e.output, shown, e.output)
                    self.assertNotIn("Can't open display", e.output)
                    with open(os.path.join(e.home, "main", "crashlog.txt")) as f:
                        self.assertIn("Testing fatal error\n", f.read())
        finally:
            shutil.rmtree(bin_dir, ignore_errors=True)

    def test_crash_log_keeps_only_the_newest_console_output(self):
        # 400 lines of 100 characters and their line ends are more than the log ring holds.
        lines = ["line%03d " % i + "x" * 92 for i in range(400)]
        script = "".join("echo %s\n" % l for l in lines) + "error\n"
        with Engine(developer=True, files={"long.cfg": script}) as e:
            e.wait_for(READY)
            e.send("exec long.cfg")
            self.assertEqual(e.wait(), 3)
            with open(os.path.join(e.home, "main", "crashlog.txt"), "rb") as f:
                log = f.read().decode()
        # the newest whole lines that fit the 32767 bytes of the log ring, oldest first
        self.assertLessEqual(len(log), 32767)
        self.assertGreater(len(log), 32767 - 2 * 101)
        self.assertTrue(log.endswith("\n".join(lines[-3:]) + "\nTesting fatal error\nTesting fatal error\n"))
        kept = log.split("\n")[:-3]
        self.assertIn(kept[0], lines, "the first line kept is whole")
        first = lines.index(kept[0])
        self.assertEqual(kept, lines[first:])

    def test_first_start_on_an_empty_home_makes_the_command_pipe(self):
        with Engine() as e:
            e.wait_for(READY)
            e.command("echo started", "started")
            self.assertNotIn("Could not create new com_pipefile", e.output)
            pipe = os.path.join(e.home, "main", "pipe")
            self.assertTrue(stat.S_ISFIFO(os.stat(pipe).st_mode))
            fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
            try:
                os.write(fd, b"echo line from the pipe\n")
            finally:
                os.close(fd)
            e.wait_for("line from the pipe")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_missing_default_cfg_is_fatal(self):
        with Engine(default_cfg=None) as e:
            self.assertEqual(e.wait(), 3)
            self.assertIn("Couldn't load default.cfg", e.output)

    def test_command_line_lines_run_in_first_frame(self):
        with Engine(args=["+echo", "from-command-line"]) as e:
            e.wait_for(READY)
            e.wait_for("from-command-line")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_link_with_separator_is_refused(self):
        # A link from a web page is one argument: a '+' inside it must not start a console line.
        with Engine(args=["krv://host+echo INJECTED+"]) as e:
            e.wait_for(READY)
            e.send("echo done", "quit")
            self.assertEqual(e.wait(), 0)
            self.assertNotIn("\nINJECTED", e.output)
            self.assertIn("ignoring link", e.errors)

    def test_password_masked_in_banner(self):
        with Engine(args=["+set", "net_socksPassword", "hunter2"]) as e:
            e.wait_for(READY)
            e.send("quit")
            e.wait()
            self.assertNotIn("hunter2", e.output)

    def test_watchdog_quits_idle_server(self):
        with Engine(args=["+set", "com_watchdog", "1"]) as e:
            e.wait_for("Idle Server with no map", timeout=20)
            self.assertEqual(e.wait(), 0)


if __name__ == "__main__":
    main()


class StartupOrder(unittest.TestCase):
    def test_command_line_set_wins_over_configuration(self):
        cfg = "set com_watchdog 0\nset sv_hostname from-default\n"
        with Engine(args=["+set", "sv_hostname", "from-command-line"], default_cfg=cfg) as e:
            e.wait_for(READY)
            e.command("sv_hostname", '"sv_hostname" is:"from-command-line')
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_safe_mode_skips_the_user_configuration(self):
        with Engine(args=["+safe"]) as e:
            os.makedirs(os.path.join(e.home, "main"), exist_ok=True)
            e.wait_for(READY)
            e.send("quit")
            e.wait()
            self.assertIn("execing default.cfg", e.output)
            self.assertNotIn("autoexec.cfg", e.output)
            self.assertNotIn("Unknown command \"safe\"", e.output)

    def test_user_configuration_runs_after_defaults(self):
        with Engine(files={"autoexec.cfg": "echo from-autoexec\n"}) as e:
            e.wait_for(READY)
            e.wait_for("from-autoexec")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            out = e.output
            self.assertLess(out.index("execing default.cfg"), out.index("from-autoexec"))
            self.assertLess(out.index("from-autoexec"), out.index(READY))
