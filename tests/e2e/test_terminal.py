"""The terminal consoles as a person at a terminal uses them.

Each session runs the engine inside tmux on a server socket of its own,
types with send-keys and reads the screen with capture-pane. Waits are
generous and always poll for what the screen should show, so the tests hold
under a loaded machine. Where it matters how keys are split into reads, the
engine runs on a pseudo-terminal of the test's own, which writes exactly the
bytes it is given in one write, and what ran is read from the console log.
Piped input (no terminal) is checked through the ordinary harness.
"""
import fcntl
import os
import pty
import re
import shlex
import shutil
import subprocess
import struct
import tempfile
import termios
import threading
import time
import unittest

from harness import ENGINE, READY, Engine, make_base

WAIT = 60  # seconds for anything the screen should come to show
CLOCK = re.compile(r"\[\d\d[: ]\d\d\]")


class Tmux:
    """One tmux server (own socket) running the engine in one window of a given
    size, directly or from an interactive shell (for job control)."""

    count = 0

    def __init__(self, nocurses, shell=False, width=100, height=30, files=None, term="screen"):
        Tmux.count += 1
        self.socket = "br-e2e-%d-%d" % (os.getpid(), Tmux.count)
        self.tmp = tempfile.mkdtemp(prefix="br-tmux-")
        self.base = make_base(os.path.join(self.tmp, "base"), files=files)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        argv = [ENGINE, "+set", "dedicated", "1", "+set", "fs_basepath", self.base,
                "+set", "fs_homepath", self.home] + (["+nocurses"] if nocurses else [])
        command = " ".join(shlex.quote(a) for a in argv)
        # A network of its own: beside other engines on this machine the socket set-up would print a
        # screenful of taken ports and push the start-up lines the tests look for off the screen.
        env = "unshare -n env -u DISPLAY HOME=%s LC_ALL=C.UTF-8 TERM=%s" % (shlex.quote(self.home), term)
        if shell:
            inner = env + " bash --norc --noprofile -i"
        else:
            inner = env + " " + command + "; echo ENGINE-EXITED $?; sleep 600"
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height), inner)
        self._tmux("set-option", "-g", "status", "off")
        if shell:
            self.wait_for(lambda s: s.rstrip().endswith(("$", "#")), "a shell prompt")
            self.literal(command)
            self.type("Enter")

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode("utf-8", "replace")

    def type(self, *keys):
        self._tmux("send-keys", "-t", "0", *keys)

    def literal(self, text):
        self._tmux("send-keys", "-t", "0", "-l", text)

    def screen(self):
        return self._tmux("capture-pane", "-p", "-t", "0")

    def lines(self):
        return [l.rstrip() for l in self.screen().split("\n")]

    def resize(self, width, height):
        self._tmux("resize-window", "-t", "0", "-x", str(width), "-y", str(height))

    def wait_for(self, check, what, timeout=WAIT):
        deadline = time.time() + timeout
        while True:
            s = self.screen()
            if (check(s) if callable(check) else check in s):
                return s
            if time.time() > deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, s))
            time.sleep(0.1)

    def engine_pid(self):
        """The engine's process: the child of the pane's shell."""
        pane = self._tmux("display-message", "-p", "-t", "0", "#{pane_pid}").strip()
        with open("/proc/%s/task/%s/children" % (pane, pane)) as f:
            return int(f.read().split()[0])

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def start(nocurses, shell=False, width=100, height=30, files=None, term="screen"):
    return Tmux(nocurses, shell, width, height, files, term)


def prompt_line(t):
    """The plain console's current input line: the last line that starts with the prompt."""
    lines = [l for l in t.lines() if l.startswith("]")]
    return lines[-1] if lines else None


class PlainConsole(unittest.TestCase):
    def test_tab_completion_and_the_prompt_after_output(self):
        with start(nocurses=True) as t:
            t.wait_for(READY, "start-up")
            t.wait_for(lambda s: prompt_line(t) == "]", "the prompt")
            t.literal("ech")
            t.type("Tab")
            t.wait_for(lambda s: prompt_line(t) == "]\\echo", "the completed command")
            t.literal("tab-completed")
            t.type("Enter")
            t.wait_for(lambda s: "\ntab-completed\n]" in s, "the echo and a new prompt")
            # Several matches are listed, and the prompt comes back under them with the line.
            t.literal("com_ansi")
            t.type("Tab")
            t.wait_for(lambda s: prompt_line(t) == "]\\com_ansiColor", "the only match")
            for _ in range(len("\\com_ansiColor ")):
                t.type("BSpace")
            t.wait_for(lambda s: prompt_line(t) == "]", "the erased line")
            t.literal("com_")
            t.type("Tab")
            # judged on one capture of the screen: the listing may still be
            # arriving while another capture already shows the prompt
            def last_line(s):
                lines = [l for l in s.split("\n") if l.strip()]
                return lines[-1] if lines else None
            s = t.wait_for(lambda s: "com_ansiColor = \"0\"" in s and last_line(s) == "]\\com_",
                           "the listing and the redrawn prompt")
            lines = [l for l in s.split("\n") if l.strip()]
            self.assertEqual(lines[-1], "]\\com_")
            self.assertIn(" com_ansiColor = \"0\"", lines)
            self.assertIn("]^7\\com_", lines)

    def test_arrow_keys_walk_the_history_which_is_saved(self):
        with start(nocurses=True) as t:
            t.wait_for(READY, "start-up")
            for word in ("first-entry", "second-entry"):
                t.literal("echo " + word)
                t.type("Enter")
                t.wait_for(lambda s: "\n%s\n]" % word in s, word)
            steps = [("Up", "]\\echo second-entry"), ("Up", "]\\echo first-entry"),
                     ("Up", "]\\echo first-entry"), ("Down", "]\\echo second-entry"), ("Down", "]")]
            for key, shown in steps:
                t.type(key)
                t.wait_for(lambda s: prompt_line(t) == shown, "%s showing %r" % (key, shown))
            with open(os.path.join(t.home, "conhistory")) as f:
                self.assertEqual(f.read(), "\\echo first-entry\n\\echo second-entry\n")
            t.literal("quit")
            t.type("Enter")
            t.wait_for("ENGINE-EXITED 0", "a clean exit")

    def test_line_limit_and_a_leading_slash(self):
        with start(nocurses=True) as t:
            t.wait_for(READY, "start-up")
            t.literal("/echo " + "k" * 260)  # the line stops at 255 characters
            t.type("Enter")
            t.wait_for(lambda s: "k" * 40 in s and prompt_line(t) == "]", "the long echo")
            t.literal("/echo slash-led")
            t.type("Enter")
            t.wait_for("\nslash-led\n]", "the slash-led echo")
            with open(os.path.join(t.home, "conhistory")) as f:
                self.assertEqual(f.read(), "\\echo " + "k" * 249 + "\n\\echo slash-led\n")

    def test_stop_and_continue_keep_the_console_working(self):
        with start(nocurses=True, shell=True) as t:
            t.wait_for(READY, "start-up")
            t.type("C-z")
            t.wait_for("Stopped", "the stop")
            t.literal("fg")
            t.type("Enter")
            # back in the foreground, the engine puts its terminal mode back and draws its prompt
            # under the job's command line: keys typed before that would meet the shell's mode
            t.wait_for(lambda s: after_fg(s)[-1:] == ["]"], "the prompt after fg")
            t.literal("echo after-fg")
            t.type("Enter")
            t.wait_for(lambda s: "\nafter-fg\n" in s, "input after fg")
            t.literal("quit")
            t.type("Enter")
            # Raw mode is undone: the shell echoes what is typed again.
            t.wait_for(lambda s: s.rstrip().endswith(("$", "#")), "the shell back")
            t.literal("echo status=$?")
            t.type("Enter")
            t.wait_for("status=0", "the exit status")


def after_fg(s):
    """The non-empty screen lines after the shell's "fg" line."""
    m = re.search(r"(?s)[#$] fg\n(.*)$", s)
    return [l.rstrip() for l in m.group(1).split("\n") if l.strip()] if m else []


def clock_at(s, row):
    """The curses console's clock on a row of the screen, or None."""
    lines = s.split("\n")
    m = CLOCK.search(lines[row]) if len(lines) > row else None
    return m.group(0) if m else None


def frame_ok(s, width):
    lines = s.split("\n")
    return (len(lines) > 2 and "Korvath Console" in lines[0] and lines[1].startswith("\u250c")
            and len(lines[1].rstrip()) == width)


class CursesConsole(unittest.TestCase):
    def test_pane_input_line_clock_and_tab_completion(self):
        with start(nocurses=False) as t:
            s = t.wait_for(lambda s: frame_ok(s, 100) and CLOCK.search(s), "the curses frame")
            self.assertIn("---[ Korvath Console ]---", s.split("\n")[0])
            self.assertRegex(s.split("\n")[29], r"^\[\d\d[: ]\d\d\] ->")
            # Standard error is pointed at /dev/null, not closed: descriptor 2 stays taken.
            self.assertEqual(os.readlink("/proc/%d/fd/2" % t.engine_pid()), "/dev/null")
            t.literal("ech")
            t.type("Tab")
            t.wait_for(lambda s: "-> \\echo" in t.lines()[29], "the completed command")
            t.literal("curses-hello")
            t.type("Enter")
            s = t.wait_for(lambda s: "\u2502curses-hello" in s, "the echo in the pane")
            self.assertIn("\u2502-> echo curses-hello", s)
            self.assertRegex(t.lines()[29], r"^\[\d\d[: ]\d\d\] ->$")
            # History and UTF-8 input on the input line.
            t.type("Up")
            t.wait_for(lambda s: t.lines()[29].endswith("-> \\echo curses-hello"), "the history")
            t.type("C-u")
            t.literal("echo \u00e9t\u00e9")
            t.type("BSpace")
            t.literal("\u20ac")
            t.wait_for(lambda s: t.lines()[29].endswith("-> echo \u00e9t\u20ac"), "the edited UTF-8 line")
            t.type("Enter")
            t.wait_for(lambda s: "\u2502\u00e9t\u20ac " in s, "the UTF-8 echo")
            t.literal("quit")
            t.type("Enter")
            t.wait_for("ENGINE-EXITED 0", "a clean exit")

    def test_resize_redraws_and_a_tiny_terminal_is_left_alone(self):
        with start(nocurses=False) as t:
            t.wait_for(lambda s: frame_ok(s, 100), "the curses frame")
            t.literal("echo kept-over-resize")
            t.type("Enter")
            t.wait_for("\u2502kept-over-resize", "the echo")
            t.resize(70, 20)
            s = t.wait_for(lambda s: frame_ok(s, 70) and CLOCK.search(s.split("\n")[19] if len(s.split("\n")) > 19 else ""),
                           "the frame at 70x20")
            self.assertIn("\u2502kept-over-resize", s)
            t.resize(11, 20)
            # Left alone at 11x20, the console still ticks its clock (its colon blinks every
            # second) after it has taken the new size: two ticks seen after the resize, and the
            # engine has been through its input with the terminal that small.
            for _ in range(2):
                shown = clock_at(t.screen(), 19)
                t.wait_for(lambda s: clock_at(s, 19) not in (None, shown), "a tick of the clock at 11x20")
            t.resize(90, 24)
            s = t.wait_for(lambda s: frame_ok(s, 90), "the frame at 90x24")
            self.assertIn("\u2502kept-over-resize", s)
            t.literal("echo still-alive")
            t.type("Enter")
            t.wait_for("\u2502still-alive", "input after the resizes")

    def test_a_terminal_curses_cannot_drive_gives_the_plain_console(self):
        with start(nocurses=False, term="no-such-terminal") as t:
            t.wait_for("Couldn't initialize curses, falling back to tty", "the fallback message")
            t.wait_for(READY, "start-up")
            t.literal("echo plain-after-all")
            t.type("Enter")
            t.wait_for("\nplain-after-all\n]", "the plain console at work")

    def test_a_pane_scrolled_up_stays_put_until_scrolled_back(self):
        script = "".join("echo row-%02d\n" % i for i in range(60))
        with start(nocurses=False, files={"rows.cfg": script}) as t:
            t.wait_for(lambda s: frame_ok(s, 100), "the curses frame")
            t.literal("exec rows.cfg")
            t.type("Enter")
            t.wait_for(lambda s: "\u2502row-59" in t.lines()[27], "the last row at the bottom of the pane")
            t.type("PPage")
            t.wait_for(lambda s: "\u2502row-54" in t.lines()[27], "the pane five lines up")
            t.literal("echo fresh-line")
            t.wait_for(lambda s: t.lines()[29].endswith("-> echo fresh-line"), "the typed line")
            t.type("Enter")
            # the input line emptied: the line was taken and run, its echo printed to the log
            t.wait_for(lambda s: re.search(r"^\[\d\d[: ]\d\d\] ->$", t.lines()[29]), "the line taken")
            # a window on purpose: the view must not move to the new line
            time.sleep(0.5)
            s = t.wait_for(lambda s: "\u2502row-54" in t.lines()[27], "the view unmoved")
            self.assertNotIn("fresh-line", s)
            # Five lines down is the old end; the two new lines need a second step.
            t.type("NPage")
            t.wait_for(lambda s: "\u2502row-59" in t.lines()[27], "the old end")
            t.type("NPage")
            t.wait_for(lambda s: "\u2502fresh-line" in t.lines()[27], "the end of the log again")
            t.literal("echo follows")
            t.type("Enter")
            t.wait_for(lambda s: "\u2502follows" in t.lines()[27], "new text followed")

    def test_stop_and_continue_redraw_the_screen(self):
        with start(nocurses=False, shell=True, width=90, height=25) as t:
            t.wait_for(lambda s: frame_ok(s, 90), "the curses frame")
            t.literal("echo before-stop")
            t.type("Enter")
            t.wait_for("\u2502before-stop", "the echo")
            t.type("C-z")
            t.wait_for("Stopped", "the stop")
            t.literal("fg")
            t.type("Enter")
            s = t.wait_for(lambda s: frame_ok(s, 90) and "\u2502before-stop" in s and "Stopped" not in s,
                           "the redrawn console")
            t.literal("echo after-fg")
            t.type("Enter")
            s = t.wait_for("\u2502after-fg", "input after fg")
            self.assertTrue(frame_ok(s, 90), s)
            self.assertNotIn("echo after-fg\n", s.split("\u2502")[-1])  # the terminal did not echo it itself
            t.literal("quit")
            t.type("Enter")
            t.wait_for(lambda s: s.rstrip().endswith(("$", "#")), "the shell back")


class Pty:
    """The engine on a pseudo-terminal of 100 x 30 whose master end the test
    writes: one send() is one write(), so a test decides which keys arrive in
    one read. The screen's bytes are drained and dropped; the console log
    (logfile 2, flushed at every line) tells what the engine printed."""

    def __init__(self, nocurses):
        self.tmp = tempfile.mkdtemp(prefix="br-pty-")
        self.base = make_base(os.path.join(self.tmp, "base"))
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.log = os.path.join(self.home, "main", "dornconsole.log")
        argv = [os.path.abspath(ENGINE), "+set", "dedicated", "1", "+set", "fs_basepath", self.base, "+set", "fs_homepath",
                self.home, "+set", "logfile", "2"] + (["+nocurses"] if nocurses else [])
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        env = dict(os.environ, HOME=self.home, LC_ALL="C.UTF-8", TERM="screen")
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=self.tmp,
                                     start_new_session=True)
        os.close(slave)
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()

    def _drain(self):
        while True:
            try:
                if not os.read(self.master, 65536):
                    return
            except OSError:
                return

    def send(self, data):
        written = os.write(self.master, data)
        assert written == len(data), (written, data)

    def printed(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lines(self):
        return self.printed().split("\n")

    def wait_for(self, check, what, timeout=WAIT):
        deadline = time.time() + timeout
        while not check():
            if time.time() > deadline or self.proc.poll() is not None:
                raise AssertionError("no %s; console log:\n%s" % (what, self.printed()[-3000:]))
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        os.close(self.master)
        self.drain.join(5)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# The Up and Delete keys as a terminal of type "screen" in keypad mode sends them, and Enter.
UP, DELETE, ENTER = b"\x1bOA", b"\x1b[3~", b"\r"


class RecalledLineThenEnter(unittest.TestCase):
    """Up and Enter in one read run the recalled line, as they do in two
    reads; nothing of that line is left behind for the next one. The
    sequence of a key without a use is skipped, and only it."""

    def check(self, nocurses):
        with Pty(nocurses) as t:
            t.wait_for(lambda: READY in t.printed(), "start-up")
            count = lambda word: t.lines().count(word)
            t.send(b"echo AAA1" + ENTER)
            t.wait_for(lambda: count("AAA1") == 1, "the first echo")
            t.send(UP + ENTER)
            t.wait_for(lambda: count("AAA1") == 2, "the recalled line run by an Enter of the same read")
            t.send(b"echo BBB2" + ENTER)
            t.wait_for(lambda: count("BBB2") == 1, "the next line on its own")
            t.send(UP)
            # Kept on purpose: a pause between two writes, so that Up and Enter come in two
            # reads (the case of this step). The screen's bytes are dropped, so no redraw of
            # the recalled line can tell that Up was read; were the two to meet in one read
            # on a slow machine, the step would check the one-read case again, not fail.
            time.sleep(0.5)
            t.send(ENTER)
            t.wait_for(lambda: count("BBB2") == 2, "the recalled line run by an Enter of a later read")
            # Another key's sequence (Delete, at the end of the line: no change) is skipped whole.
            t.send(b"echo CCC3" + DELETE + ENTER)
            t.wait_for(lambda: count("CCC3") == 1, "the line typed before Delete")
            t.send(b"quit" + ENTER)
            self.assertEqual(t.proc.wait(WAIT), 0)
            self.assertEqual(count("AAA1"), 2)
            self.assertNotIn("AAA1echo", t.printed())
            with open(os.path.join(t.home, "conhistory")) as f:
                self.assertEqual(f.read(), "\\echo AAA1\n\\echo BBB2\n\\echo CCC3\n\\quit\n")

    def test_plain_console(self):
        self.check(nocurses=True)

    def test_curses_console(self):
        self.check(nocurses=False)


class PipedInput(unittest.TestCase):
    def test_many_long_lines_lose_no_character(self):
        words = ["%03d-%s" % (i, chr(ord("a") + i % 26) * 240) for i in range(300)]
        with Engine() as e:
            e.wait_for(READY)
            e.send(*["echo " + w for w in words])
            e.send("echo " + "x" * 300, "echo after-the-long-line", "quit")
            self.assertEqual(e.wait(60), 0)
            out = e.output
        printed = out.split("\n")
        for w in words:
            self.assertIn(w, printed)
        # A line past 255 characters is cut there; the rest of it is dropped, the next line kept.
        self.assertIn("x" * 250, printed)
        self.assertIn("after-the-long-line", printed)
        self.assertIn("tty console mode disabled", printed)
        self.assertNotIn("\b", out)

    def test_last_line_without_newline_still_runs(self):
        with Engine() as e:
            e.wait_for(READY)
            e.proc.stdin.write(b"echo no-newline-at-end")
            e.proc.stdin.close()
            e.wait_for("no-newline-at-end\n")
            e.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
