"""Errors typed into a dedicated engine, the fast-error rule, the console log
file and the memory report, as an operator sees them."""
import os
import shutil
import tempfile
import time
import unittest

from harness import READY, Engine, main


class ErrorKinds(unittest.TestCase):
    def test_drop_error_ends_only_the_frame(self):
        with Engine(developer=True) as e:
            e.wait_for(READY)
            e.command("error now", "^8Testing drop error\n")
            # The next frames run normally and the error can be raised again later.
            e.command("echo after-the-drop", "after-the-drop")
            time.sleep(0.15)  # errors closer than 100 ms in a row count as a run
            e.command("error again", "^8Testing drop error\n")
            e.command("echo still-running", "still-running")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_fatal_error_exits_3_with_message_and_crash_log(self):
        with Engine(developer=True) as e:
            e.wait_for(READY)
            e.send("echo before-the-fatal-error", "error")
            self.assertEqual(e.wait(), 3)
            self.assertIn("Testing fatal error", e.output)
            with open(os.path.join(e.home, "main", "crashlog.txt")) as f:
                log = f.read()
            self.assertIn("before-the-fatal-error", log)
            self.assertIn("Testing fatal error", log)

    def test_error_command_needs_developer_at_start(self):
        with Engine() as e:
            e.wait_for(READY)
            e.command("error now", 'Unknown command "error"')
            e.send("quit")
            self.assertEqual(e.wait(), 0)


class ErrorRate(unittest.TestCase):
    def test_five_quick_errors_are_fatal(self):
        with Engine(developer=True) as e:
            e.wait_for(READY)
            # One batch of lines: the errors follow each other within milliseconds.
            e.send(*(["error quick"] * 5 + ["echo not-reached"]))
            self.assertEqual(e.wait(), 3)
            self.assertEqual(e.output.count("^8Testing drop error"), 4)
            self.assertNotIn("not-reached", e.output)

    def test_errors_spread_out_are_not(self):
        with Engine(developer=True) as e:
            e.wait_for(READY)
            for _ in range(6):
                e.command("error slow", "^8Testing drop error\n")
                time.sleep(0.15)  # spread out: more than 100 ms apart
            e.command("echo survived", "survived")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_four_quick_errors_right_at_start_are_not_fatal(self):
        # The first error of the run has no predecessor: it must not count as fast,
        # however early the clock is when it comes.
        args = []
        for _ in range(4):
            args += ["+error", "early"]
        with Engine(developer=True, args=args) as e:
            e.wait_for(READY)
            e.command("echo alive", "alive")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            self.assertEqual(e.output.count("^8Testing drop error"), 4)


class ConsoleLog(unittest.TestCase):
    def run_with_log(self, home, mode, marker):
        with Engine(home=home, args=["+set", "logfile", mode]) as e:
            e.wait_for(READY)
            e.command("echo " + marker, marker)
            e.send("quit")
            self.assertEqual(e.wait(), 0)
        with open(os.path.join(home, "main", "dornconsole.log"), encoding="utf-8") as f:
            return f.read()

    def test_modes_create_anew_or_append(self):
        home = tempfile.mkdtemp(prefix="br-e2e-home-")
        self.addCleanup(shutil.rmtree, home, True)
        log = self.run_with_log(home, "1", "run-one")
        self.assertTrue(log.startswith("logfile opened on "), log)
        self.assertIn("run-one\n", log)
        self.assertNotIn("Have SSE", log, "texts from before the setting exists are not logged")

        log = self.run_with_log(home, "3", "run-two")
        self.assertIn("run-one\n", log)
        self.assertIn("run-two\n", log)
        self.assertLess(log.index("run-one"), log.index("run-two"))

        log = self.run_with_log(home, "2", "run-three")
        self.assertTrue(log.startswith("logfile opened on "), log)
        self.assertNotIn("run-one", log)
        self.assertIn("run-three\n", log)

    def test_unbuffered_log_has_lines_before_exit(self):
        with Engine(args=["+set", "logfile", "2"]) as e:
            e.wait_for(READY)
            e.command("echo on-disk-now", "on-disk-now")
            with open(os.path.join(e.home, "main", "dornconsole.log")) as f:
                self.assertIn("on-disk-now\n", f.read())
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_fatal_error_keeps_the_log(self):
        with Engine(developer=True, args=["+set", "logfile", "1"]) as e:
            e.wait_for(READY)
            e.command("echo logged-before-fatal", "logged-before-fatal")
            e.send("error")
            self.assertEqual(e.wait(), 3)
            with open(os.path.join(e.home, "main", "dornconsole.log")) as f:
                self.assertIn("logged-before-fatal\n", f.read())


class MemorySizes(unittest.TestCase):
    def test_sizes_below_the_minimum_and_meminfo(self):
        with Engine(args=["+set", "com_hunkMegs", "2", "+set", "com_zoneMegs", "50"]) as e:
            e.wait_for("Minimum com_hunkMegs for a dedicated server is 4, allocating 4MB.\n")
            e.wait_for(READY)
            start = len(e.output)
            e.send("meminfo")
            e.wait_for("in small Zone memory\n", start=start)
            out = e.output[start:]
            self.assertIn("  4194304 bytes (  4.00 MB) total hunk\n", out)
            self.assertIn("100663296 bytes ( 96.00 MB) total zone\n", out)
            self.assertNotIn("block:", out)
            e.send("meminfo all")
            e.wait_for("block:", start=start + len(out))
            e.send("quit")
            self.assertEqual(e.wait(), 0)


if __name__ == "__main__":
    main()
