"""A dedicated server's life as an operator sees it: spawning generated maps
with the test game module, its game frames at sv_fps, map_restart, map
changes, killserver and quit, refusals and crashes that end a map but not
the process, and the operator commands' tables."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import main  # noqa: E402
from server_harness import Server  # noqa: E402

SPAWN_END = "-----------------------------------"


class Spawning(unittest.TestCase):
    def test_spawn_runs_frames_at_sv_fps_and_quits_cleanly(self):
        with Server(map="tworooms", sets={"sv_fps": 20}) as srv:
            srv.wait_spawn("tworooms")
            out = srv.output
            i = out.find("------ Server Initialization ------")
            self.assertGreaterEqual(i, 0)
            self.assertLess(i, out.find("Server: tworooms"))
            self.assertLess(out.find("Server: tworooms"), out.find(SPAWN_END))
            # Six settling frames of 100 ms, the re-admission frame, then frames of 1000/20 ms.
            self.assertIn("tg_init time=0 restart=0", out)
            r = srv.probe("t_frame")
            t, frames = int(r["time"]), int(r["frames"])
            self.assertEqual((t - 700) % 50, 0, r)
            r2 = srv.probe("t_frame")
            self.assertGreaterEqual(int(r2["frames"]), frames)
            self.assertEqual((int(r2["time"]) - 700) % 50, 0, r2)
            self.assertEqual(srv.probe("t_cvar mapname")["value"], "tworooms")
            self.assertNotIn("Hitch warning", srv.output)
            self.assertEqual(srv.quit(), 0)
            self.assertIn("----- Server Shutdown -----", srv.output)
            self.assertIn("tg_shutdown restart=0", srv.output)

    def test_fps_outside_its_range_is_pulled_in(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            for value, want in (("0", "10"), ("5000", "1000")):
                srv.send("sv_fps %s" % value)
                r = srv.probe("t_frame")  # a frame has run with the new value
                srv.probe("t_frame")
                self.assertEqual(srv.probe("t_cvar sv_fps")["value"], want)
            self.assertEqual(srv.quit(), 0)

    def test_map_restart_twice_in_one_line_restarts_once(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            before = int(srv.probe("t_state")["inits"])
            srv.send("map_restart 0; map_restart 0")
            srv.wait_for(r"tg_init time=\d+ restart=1")
            r = srv.probe("t_state")
            self.assertEqual(int(r["inits"]), before + 1, r)
            self.assertEqual(r["restart"], "1")
            # A later frame may restart again.
            srv.send("map_restart")
            srv.wait_for(r"tg_init time=\d+ restart=1")
            self.assertEqual(int(srv.probe("t_state")["inits"]), before + 2)
            self.assertEqual(srv.quit(), 0)

    def test_map_change_killserver_and_status(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            srv.send("map tworooms")
            srv.wait_spawn("tworooms")
            self.assertEqual(srv.probe("t_cvar mapname")["value"], "tworooms")
            srv.command("status", r"map: tworooms")
            srv.command("killserver", r"----- Server Shutdown -----")
            srv.wait_for(r"---------------------------")
            srv.command("status", r'Unknown command "status"')
            srv.command("map_restart", r'Unknown command "map_restart"|Server is not running')
            # The map commands stay: a new spawn works after a kill.
            srv.send("map box")
            srv.wait_spawn("box")
            self.assertEqual(srv.quit(), 0)

    def test_missing_map_leaves_the_running_one_alone(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            frames = int(srv.probe("t_frame")["frames"])
            srv.command("map nosuchmap", r"Can't find map maps/nosuchmap\.bsp")
            self.assertEqual(srv.probe("t_cvar mapname")["value"], "box")
            self.assertGreater(int(srv.probe("t_frame")["frames"]), frames)
            self.assertEqual(srv.quit(), 0)


class Crashes(unittest.TestCase):
    def test_damaged_map_ends_with_server_crashed_and_the_next_map_spawns(self):
        damaged = {"maps/damaged.bsp": b"IBSP\x2f\x00\x00\x00" + b"\x07" * 40}
        with Server(map="box", files=damaged) as srv:
            srv.wait_spawn("box")
            srv.send("map damaged")
            srv.wait_for(r"Server crashed: ")
            srv.command("status", r'Unknown command "status"')
            srv.send("map tworooms")
            srv.wait_spawn("tworooms")
            self.assertEqual(srv.quit(), 0)

    def test_drop_error_inside_a_module_call_ends_the_map_only(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            srv.send("t_error something broke")
            srv.wait_for(r"Server crashed: something broke")
            srv.command("status", r'Unknown command "status"')
            srv.send("map box")
            srv.wait_spawn("box")
            self.assertEqual(srv.quit(), 0)

    def test_drop_error_inside_a_game_frame_ends_the_map_only(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            srv.send("set tg_frameerror frame went wrong")
            srv.wait_for(r"Server crashed: frame went wrong")
            srv.command("status", r'Unknown command "status"')
            srv.send("set tg_frameerror \"\"")
            srv.send("map tworooms")
            srv.wait_spawn("tworooms")
            self.assertEqual(srv.probe("t_cvar mapname")["value"], "tworooms")
            self.assertEqual(srv.quit(), 0)

    def test_bad_registration_in_game_init_ends_the_map(self):
        with Server(map="box", variant="count1025") as srv:
            srv.wait_for(r"Server crashed: SV_LocateGameData: bad parameters")
            srv.command("status", r'Unknown command "status"')
            srv.command("echo still-here", r"still-here")
            self.assertEqual(srv.quit(), 0)


class OperatorCommands(unittest.TestCase):
    def test_status_serverinfo_systeminfo_and_dumpuser_with_a_bot(self):
        with Server(map="box", sets={"sv_hostname": "Lifecycle Test"}) as srv:
            srv.wait_spawn("box")
            srv.probe("t_addbot 0")
            m = srv.command("status", r"num score ping name\s+lastmsg address\s+brport rate\n"
                                      r"--- ----- ---- -+ -+ -+ -+ -+\n(.*)\n")
            self.assertRegex(m.group(1), r"^  1 +0 +0 ")
            srv.command("serverinfo", r"Server info settings:")
            srv.wait_for(r"sv_hostname\s+Lifecycle Test")
            srv.command("systeminfo", r"System info settings:")
            srv.wait_for(r"sv_serverid\s+\d+")
            srv.command("dumpuser", r"Usage: info <userid>")
            srv.command("dumpuser nobody", r"Player nobody is not on the server")
            self.assertEqual(srv.quit(), 0)

    def test_bad_game_folder_on_the_command_line_stays_empty(self):
        with Server(map=None, args=["+set", "fs_game", "../x", "+set", "fs_basegame", "a/b"]) as srv:
            srv.wait_for(r"--- Common Initialization Complete ---")
            srv.command("fs_game", r'"fs_game" is:"\^7" default:"\^7"')
            srv.command("fs_basegame", r'"fs_basegame" is:"\^7" default:"\^7"')
            self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    main()
