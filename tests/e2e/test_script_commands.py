"""The console language driven from scripts and the console: aliases,
conditions, arithmetic, script files with arguments, loops that must end
with a warning, and delayed commands."""
import re
import time
import unittest

from client_harness import Client
from harness import READY, Engine, main

LOOP_WARNING = "insertions in one command execution: command buffer cleared\n"


class ScriptLanguage(unittest.TestCase):
    def test_script_with_alias_conditions_and_arithmetic(self):
        script = ('alias both "echo A; echo B"\n'
                  "both\n"
                  'if 3 >= 2 "/echo if-then" "/echo if-else"\n'
                  'if 1 != 1 "/echo wrong" "/echo if-else"\n'
                  'strcmp red = red "echo same" "echo differ"\n'
                  'strcmp red = Red "echo same" "echo differ"\n'
                  "calc 7 / 2\n"
                  "set part1 abc\nset part2 def\nconcat joined part1 part2\n"
                  "set m 5\nmath m + 2\n"
                  "echo end-of-script\n")
        with Engine(files={"lang.cfg": script}) as e:
            e.wait_for(READY)
            e.command("exec lang", "end-of-script\n")
            out = e.output
            for text in ["A\nB\n", "if-then\n", "if-else\n", "same\n", "differ\n", "7 / 2 = 3.500000\n"]:
                self.assertIn(text, out)
            self.assertNotIn("wrong", out)
            e.command("joined", '"joined" is:"abcdef^7"')
            e.command("m", '"m" is:"7^7"')
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_exec_adds_the_extension_and_sets_the_arguments(self):
        script = "echo args $arg_count$ [$arg_1$] [$arg_2$] [$arg_all$]\n"
        with Engine(files={"withargs.cfg": script}) as e:
            e.wait_for(READY)
            e.command("exec withargs first second", "args 2 [first] [second] [first second]\n")
            e.command("exec nosuchfile", "couldn't exec nosuchfile\n")
            e.command("set arg_1 changed", "arg_1 is read only.\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_endless_scripts_end_with_a_warning(self):
        with Engine(files={"self.cfg": "echo self-pass\nexec self\n"}) as e:
            e.wait_for(READY)
            e.command("exec self", LOOP_WARNING)
            e.command("echo after-self-exec", "after-self-exec\n")
            e.command("alias ping pong; alias pong ping; ping", LOOP_WARNING)
            e.command("echo after-alias-loop", "after-alias-loop\n")
            e.command('set v "vstr v"; vstr v', LOOP_WARNING)
            e.command("echo after-vstr-loop", "after-vstr-loop\n")
            e.command("alias loop loop", "Can't make an alias to itself\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_unalias_by_another_spelling_leaves_nothing_behind(self):
        with Engine() as e:
            e.wait_for(READY)
            e.send("alias Greet echo hi", "alias greet echo hello")
            e.command("Greet", "hello\n")
            e.send("unalias GREET")
            e.command("greet", 'Unknown command "greet"')
            e.command("Greet", 'Unknown command "Greet"')
            e.send("quit")
            self.assertEqual(e.wait(), 0)


class Delays(unittest.TestCase):
    def test_frame_and_millisecond_delays_fire_on_an_engine_with_a_client(self):
        # A client engine: the stub renderer and the test modules of the client's kit.
        with Client() as e:
            e.wait_for(re.escape(READY), start=0)
            start = len(e.output)
            sent = time.time()
            # in one write, so that all four lines are read in the same frame
            e.proc.stdin.write(b'delay 300 "echo msec-fired"\ndelay 3f "echo frames-fired"\n'
                               b'delay later 1f "echo a b"\necho scheduled\n')
            e.proc.stdin.flush()
            e.wait_for(r"^frames-fired$", start=start)
            e.wait_for(r"^a b$", start=start)
            e.wait_for(r"^msec-fired$", start=start)
            self.assertGreaterEqual(time.time() - sent, 0.29)
            out = e.output[start:]
            self.assertLess(out.index("scheduled\n"), out.index("frames-fired\n"))
            self.assertLess(out.index("frames-fired\n"), out.index("msec-fired\n"))
            e.command("delay 0 echo", re.escape("delay: the delay must be a positive integer"))
            e.send('delay gone 200 "echo never"', "undelay gone", 'delay 400 "echo marker"')
            e.wait_for(r"^marker$", start=start)
            self.assertNotIn("never", e.output)
            self.assertEqual(e.quit(), 0)

    def test_a_dedicated_engine_accepts_delays_and_never_runs_them(self):
        with Engine() as e:
            e.wait_for(READY)
            e.send('delay 1 "echo delayed-on-dedicated"', 'delay 1f "echo delayed-on-dedicated"')
            e.command("echo scheduled", "scheduled\n")
            time.sleep(0.3)  # a window on purpose: long past both delays, and many frames
            e.command("echo checked", "checked\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            self.assertNotIn("delayed-on-dedicated", e.output)


if __name__ == "__main__":
    main()
