"""Pack downloads between two engines on 127.0.0.1.

A dedicated server runs a map that lives only in a pack; a client engine (stub
renderer, test modules) lacks the pack, fetches it before the map loads, and
must end with the server's bytes under its home path, no temporary file left,
and the test cgame in the game. The pack comes in-band, or over an HTTP
redirect to a server this test runs in its own thread on 127.0.0.1 (404s, a
fallback page, the mode that finishes after the drop, contents with the wrong
checksum). A pack past what 16-bit block numbers count is made at test time
(never committed): refused in-band, whole over the redirect. The hostile
server checks what a client does with crafted download entries.
"""
import functools
import hashlib
import http.server
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402
from harness import BUILD_DIR  # noqa: E402
from server_harness import BSPGEN  # noqa: E402

MKPACK = os.path.join(os.path.abspath(BUILD_DIR), "tools", "mkpack")
HOSTILESV = os.path.join(os.path.abspath(BUILD_DIR), "tools", "hostilesv", "hostilesv")
BLOCK = 2048
INBAND_LIMIT = 32767 * BLOCK
CONNECT_TIMEOUT = 60


def canned_map():
    """The bytes of bspgen's canned box map (made once per run)."""
    if not hasattr(canned_map, "data"):
        d = tempfile.mkdtemp(prefix="br-dlmap-")
        try:
            subprocess.run([BSPGEN, "--canned", d], check=True, timeout=60, capture_output=True)
            with open(os.path.join(d, "box.bsp"), "rb") as f:
                canned_map.data = f.read()
        finally:
            shutil.rmtree(d, ignore_errors=True)
    return canned_map.data


def make_pack(path, mapname, size=None, pad=b"", zeros=0):
    """A stored pack holding maps/<mapname>.bsp and a pad member; with size, padded to exactly that many
    bytes; with zeros, the pad is a sparse file of that many zero bytes."""
    work = tempfile.mkdtemp(prefix="br-dlpack-")
    try:
        bsp = os.path.join(work, "map.bsp")
        with open(bsp, "wb") as f:
            f.write(canned_map())
        padfile = os.path.join(work, "pad.bin")

        def build(padding):
            with open(padfile, "wb") as f:
                f.write(padding)
                if zeros:
                    f.truncate(zeros)
            subprocess.run([MKPACK, path, "--store", "maps/%s.bsp@%s" % (mapname, bsp), "pad.bin@" + padfile],
                           check=True, timeout=120, capture_output=True)
            return os.path.getsize(path)

        got = build(pad)
        if size is not None:
            fill = (pad or b"x")[:1]
            got = build(fill * (size - got + len(pad)))
            assert got == size, (got, size)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(path, "rb") as f:
        return f.read()


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class HttpServer:
    """A static file server over one directory, on 127.0.0.1, in a thread of this process."""

    def __init__(self, directory):
        handler = functools.partial(QuietHandler, directory=directory)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)


class Downloads(unittest.TestCase):
    def setUp(self):
        self.cl = Client()
        self.addCleanup(self.cl.close)
        self.cl.wait_for(r"^tui_init ingame=0$")
        self.scratch = tempfile.mkdtemp(prefix="br-dl-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def server(self, packs, mapname, sets=None):
        """A dedicated server with the packs {name: bytes} in its main folder, on the map."""
        srv = self.cl.start_server(map=mapname, files=packs, sets=dict({"sv_allowDownload": 1}, **(sets or {})))
        srv.wait_spawn(timeout=60)
        return srv

    def http(self, directory):
        h = HttpServer(directory)
        self.addCleanup(h.close)
        return h

    def home_pack(self, name):
        return os.path.join(self.cl.home, "main", name)

    def leftovers(self):
        found = []
        for d, _, files in os.walk(self.cl.home):
            found += [os.path.join(d, f) for f in files if f.endswith(".tmp")]
        return found

    def assert_arrived(self, srv, name):
        mine, theirs = self.home_pack(name), os.path.join(srv.base, "main", name)
        self.assertTrue(os.path.exists(mine), self.cl.output[-4000:])
        self.assertEqual(digest(mine), digest(theirs))
        self.assertEqual(self.leftovers(), [])

    def test_packs_of_whole_blocks_and_one_byte_more_arrive_in_band_and_the_map_loads(self):
        packs = {"dlwhole.pk3": make_pack(os.path.join(self.scratch, "a.pk3"), "dlwhole", size=6 * BLOCK),
                 "dlplus.pk3": make_pack(os.path.join(self.scratch, "b.pk3"), "dlplus", size=6 * BLOCK + 1, pad=b"p")}
        srv = self.server(packs, "dlwhole")
        self.cl.connect(srv, timeout=CONNECT_TIMEOUT)
        self.cl.wait_for(r"tcg_map name=maps/dlwhole\.bsp", start=0)
        self.assert_arrived(srv, "dlwhole.pk3")
        srv.wait_for(r'clientDownload: \d+ : file "main/dlwhole\.pk3" completed', start=0)
        # A map change to a map of another missing pack fetches that one too.
        mark = len(self.cl.output)
        srv.send("map dlplus")
        self.cl.wait_for(r"tcg_map name=maps/dlplus\.bsp", start=mark, timeout=CONNECT_TIMEOUT)
        self.cl.wait_for(r"^tcg_ready$", start=mark, timeout=CONNECT_TIMEOUT)
        self.assert_arrived(srv, "dlplus.pk3")
        self.assertEqual(os.path.getsize(self.home_pack("dlplus.pk3")), 6 * BLOCK + 1)

    def test_downloads_switched_off_on_either_side(self):
        packs = {"dloff.pk3": make_pack(os.path.join(self.scratch, "a.pk3"), "dloff", size=2 * BLOCK)}
        srv = self.server(packs, "dloff", {"sv_allowDownload": 0})
        self.cl.send("connect 127.0.0.1:%d" % srv.port)
        self.cl.wait_for(r'Could not download "main/dloff\.pk3" because autodownloading is disabled on the server\.',
                         start=0, timeout=CONNECT_TIMEOUT)
        srv.wait_for(r'clientDownload: \d+ : "main/dloff\.pk3" download disabled', start=0)
        self.assertFalse(os.path.exists(self.home_pack("dloff.pk3")))
        # A client that does not download lists what it lacks and loads the map regardless.
        self.cl.send("cl_allowDownload 0")
        srv.send("sv_allowDownload 1")
        mark, srv_mark = len(self.cl.output), len(srv.output)
        self.cl.send("connect 127.0.0.1:%d" % srv.port)
        self.cl.wait_for(r"tcg_init ", start=mark, timeout=CONNECT_TIMEOUT)
        self.cl.command("com_missingFiles", r'"com_missingFiles" is:"main/dloff\.pk3')
        self.assertTrue(srv.absent(r"clientDownload: \d+ : beginning", start=srv_mark))
        self.assertFalse(os.path.exists(self.home_pack("dloff.pk3")))

    def test_a_redirect_fetches_the_pack_over_http(self):
        packs = {"dlhttp.pk3": make_pack(os.path.join(self.scratch, "a.pk3"), "dlhttp", size=5 * BLOCK + 3)}
        web = self.http(self.scratch)
        srv = self.server(packs, "dlhttp", {"sv_wwwDownload": 1, "sv_wwwBaseURL": web.url})
        os.makedirs(os.path.join(self.scratch, "main"))
        shutil.copy(os.path.join(srv.base, "main", "dlhttp.pk3"), os.path.join(self.scratch, "main", "dlhttp.pk3"))
        self.cl.connect(srv, timeout=CONNECT_TIMEOUT)
        self.assert_arrived(srv, "dlhttp.pk3")
        srv.wait_for(r"Redirecting client 'tester' to %s/main/dlhttp\.pk3" % re.escape(web.url), start=0)
        self.assertTrue(srv.absent(r"downloading at"), "no in-band download expected")

    def test_a_404_without_a_fallback_page_falls_back_to_in_band(self):
        packs = {"dl404.pk3": make_pack(os.path.join(self.scratch, "a.pk3"), "dl404", size=3 * BLOCK)}
        web = self.http(os.path.join(self.scratch))  # holds no main/dl404.pk3
        srv = self.server(packs, "dl404", {"sv_wwwDownload": 1, "sv_wwwBaseURL": web.url})
        self.cl.connect(srv, timeout=CONNECT_TIMEOUT)
        self.cl.wait_for(r"Download failure while getting '%s/main/dl404\.pk3'" % re.escape(web.url), start=0)
        srv.wait_for(r"Client 'tester': falling back to regular downloading for failed file main/dl404\.pk3", start=0)
        self.assert_arrived(srv, "dl404.pk3")

    def test_the_fallback_page_reaches_the_url_opener_as_one_argument_after_exit(self):
        packs = {"dlpage.pk3": make_pack(os.path.join(self.scratch, "a.pk3"), "dlpage", size=3 * BLOCK)}
        web = self.http(self.scratch)
        page = "http://127.0.0.1:9/help.html?a=1&b=$(id);c=`id`|d"
        srv = self.server(packs, "dlpage", {"sv_wwwDownload": 1, "sv_wwwBaseURL": web.url,
                                            "sv_wwwFallbackURL": page})
        record = os.path.join(self.scratch, "opened.txt")
        opener = os.path.join(self.cl.home, "openurl.sh")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$#" "$@" > "%s"\n' % record)
        os.chmod(opener, stat.S_IRWXU)
        self.cl.send("connect 127.0.0.1:%d" % srv.port)
        self.assertEqual(self.cl.wait_exit(CONNECT_TIMEOUT), 0)
        deadline = time.time() + 30
        while not os.path.exists(record) and time.time() < deadline:
            time.sleep(0.05)
        with open(record) as f:
            self.assertEqual(f.read().splitlines(), ["1", page])
        srv.wait_for(r"clientDownload: sending client 'tester' to fallback URL '%s'" % re.escape(page), start=0)
        self.assertFalse(os.path.exists(self.home_pack("dlpage.pk3")))

    def test_the_disconnected_mode_completes_the_transfer(self):
        packs = {"dlaway.pk3": make_pack(os.path.join(self.scratch, "a.pk3"), "dlaway", size=40 * BLOCK + 9)}
        web = self.http(self.scratch)
        srv = self.server(packs, "dlaway", {"sv_wwwDownload": 1, "sv_wwwBaseURL": web.url,
                                            "sv_wwwDlDisconnected": 1})
        os.makedirs(os.path.join(self.scratch, "main"))
        shutil.copy(os.path.join(srv.base, "main", "dlaway.pk3"), os.path.join(self.scratch, "main"))
        self.cl.send("connect 127.0.0.1:%d" % srv.port)
        srv.wait_for(r"acking disconnected download mode|Going to CS_ZOMBIE for tester", start=0,
                     timeout=CONNECT_TIMEOUT)
        deadline = time.time() + CONNECT_TIMEOUT
        while time.time() < deadline and not (os.path.exists(self.home_pack("dlaway.pk3")) and not self.leftovers()):
            time.sleep(0.1)
        self.assert_arrived(srv, "dlaway.pk3")
        self.assertTrue(self.cl.absent(r"^tcg_ready$"), "the client reconnects by hand")

    def test_a_redirected_pack_with_the_wrong_checksum_is_deleted_and_fetched_in_band(self):
        packs = {"dlsum.pk3": make_pack(os.path.join(self.scratch, "a.pk3"), "dlsum", size=4 * BLOCK)}
        web = self.http(self.scratch)
        os.makedirs(os.path.join(self.scratch, "main"))
        make_pack(os.path.join(self.scratch, "main", "dlsum.pk3"), "dlsum", size=4 * BLOCK, pad=b"w")
        srv = self.server(packs, "dlsum", {"sv_wwwDownload": 1, "sv_wwwBaseURL": web.url})
        self.cl.connect(srv, timeout=CONNECT_TIMEOUT)
        self.cl.wait_for(r"WARNING: file main/dlsum\.pk3 obtained through download redirect has wrong checksum",
                         start=0)
        self.cl.wait_for(r"refusing redirect to %s/main/dlsum\.pk3 by server \(bad checksum\)" % re.escape(web.url),
                         start=0)
        self.assert_arrived(srv, "dlsum.pk3")

    def test_a_pack_past_16_bit_block_numbers_is_refused_in_band_and_arrives_by_redirect(self):
        big = os.path.join(self.scratch, "big.pk3")
        make_pack(big, "dlbig", zeros=INBAND_LIMIT + 4096)
        self.assertGreater(os.path.getsize(big), INBAND_LIMIT)
        with open(big, "rb") as f:
            data = f.read()
        srv = self.server({"dlbig.pk3": data}, "dlbig")
        self.cl.send("connect 127.0.0.1:%d" % srv.port)
        self.cl.wait_for(r'File "main/dlbig\.pk3" is too large for in-band download from this server\.', start=0,
                         timeout=CONNECT_TIMEOUT)
        self.assertFalse(os.path.exists(self.home_pack("dlbig.pk3")))
        srv.quit()

        os.makedirs(os.path.join(self.scratch, "main"))
        os.replace(big, os.path.join(self.scratch, "main", "dlbig.pk3"))
        web = self.http(self.scratch)
        srv = self.server({"dlbig.pk3": data}, "dlbig", {"sv_wwwDownload": 1, "sv_wwwBaseURL": web.url})
        del data
        self.cl.connect(srv, timeout=CONNECT_TIMEOUT)
        self.assert_arrived(srv, "dlbig.pk3")


def hostile_run(test, script, extra_sets=None, timeout=25):
    """The client against hostilesv on the script; answers the hostile log and the client."""
    h = subprocess.Popen([HOSTILESV, "--timeout", str(timeout)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: h.poll() is None and h.kill())
    port = json.loads(h.stdout.readline())["port"]
    h.stdin.write(script.encode())
    h.stdin.close()
    cl = Client(sets=extra_sets)
    test.addCleanup(cl.close)
    cl.wait_for(r"^tui_init ingame=0$")
    cl.send("connect 127.0.0.1:%d" % port)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(h.stdout), daemon=True)
    reader.start()
    try:
        h.wait(timeout + 10)
    except subprocess.TimeoutExpired:
        h.kill()
        h.wait(10)
    reader.join(10)
    h.stdout.close()
    return [json.loads(l) for l in lines if l.strip()], cl


PLAIN_GAMESTATE = ('accept\nexpect-client\nconfigstring 0 "\\\\mapname\\\\box"\n'
                   'configstring 1 "\\\\sv_serverid\\\\4242\\\\sv_pure\\\\0"\ngamestate clientnum=0\n')
GAMESTATE = ('accept\nexpect-client\nconfigstring 0 "\\\\mapname\\\\box"\n'
             'configstring 1 "\\\\sv_serverid\\\\4242\\\\sv_pure\\\\0\\\\sv_referencedPaks\\\\12345\\\\'
             'sv_referencedPakNames\\\\%s"\ngamestate clientnum=0\n')


class HostileDownloads(unittest.TestCase):
    def expect_ok(self, log, cl):
        done = [e for e in log if e["event"] == "done"]
        self.assertTrue(done and done[0]["ok"], "\n".join(json.dumps(e) for e in log[-25:]) + cl.output[-3000:])

    def test_block_numbers_are_compared_in_16_bits_and_a_late_minus_one_is_no_redirect(self):
        script = GAMESTATE % "main/hostile" + (
            'expect-cmd ^download main/hostile\\.pk3$\n'
            'download block=0 total=6 size=2 data=4142\n'
            'expect-cmd ^nextdl 0$\n'
            # block 65535 travels as -1: after a stored block it is an out-of-order block, not a redirect
            'download block=65535 size=2 data=5858\n'
            'download block=40000 size=2 data=5959\n'
            'download block=1 size=2 data=4344\n'
            'expect-cmd ^nextdl 1$\n'
            # more than the announced 6 bytes: a drop error, not a longer file
            'download block=2 size=3 data=454647\n'
            'expect-cmd ^disconnect\n')
        log, cl = hostile_run(self, script)
        self.expect_ok(log, cl)
        cl.wait_for(r"CL_ParseDownload: the server sent more than the 6 bytes of main/hostile\.pk3", start=0)
        self.assertTrue(cl.absent(r"Server redirected download"))
        self.assertFalse(os.path.exists(os.path.join(cl.home, "main", "hostile.pk3")))
        self.assertFalse(os.path.exists(os.path.join(cl.home, "main", "hostile.pk3.tmp")))

    def test_unrequested_entries_are_read_whole_and_the_message_goes_on(self):
        script = PLAIN_GAMESTATE + (
            'begin\ndownload block=3 size=4 data=01020304\nservercmd "print after-block\\n"\nend\n'
            'expect-cmd ^stopdl$\n'
            'download-redirect url="http://127.0.0.1:9/x.pk3" flags=0 size=5\n'
            'download-error text="no"\n'
            'wait 300\nquit\n')
        log, cl = hostile_run(self, script)
        self.expect_ok(log, cl)
        self.assertIn("Server sending download, but no download was requested", cl.output)
        self.assertTrue(cl.absent(r"Illegible server message"), cl.output[-3000:])
        # The command after the block was read: the client acknowledges it, and stays.
        acks = [e["reliableAck"] for e in log if e["event"] == "client-msg"]
        self.assertTrue(acks and max(acks) >= 1, acks)
        self.assertFalse([e for e in log if e["event"] == "client-cmd" and e["text"].startswith("disconnect")])

    def test_a_page_that_is_no_web_address_is_neither_opened_nor_a_reason_to_quit(self):
        script = GAMESTATE % "main/hostile" + (
            'expect-cmd ^download main/hostile\\.pk3$\n'
            'download-redirect url="file:///etc/passwd" flags=2 size=0\n'
            'expect-cmd ^wwwdl bbl8r$\n'
            'wait 500\nquit\n')
        log, cl = hostile_run(self, script)
        self.expect_ok(log, cl)
        cl.wait_for(r"Refusing to open the page 'file:///etc/passwd'", start=0)
        time.sleep(0.5)  # a window on purpose: a quit for the page would come in it
        cl.command("echo still-here", r"^still-here$")  # and the client ran frames after the window
        self.assertIsNone(cl.proc.poll(), "the client must not quit for a page it refused")

    def test_pack_names_outside_the_home_game_folder_are_refused(self):
        for name in ("../../escape", "main/../../escape", "main/.hidden", "/tmp/escape"):
            with self.subTest(name=name):
                script = GAMESTATE % name + 'wait 1500\nquit\n'
                log, cl = hostile_run(self, script)
                cmds = [e["text"] for e in log if e["event"] == "client-cmd"]
                self.assertFalse([c for c in cmds if c.startswith("download")], cmds)
                root = os.path.dirname(cl.home)
                made = [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if "escape" in f]
                self.assertEqual(made, [])


if __name__ == "__main__":
    unittest.main()
