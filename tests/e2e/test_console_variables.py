"""Console variables driven from the console of a dedicated engine: the set
commands, the protections and latches, cvarlist's columns, and the "seta"
lines of autogen.cfg."""
import os
import time
import unittest

from harness import READY, Engine, main


def autogen(e):
    path = os.path.join(e.home, "main", "autogen.cfg")
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def wait_for_autogen(e, text, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in autogen(e):
            return
        time.sleep(0.05)
    raise AssertionError("autogen.cfg never got %r; it holds:\n%s" % (text, autogen(e)))


class SettingFromTheConsole(unittest.TestCase):
    def test_set_toggle_cycle_reset(self):
        with Engine() as e:
            e.wait_for(READY)
            steps = [
                ("set e2e_words two words", "e2e_words", '"e2e_words" is:"two words^7"'),
                ('set e2e_semi "a;b"', "e2e_semi", '"e2e_semi" is:"a;b^7"'),
                ("toggle e2e_t", "e2e_t", '"e2e_t" is:"1^7"'),
                ("toggle e2e_t", "e2e_t", '"e2e_t" is:"0^7"'),
                ("toggle e2e_list red green blue", "e2e_list", '"e2e_list" is:"red^7"'),
                ("toggle e2e_list red green blue", "e2e_list", '"e2e_list" is:"green^7"'),
                ("set e2e_c 3", "e2e_c", '"e2e_c" is:"3^7"'),
                ("cycle e2e_c 0 3", "e2e_c", '"e2e_c" is:"0^7"'),
                ("cycle e2e_c 3 0", "e2e_c", '"e2e_c" is:"3^7"'),
                ("com_maxfps 60", "com_maxfps", '"com_maxfps" is:"60^7" default:"125^7"'),
                ("reset com_maxfps", "com_maxfps", '"com_maxfps" is:"125^7"'),
            ]
            for line, query, expect in steps:
                e.send(line)
                e.command(query, expect)
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_protected_variables_refuse_with_their_texts(self):
        with Engine(args=["+set", "sv_cheats", "0"]) as e:
            e.wait_for(READY)
            e.command("set version 1", "version is read only.\n")
            e.command("sv_cheats 1", "sv_cheats is read only.\n")
            e.command("set fs_basepath /elsewhere", "fs_basepath is write protected.\n")
            e.command("set timescale 2", "timescale is cheat protected.\n")
            e.command("timescale", '"timescale" is:"1^7"')
            e.command("set com_pipefile other", "com_pipefile will be changed upon restarting.\n")
            e.command("com_pipefile", '"com_pipefile" is:"pipe^7" default:"pipe^7"\nlatched: "other"\n')
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            # The latched value is what the next start gets.
            self.assertIn("seta com_pipefile other\n", autogen(e))

    def test_cvarlist_flag_columns(self):
        with Engine() as e:
            e.wait_for(READY)
            e.send("seta e2e_arch 1", "cvarlist")
            e.wait_for(" cvar indexes\n")
            out = e.output
            for line in ['  R     sv_cheats "1"\n',
                         '    A   com_maxfps "125"\n',
                         '   I    fs_homepath "%s"\n' % e.home,
                         '    AL  com_pipefile "pipe"\n',
                         '    A   e2e_arch "1"\n']:
                self.assertIn(line, out)
            self.assertRegex(out, r'\nS R     version "Korvath [^"]*"\n')
            self.assertRegex(out, r"\n\d+ total cvars\n\d+ cvar indexes\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_password_values_are_masked(self):
        with Engine() as e:
            e.wait_for(READY)
            e.send("set sv_privatePassword hunter2")
            e.command("sv_privatePassword", '"sv_privatePassword" is:"********^7"')
            e.send("cvarlist sv_priv")
            e.wait_for(" cvar indexes\n")
            e.send("quit")
            e.wait()
            self.assertIn('sv_privatePassword "********"', e.output)
            self.assertNotIn("hunter2", e.output)


class ConfigurationFile(unittest.TestCase):
    def test_changed_archived_setting_reaches_autogen(self):
        with Engine() as e:
            e.wait_for(READY)
            e.send('seta e2e_saved "with space"', "set e2e_plain 1")
            wait_for_autogen(e, 'seta e2e_saved "with space"\n')
            self.assertNotIn("e2e_plain", autogen(e))
            # A change made in the frame that quits is not lost.
            e.send("seta e2e_last 1", "quit")
            self.assertEqual(e.wait(), 0)
            self.assertIn("seta e2e_last 1\n", autogen(e))

    def test_value_with_a_newline_cannot_add_a_line(self):
        # The backslash joins the two console lines into one value holding a line end.
        with Engine() as e:
            e.wait_for(READY)
            e.send('seta e2e_nl "one\\', 'echo INJECTED"', "quit")
            self.assertEqual(e.wait(), 0)
            text = autogen(e)
            self.assertIn('seta e2e_nl "one echo INJECTED"\n', text)
            self.assertNotIn("\necho", text)
            home = e.home
            # The next start reads the file back: nothing in it runs as a command.
            with Engine(home=home) as again:
                again.wait_for(READY)
                again.command("e2e_nl", '"e2e_nl" is:"one echo INJECTED^7"')
                again.send("quit")
                self.assertEqual(again.wait(), 0)
                self.assertNotIn("\nINJECTED", again.output)


class ConfigurationScripts(unittest.TestCase):
    def test_comments_quotes_and_an_overlong_line(self):
        cfg = ("set com_watchdog 0\n"
               "set c_one 1 // trailing comment\n"
               "/* a block */ set c_two 2\n"
               "set c_three \"x;y\"; echo after-semicolon\n"
               # the tail past 1023 characters would be a command of its own
               "echo " + "x" * 1018 + "echo SMUGGLED\n"
               "echo after-long-line\n")
        with Engine(default_cfg=cfg) as e:
            e.wait_for(READY)
            e.command("c_one", '"c_one" is:"1^7"')
            e.command("c_two", '"c_two" is:"2^7"')
            e.command("c_three", '"c_three" is:"x;y^7"')
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            out = e.output
            self.assertIn("after-semicolon\n", out)
            self.assertIn("WARNING: command line longer than 1023 characters cut\n", out)
            self.assertIn("after-long-line\n", out)
            self.assertNotIn("SMUGGLED", out)

    def test_oversized_script_is_refused_whole(self):
        big = "set big_v 1\n" + ("echo filler line of a big script\n" * 4700)
        self.assertGreater(len(big), 140000)
        with Engine(files={"autoexec.cfg": big}) as e:
            e.wait_for(READY)
            e.command("big_v", "Unknown command \"big_v\"")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            self.assertIn("Cbuf_InsertText overflowed\n", e.output)

    def test_too_many_variables_is_fatal(self):
        cfg = "".join("set v%d 1\n" % i for i in range(2100))
        with Engine(default_cfg=cfg) as e:
            self.assertEqual(e.wait(), 3)
            self.assertIn("MAX_CVARS (2048) hit \u2013 too many cvars!", e.output)


if __name__ == "__main__":
    main()
