"""The server's side of the game-module seam, driven through the console of a
dedicated server that runs the native test game module: world and entity
queries on generated maps, area portals and a moving door, bot slots and
where server commands go, the module's say on connecting players and bots,
tag files, the binary-message mailbox, text services, module file names,
the RSA challenge, faulty module variants, drop errors raised inside module
calls, and restarts. Every probe answers one line
"tg_result <cmd> key=value ..." (see server_harness.py)."""
import math
import os
import random
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import main  # noqa: E402
from server_harness import BUILD_DIR, Server, vec  # noqa: E402

SVCLIENT = os.path.join(BUILD_DIR, "tools", "svclient", "svclient")

WORLD = 1022   # entity number of the world in traces
NONE = 1023    # no entity
BODY = 0x2000000
SOLID_BMODEL = 0xffffff


def expect_crash(test, srv, line, text, respawn="box"):
    """A drop error inside the server ends the map with "Server crashed: <text>"; the process runs on
    and the next map spawns."""
    srv.send(line)
    srv.wait_for(r"^Server crashed: %s$" % re.escape(text))
    test.assertIsNone(srv.proc.poll())
    if respawn:
        srv.send("map " + respawn)
        srv.wait_spawn(respawn)


def tag_file(tags, version=1, count=None):
    """A tag file: header (ident, version, count, end) and 112-byte records (name, origin, axis)."""
    body = b""
    for name, origin in tags:
        body += name.encode().ljust(64, b"\0") + struct.pack("<3f", *origin)
        body += struct.pack("<9f", 1, 0, 0, 0, 1, 0, 0, 0, 1)
    n = len(tags) if count is None else count
    return struct.pack("<4i", 0x47415442, version, n, 16 + len(body)) + body


class WorldAndEntities(unittest.TestCase):
    def test_box_map_contents_traces_links_and_area_queries(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            self.assertEqual(srv.probe("t_contents 0 0 -32")["contents"], "1")
            self.assertEqual(srv.probe("t_contents 0 0 100")["contents"], "0")

            down = srv.probe("t_trace 0 0 64 0 0 -64")
            self.assertAlmostEqual(float(down["fraction"]), (64 - 0.125) / 128, places=5)
            self.assertEqual(vec(down["endpos"]), [0, 0, 0.125])
            self.assertEqual(vec(down["normal"]), [0, 0, 1])
            self.assertEqual(int(down["entityNum"]), WORLD)
            free = srv.probe("t_trace 0 0 64 0 0 128")
            self.assertEqual((float(free["fraction"]), int(free["entityNum"])), (1.0, NONE))

            # a player-sized body and a zero-sized solid box: their s.solid encodings and world bounds
            body = srv.probe("t_link 70 origin=100,0,50 mins=-15,-15,-24 maxs=15,15,32 contents=0x2000000")
            self.assertEqual((body["linked"], body["linkcount"]), ("1", "1"))
            self.assertEqual(int(body["solid"]), 64 * 65536 + 24 * 256 + 15)
            self.assertEqual(vec(body["absmin"]), [84, -16, 25])   # widened by 1 on every side
            self.assertEqual(vec(body["absmax"]), [116, 16, 83])
            tiny = srv.probe("t_link 71 origin=-100,0,50 contents=1")
            self.assertEqual(int(tiny["solid"]), 32 * 65536 + 1 * 256 + 1)
            relinked = srv.probe("t_link 71 origin=-100,0,60 contents=1")
            self.assertEqual(relinked["linkcount"], "2")

            self.assertEqual(int(srv.probe("t_contents 100 0 50")["contents"]), BODY)
            self.assertEqual(int(srv.probe("t_contents 100 0 50 70")["contents"]), 0)  # the pass entity

            # 72 is owned by 70 and stands in front of it; 74 (away from the path) is owned by 70 too
            srv.probe("t_link 72 origin=50,0,50 mins=-10,-10,-10 maxs=10,10,10 contents=0x2000000 owner=70")
            srv.probe("t_link 74 origin=-300,0,50 mins=-10,-10,-10 maxs=10,10,10 contents=0x2000000 owner=70")
            # start, end, mins, maxs, mask, capsule, pass
            path = "0 0 50 200 0 50 0 0 0 0 0 0 33554433"
            cases = [
                (path, (40 - 0.125) / 200, 72),               # the first body on the way
                (path + " 1", None, 72),                      # as a capsule
                (path + " 0 70", 1.0, NONE),                  # passing 70 skips what it owns
                (path + " 0 72", (85 - 0.125) / 200, 70),     # the owner itself is not skipped
                (path + " 0 74", (85 - 0.125) / 200, 70),     # nor is a sibling's owner; the sibling is
                (path + " 0 -2", 1.0, NONE),                  # the world alone
                ("0 0 50 200 0 50 0 0 0 0 0 0 1", 1.0, NONE),  # a mask without bodies
            ]
            for args, fraction, ent in cases:
                with self.subTest(trace=args):
                    tr = srv.probe("t_trace " + args)
                    self.assertEqual(int(tr["entityNum"]), ent)
                    if fraction is not None:
                        self.assertAlmostEqual(float(tr["fraction"]), fraction, places=5)
                    if ent != NONE:
                        self.assertEqual(int(tr["contents"]), BODY)

            # a box that only shares the face x = 116 with the body's world bounds still finds it
            touching = srv.probe("t_inbox 116 -8 40 200 8 60")
            self.assertIn("70", touching["list"].split(","))
            self.assertEqual(srv.probe("t_inbox 300 300 100 400 400 200")["count"], "0")
            self.assertEqual(srv.probe("t_contact 90 -5 40 110 5 60 70")["contact"], "1")
            self.assertEqual(srv.probe("t_contact 90 -5 40 110 5 60 70 1")["contact"], "1")
            self.assertEqual(srv.probe("t_contact 200 -5 40 210 5 60 70")["contact"], "0")
            # a full list ends the query; a negative maximum is no maximum to write past
            self.assertEqual(sorted(srv.probe("t_inbox -1000 -1000 -1000 1000 1000 1000")["list"].split(",")),
                             ["70", "71", "72", "74"])
            self.assertEqual(srv.probe("t_inbox -1000 -1000 -1000 1000 1000 1000 1")["count"], "1")
            srv.wait_for(r"^SV_AreaEntities: MAXCOUNT$", start=0)
            self.assertEqual(srv.probe("t_inbox -1000 -1000 -1000 1000 1000 1000 -5")["count"], "0")

            self.assertEqual(srv.probe("t_unlink 70")["linked"], "0")
            self.assertEqual(int(srv.probe("t_contents 100 0 50")["contents"]), 0)
            self.assertNotIn("70", srv.probe("t_inbox 80 -20 20 120 20 90")["list"].split(","))
            self.assertEqual(srv.quit(), 0)

    def test_area_portal_of_an_entity_in_two_areas_gates_visibility(self):
        room0, doorway, room1 = "-256 0 32", "32 0 64", "300 0 32"
        with Server(map="tworooms") as srv:
            srv.wait_spawn("tworooms")
            self.assertEqual(srv.probe("t_pvs %s %s" % (room0, doorway))["pvs"], "1")
            far = srv.probe("t_pvs %s %s" % (room0, room1))
            self.assertEqual((far["pvs"], far["ignoreportals"]), ("0", "0"))  # the PVS says no
            self.assertEqual(srv.probe("t_areas 0 1")["connected"], "0")
            shut = srv.probe("t_pvs %s %s" % (doorway, room1))
            self.assertEqual((shut["pvs"], shut["ignoreportals"]), ("0", "1"))

            # an entity straddling x = 64 stands in both areas: its portal joins them
            srv.probe("t_link 80 origin=32,0,64 mins=-40,-20,-20 maxs=40,20,20 contents=1")
            srv.probe("t_portal 80 1")
            self.assertEqual(srv.probe("t_areas 0 1")["connected"], "1")
            self.assertEqual(srv.probe("t_pvs %s %s" % (doorway, room1))["pvs"], "1")
            srv.probe("t_portal 80 0")
            self.assertEqual(srv.probe("t_areas 0 1")["connected"], "0")
            self.assertEqual(srv.probe("t_pvs %s %s" % (doorway, room1))["pvs"], "0")

            # an entity in one area only changes nothing
            srv.probe("t_link 81 origin=-256,0,32 mins=-8,-8,-8 maxs=8,8,8 contents=1")
            srv.probe("t_portal 81 1")
            self.assertEqual(srv.probe("t_areas 0 1")["connected"], "0")
            self.assertEqual(srv.quit(), 0)

    def test_door_brush_model_moves_on_its_timer(self):
        through = "t_trace -100 0 64 200 0 64"
        with Server(map="tworooms", sets={"tg_door": 1, "tg_doorperiod": 1500}) as srv:
            srv.wait_spawn("tworooms")
            door = srv.probe("t_ent 100")
            self.assertEqual((door["linked"], door["bmodel"], door["modelindex"]), ("1", "1", "1"))
            self.assertEqual(int(door["solid"]), SOLID_BMODEL)
            self.assertEqual(int(door["contents"]), -1)
            self.assertEqual(int(srv.probe(through)["entityNum"]), 100)  # closed: the door blocks
            srv.wait_for(r"^tg_door open=1 ", timeout=30)
            self.assertEqual(float(srv.probe(through)["fraction"]), 1.0)  # lifted clear of the doorway
            srv.wait_for(r"^tg_door open=0 ", timeout=30)
            self.assertEqual(int(srv.probe(through)["entityNum"]), 100)
            self.assertEqual(srv.quit(), 0)


    def test_door_between_two_areas_opens_and_closes_their_portal(self):
        # the rooms of tworooms, but the area border runs through the door's middle
        doorway = """\
material test/solid 0 1
brush 0 0 -512 -256 -64 576 256 0
brush 0 0 0 -256 0 64 -32 256
brush 0 0 0 32 0 64 256 256
brush 0 0 0 -32 128 64 32 256
brush 1 0 16 -32 0 48 32 128
models 1
split z 0
split x 32
region -1000000 -1000000 -1000000 32 1000000 1000000 0 0
region 32 -1000000 -1000000 1000000 1000000 1000000 1 1
vis 2
visrow 0 0 1
visrow 1 0 1
entity { "classname" "worldspawn" }
"""
        rooms = "t_pvs -256 0 32 300 0 32"
        with Server(map="doorway", maps={"doorway": doorway}, sets={"tg_door": 1, "tg_doorperiod": 1000}) as srv:
            srv.wait_spawn("doorway")
            self.assertEqual(srv.probe("t_ent 100")["linked"], "1")
            self.assertEqual(srv.probe("t_areas 0 1")["connected"], "0")
            self.assertEqual(srv.probe(rooms)["pvs"], "0")
            for state in ("1", "0", "1"):
                with self.subTest(open=state):
                    srv.wait_for(r"^tg_door open=%s " % state, timeout=30)
                    self.assertEqual(srv.probe("t_areas 0 1")["connected"], state)
                    seen = srv.probe(rooms)
                    self.assertEqual((seen["pvs"], seen["ignoreportals"]), (state, "1"))
            self.assertEqual(srv.quit(), 0)


class Services(unittest.TestCase):
    def test_bot_slots_and_where_server_commands_go(self):
        with Server(map="box", sets={"sv_maxclients": 8}) as srv:
            srv.wait_spawn("box")
            # slot 0 is never taken by a request for any slot
            for request, slot in [("", 1), ("", 2), ("5", 5), ("5", -1), ("8", -1), ("0", 3)]:
                with self.subTest(request=request):
                    self.assertEqual(int(srv.probe("t_addbot " + request)["client"]), slot)
            self.assertEqual(srv.probe("t_freebot 1")["svFlags"], "0")  # the bot flag goes with the slot
            self.assertEqual(srv.probe("t_addbot")["client"], "1")

            self.assertEqual(srv.probe("t_botmsg 2")["result"], "0")     # nothing queued
            srv.probe('t_servercmd 2 print "for the bot"')
            self.assertEqual(srv.probe("t_botmsg 2")["result"], "1")
            self.assertEqual(srv.probe("t_botmsg 2")["result"], "0")     # consumed

            # a dropped bot leaves the game and its slot is free at once
            srv.probe("t_drop 3 go away")
            srv.wait_for(r"^tg_disconnect client=3$", start=0)
            self.assertEqual(srv.probe("t_addbot")["client"], "3")

            # -1 reaches every client (and the console as a broadcast), -2 only the console;
            # other numbers outside the slots are ignored, by the drop call too
            srv.probe(r't_servercmd -2 print "Hello \$1\$ world" Bob')
            srv.wait_for(r"Hello Bob world", start=0)
            srv.probe(r't_servercmd -1 print "to all"')
            srv.wait_for(r"Broadcast: to all", start=0)
            self.assertTrue(srv.absent(r"Broadcast: Hello"))
            for line in ('t_servercmd -3 print "nobody"', 't_servercmd 8 print "nobody"', "t_drop 8 x", "t_drop -1 x"):
                srv.probe(line)
            self.assertTrue(srv.absent(r"^Server crashed"))
            self.assertEqual(srv.quit(), 0)

    def test_reliable_command_ring_overflows_at_257_pending(self):
        with Server(map="box", sets={"sv_maxclients": 4}) as srv:
            srv.wait_spawn("box")
            # The spawn's own setting changes (sv_cheats) reach active clients with the first game
            # frame: let it pass, so that the bot's ring holds only what this test queues.
            for _ in range(200):
                if int(srv.probe("t_frame")["frames"]) > 7:
                    break
            self.assertEqual(srv.probe("t_addbot")["client"], "1")
            srv.probe("t_spam 1 256")
            self.assertEqual(srv.probe("t_botmsg 1")["result"], "1")  # reading one makes room for one
            srv.probe("t_spam 1 1")
            self.assertTrue(srv.absent(r"pending server commands"))
            srv.probe("t_spam 1 1")
            srv.wait_for(r"^===== pending server commands =====$", start=0)
            srv.wait_for(r"^cmd +258: print", start=0)
            srv.wait_for(r"^tg_disconnect client=1$", start=0)
            self.assertEqual(srv.probe("t_addbot")["client"], "1")  # the dropped bot's slot is free
            self.assertEqual(srv.quit(), 0)

    def test_map_restart_asks_the_module_again_and_drops_a_refused_bot(self):
        with Server(map="box", sets={"sv_maxclients": 4}) as srv:
            srv.wait_spawn("box")
            for slot, name in ((1, "keeper"), (2, "outcast")):
                self.assertEqual(int(srv.probe("t_addbot")["client"]), slot)
                srv.probe(r"t_setuserinfo %d \\name\\%s" % (slot, name))  # the console halves backslashes
            self.assertIn("\\name\\keeper", srv.probe("t_userinfo 1")["info"])
            srv.send("set tg_refuse outcast")
            srv.send("map_restart 0")
            srv.wait_for(r"^tg_init time=\d+ restart=1 ")
            srv.wait_for(r"^tg_connect client=1 first=0 bot=1 name=keeper$", start=srv.mark)
            srv.wait_for(r"^tg_connect client=2 refused=1 name=outcast$", start=0)
            # the admitted bot enters the world again: its body is linked with the player box
            begin = srv.wait_for(r"^tg_begin client=1 solid=(\d+)$", start=0)
            self.assertEqual(int(begin.group(1)), 64 * 65536 + 24 * 256 + 15)
            self.assertEqual(srv.probe("t_addbot 2")["client"], "2")   # the refused bot's slot is free
            self.assertEqual(srv.probe("t_addbot 1")["client"], "-1")  # the admitted one still holds its slot
            # a map change asks again: now the keeper is refused too
            srv.send("set tg_refuse keeper")
            srv.send("map tworooms")
            srv.wait_spawn("tworooms")
            srv.wait_for(r"^tg_connect client=1 refused=1 name=keeper$", start=0)
            self.assertEqual(srv.probe("t_addbot 1")["client"], "1")
            self.assertEqual(srv.quit(), 0)

    def test_connecting_player_is_admitted_or_refused_by_the_module(self):
        with Server(map="box", sets={"tg_refuse": "outcast"}) as srv:
            srv.wait_spawn("box")
            cases = [
                ("outcast", "expect-oob ^print\\n\\[err_dialog\\]Banned by testgame$",
                 r"^tg_connect client=\d+ refused=1 name=outcast$"),
                ("welcome", "expect-oob ^connectResponse$",
                 r"^tg_connect client=\d+ first=1 bot=0 name=welcome$"),
            ]
            for name, expect, printed in cases:
                with self.subTest(name=name):
                    script = "challenge\nconnect name=%s\n%s\n" % (name, expect)
                    p = subprocess.run([SVCLIENT, "--server", "127.0.0.1:%d" % srv.port, "--timeout", "10"],
                                       input=script.encode(), capture_output=True, timeout=30)
                    self.assertEqual(p.returncode, 0, p.stdout.decode("ascii", "replace"))
                    srv.wait_for(printed, start=0)
            srv.wait_for(r"Game rejected a connection: Banned by testgame\.", start=0)
            self.assertEqual(srv.quit(), 0)

    def test_status_reply_lists_bots_and_no_forged_player_lines(self):
        with Server(map="box", sets={"sv_maxclients": 4}) as srv:
            srv.wait_spawn("box")
            srv.probe("t_addbot")
            srv.probe("t_addbot")
            srv.probe(r't_setuserinfo 1 "\\name\\plain"')
            srv.probe(r't_setuserinfo 2 "\\name\\ev\"il\" 99 0 \"x"')  # a name with quotes
            self.assertIn('ev"il"', srv.probe("t_userinfo 2")["info"])
            reply = srv.udp("getstatus probe")
            self.assertIsNotNone(reply)
            lines = reply.decode("latin-1").split("\n")
            self.assertEqual(lines[0], "statusResponse")
            self.assertEqual(lines[2:], ['0 0 "plain"', '0 0 "evil 99 0 x"', ""])
            self.assertEqual(srv.quit(), 0)

    def test_tag_files_register_once_and_answer_lookups(self):
        files = {
            "tags/good.tag": tag_file([("tag_head", (1, 2, 3)), ("tag_hand", (4, 5, 6))]),
            "tags/v2.tag": tag_file([("t", (0, 0, 0))], version=2),
            "tags/short.tag": b"\x01\x00\x00\x00\x01\x00",
            "tags/negative.tag": tag_file([("t", (0, 0, 0))], count=-1),
            "tags/overlong.tag": tag_file([("t", (0, 0, 0))], count=5),
            "tags/big.tag": tag_file([("b%d" % i, (i, 0, 0)) for i in range(253)]),
            "tags/one.tag": tag_file([("last", (9, 9, 9))]),
        }
        with Server(map="box", files=files) as srv:
            srv.wait_spawn("box")
            head = srv.probe("t_tag tags/good.tag TAG_HEAD")  # names compare case-insensitively
            self.assertEqual((head["file"], head["found"]), ("1", "1"))
            self.assertEqual(vec(head["origin"]), [1, 2, 3])
            self.assertEqual(vec(head["axis1"]), [0, 1, 0])
            again = srv.probe("t_tag TAGS/GOOD.TAG tag_hand")
            self.assertEqual((again["file"], vec(again["origin"])), ("1", [4, 5, 6]))
            self.assertEqual(srv.probe("t_tag tags/good.tag nothere")["found"], "0")
            self.assertEqual(srv.probe("t_tag tags/missing.tag x")["file"], "0")
            self.assertEqual(srv.probe("t_tag tags/v2.tag t")["file"], "0")
            srv.wait_for(r"WARNING: SV_LoadTag: tags/v2.tag has wrong version \(2 should be 1\)", start=0)
            # malformed counts and sizes are refused like a wrong version, never read past the file
            for name in ("short", "negative", "overlong"):
                with self.subTest(file=name):
                    self.assertEqual(srv.probe("t_tag tags/%s.tag t" % name)["file"], "0")
                    srv.wait_for(r"WARNING: SV_LoadTag: tags/%s\.tag" % name, start=0)
            # 2 + 253 tags fill the 255 usable slots; one more (256 in all) is refused
            self.assertEqual(srv.probe("t_tag tags/big.tag b252")["file"], "2")
            expect_crash(self, srv, "t_tag tags/one.tag last", "MAX_SERVER_TAGS reached")
            # registrations last for one module instance
            self.assertEqual(srv.probe("t_tag tags/one.tag last")["file"], "1")
            self.assertEqual(srv.quit(), 0)

    def test_binary_message_mailbox_status_and_limits(self):
        with Server(map="box", sets={"sv_maxclients": 4}) as srv:
            srv.wait_spawn("box")
            for client in ("0", "4", "-1", "99"):
                with self.subTest(client=client):
                    self.assertEqual(srv.probe("t_msgstatus " + client)["status"], "0")
            self.assertEqual(srv.probe("t_msg 1 0102ff")["status"], "1")
            self.assertEqual(srv.probe("t_msgstatus 1")["status"], "1")
            self.assertEqual(srv.probe("t_msg 2 #32768")["status"], "1")  # exactly the mailbox
            self.assertEqual(srv.quit(), 0)

    def test_text_services_quote_digest_and_config_strings(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            for line, want in [("t_quote abc", "abc"), ('t_quote "a b"', '"a b"'),
                               ('t_quote "a\\"b"', '"a\\"b"'), ('t_quote ""', '""')]:
                with self.subTest(line=line):
                    self.assertEqual(srv.probe(line)["text"], want)
            for line, want in [("t_md5 abc", "900150983CD24FB0D6963F7D28E17F72"), ("t_md5 abc 8", "9001509")]:
                with self.subTest(line=line):
                    self.assertEqual(srv.probe(line)["md5"], want)

            cs = srv.probe("t_cs 700 hello there")
            self.assertEqual((cs["len"], cs["text"]), ("11", "hello there"))
            self.assertEqual(srv.probe("t_cslong 701 5000")["len"], "5000")
            self.assertEqual(srv.probe("t_cslong 702 3000 1")["len"], "3000")
            self.assertEqual(srv.probe("t_getcs 700")["text"], "hello there")
            self.assertEqual(srv.probe("t_cvar sv_maxclients")["value"], "20")

            # the map's entity text is read once per module instance
            first = srv.probe("t_tokens")
            self.assertGreater(int(first["count"]), 0)
            self.assertEqual(first["first"], "{")
            self.assertEqual(srv.probe("t_tokens")["count"], "0")
            self.assertEqual(srv.quit(), 0)

    def test_module_files_and_renames_stay_in_the_home_game_folder(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            notes = os.path.join(srv.home, "main", "notes")
            self.assertEqual(srv.probe("t_write notes/a.txt hello there")["written"], "12")
            srv.probe("t_rename notes/a.txt notes/b.txt")
            self.assertEqual(srv.probe("t_read notes/b.txt")["text"], "hello there")
            self.assertEqual(sorted(os.listdir(notes)), ["b.txt"])
            for target in ("../escape.txt", "notes/../../escape.txt", "a::b.txt"):
                with self.subTest(target=target):
                    srv.probe("t_rename notes/b.txt " + target)
                    srv.wait_for(r'^WARNING: FS_Rename: refusing to rename "%s"$' % re.escape(target), start=0)
                    self.assertEqual(os.listdir(notes), ["b.txt"])
            # the library swap at the end of a module's life checks its name the same way
            srv.send("set sv_newGameShlib ../../evil.so")
            srv.send("map box")
            srv.wait_spawn("box")
            srv.wait_for(r'^WARNING: sv_newGameShlib: refusing to rename "\.\./\.\./evil\.so"$', start=0)
            self.assertEqual(srv.probe("t_cvar sv_newGameShlib")["value"], "")
            self.assertFalse(os.path.exists(os.path.join(srv.root, "escape.txt")))
            self.assertFalse(os.path.exists(os.path.join(srv.home, "escape.txt")))
            self.assertEqual(srv.quit(), 0)

    def test_rsa_challenge_decrypts_to_the_cleartext(self):
        n, d = rsa_key(2048)
        files = {"rsakey.txt": "%x\n" % n, "rsabig.txt": "c" * 513 + "\n"}
        with Server(map="box", files=files) as srv:
            srv.wait_spawn("box")
            srv.send("t_rsa file rsakey.txt")
            summary = srv.wait_for(r"^tg_result t_rsa client=.*$").group(0)
            clear = srv.wait_for(r"^tg_result t_rsa part=clear text=([0-9a-f]*)$").group(1)
            enc = srv.wait_for(r"^tg_result t_rsa part=enc text=([0-9a-f]*)$").group(1)
            self.assertIn(" ok=1 ", summary)
            self.assertLessEqual(len(clear), 490)
            self.assertFalse(clear.startswith("0"))
            block = pow(int(enc, 16), d, n).to_bytes(256, "big")
            # PKCS#1 v1.5 type 2: 00 02, non-zero padding, 00, then the 245 random bytes
            self.assertEqual(block[:2], b"\x00\x02")
            self.assertEqual(block[10], 0)
            self.assertNotIn(0, block[2:10])
            self.assertEqual(int.from_bytes(block[11:], "big"), int(clear, 16))

            # no modulus; a free slot has no key; more digits than a "connect" keeps
            for line in ("t_rsa key zz", "t_rsa 0", "t_rsa file rsabig.txt"):
                with self.subTest(line=line):
                    srv.send(line)
                    self.assertIn(" ok=0 ", srv.wait_for(r"^tg_result t_rsa client=.*$").group(0))
            self.assertEqual(srv.quit(), 0)


class ModuleFaults(unittest.TestCase):
    def test_module_misuse_is_a_drop_error_that_ends_only_the_map(self):
        cases = [
            ("t_link 90 model=door", "SV_SetBrushModel: door isn't a brush model"),
            ("t_cs 1024 x", "SV_SetConfigstring: bad index 1024"),
            ("t_getcs -1", "SV_GetConfigstring: bad index -1"),
            ("t_userinfo 4", "SV_GetUserinfo: bad index 4"),
            ("t_setuserinfo -1 x", "SV_SetUserinfo: bad index -1"),
            ("t_usercmd 4", "SV_GetUsercmd: bad clientNum:4"),
            ("t_rsa 4", "SV_GetPlayerPubkey: bad clientNum 4"),
            ("t_freebot 4", "SV_BotFreeClient: bad clientNum: 4"),
            ("t_msg 0 #32769", "SV_SendBinaryMessage: bad length 32769"),
            ("t_msg 0 #-1", "SV_SendBinaryMessage: bad length -1"),
            ("t_msg 4 #1", "SV_SendBinaryMessage: bad client 4"),
        ]
        with Server(map="tworooms", sets={"sv_maxclients": 4}) as srv:
            srv.wait_spawn("tworooms")
            for line, text in cases:
                with self.subTest(line=line):
                    expect_crash(self, srv, line, text, respawn="tworooms")
                    self.assertEqual(srv.probe("t_frame")["cmd"], "t_frame")  # the new map answers
                    time.sleep(0.15)  # errors closer than 100 ms in a row are fatal by design
            self.assertEqual(srv.probe("t_link 90 model=*1")["bmodel"], "1")
            self.assertEqual(srv.quit(), 0)

    def test_faulty_modules_end_the_map_and_the_server_runs_on(self):
        cases = [
            ("noversion", r"VM code must invoke a version check"),
            ("badabi", r"Syscall ABI mismatch"),
            ("count1025", r"SV_LocateGameData: .*"),
            ("smallent", r"SV_LocateGameData: .*"),
            ("noregister", r"SV_LocateGameData: .*"),
        ]
        for variant, text in cases:
            with self.subTest(variant=variant), Server(map="box", variant=variant) as srv:
                srv.wait_for(r"^Server crashed: %s$" % text)
                srv.wait_for(r"^-+$")
                # a second attempt fails the same way: the process is still there and not ended by it
                srv.send("map box")
                srv.wait_for(r"^Server crashed: %s$" % text)
                self.assertEqual(srv.read_port(), srv.port)
                self.assertEqual(srv.quit(), 0)

    def test_drop_error_inside_a_module_call_ends_the_map_and_the_next_map_spawns(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            srv.probe("t_link 70 origin=0,0,50 contents=1")
            srv.send("t_error the test game gives up")
            srv.wait_for(r"^Server crashed: the test game gives up$")
            # The error came out of the module's own call: the module is freed without being entered
            # again, its shutdown entry included.
            srv.wait_for(r"^VM_Call: bragame was interrupted by the error being handled: not entered$")
            srv.send("map tworooms")
            srv.wait_spawn("tworooms")
            self.assertTrue(srv.absent(r"^tg_shutdown"))
            state = srv.probe("t_state")
            self.assertEqual((state["inits"], state["restart"]), ("2", "0"))
            # the new map's world starts empty: nothing of the crashed map is still linked
            self.assertEqual(srv.probe("t_inbox -4000 -4000 -4000 4000 4000 4000")["count"], "0")
            self.assertEqual(srv.quit(), 0)

    def test_map_restart_restarts_the_module_in_place(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            srv.probe("t_tokens")
            before = int(srv.probe("t_frame")["time"])
            srv.send("map_restart 0")
            srv.wait_for(r"^tg_shutdown restart=1$")
            init = srv.wait_for(r"^tg_init time=(\d+) restart=1 ")
            self.assertGreaterEqual(int(init.group(1)), before)
            state = srv.probe("t_state")
            self.assertEqual((state["inits"], state["restart"]), ("2", "1"))
            self.assertGreater(int(srv.probe("t_tokens")["count"]), 0)  # the entity text is read afresh
            self.assertEqual(srv.quit(), 0)

    def test_restart_under_sv_pure_finds_no_bytecode_and_is_fatal(self):
        # a pure server loads bytecode only: the native module cannot come back after a restart
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            srv.send("sv_pure 1")
            srv.send("map_restart 0")
            self.assertEqual(srv.wait_exit(20), 3)
            self.assertIn("Can't find vm/bragame.brvm", srv.output)
            self.assertIn("VM_Restart on game failed", srv.output)


# ---- a 2048-bit RSA key for the challenge test, made here

_SMALL_PRIMES = [p for p in range(3, 2000, 2) if all(p % q for q in range(3, int(p ** 0.5) + 1, 2))]
_SMALL_PRODUCT = 1
for _p in _SMALL_PRIMES:
    _SMALL_PRODUCT *= _p


def _probable_prime(n, rounds=24):
    """Miller-Rabin after a sieve by the odd primes below 2000 (n is large and odd)."""
    if math.gcd(n, _SMALL_PRODUCT) != 1:
        return False
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        x = pow(random.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def _prime(bits):
    while True:
        c = random.getrandbits(bits) | (3 << (bits - 2)) | 1
        if _probable_prime(c):
            return c


def rsa_key(bits, e=65537):
    """(modulus, private exponent) of a fresh key whose modulus has exactly `bits` bits."""
    while True:
        p, q = _prime(bits // 2), _prime(bits // 2)
        phi = (p - 1) * (q - 1)
        if p != q and phi % e and (p * q).bit_length() == bits:
            return p * q, pow(e, -1, phi)


if __name__ == "__main__":
    main()
