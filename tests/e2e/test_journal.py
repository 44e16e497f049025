"""Journal recording and replay with the real engine: a run recorded with
journal 1 is replayed by journal 2 without any console input, running the
same commands in the same order, and damaged or missing journals leave the
engine running on live input."""
import os
import struct
import unittest

from harness import READY, Engine, in_network_namespace, main


def record(time, type_, value=0, value2=0, payload=b""):
    return struct.pack("<6i", time, type_, value, value2, len(payload), 0) + payload


class Journal(unittest.TestCase):
    def test_a_recorded_run_replays_its_commands(self):
        # Each run in a network namespace of its own: the socket lines it prints
        # are then the same whatever else is bound on the machine.
        with Engine(args=["+set", "journal", "1"], wrap=in_network_namespace) as rec:
            rec.wait_for(READY)
            self.assertIn("Journaling events\n", rec.output)
            rec.command("echo recorded-one", "recorded-one\n")
            rec.command("set jvar 42", "")
            rec.command("echo recorded-two $jvar$", "recorded-two 42\n")
            rec.send("quit")
            self.assertEqual(rec.wait(), 0)
            journal = os.path.join(rec.home, "main", "journal_0000.dat")
            self.assertTrue(os.path.exists(journal))
            self.assertTrue(os.path.exists(os.path.join(rec.home, "main", "journal_data_0000.dat")))
            recorded = rec.output[rec.output.index(READY):]

            # The replay reads nothing from its console: the journal ends in quit.
            with Engine(args=["+set", "journal", "2"], base=rec.base, home=rec.home,
                        wrap=in_network_namespace) as rep:
                rep.proc.stdin.close()
                self.assertEqual(rep.wait(), 0)
                out = rep.output
                self.assertIn("Replaying journaled events\n", out)
                self.assertEqual(out[out.index(READY):], recorded)

    def test_a_damaged_journal_hands_over_to_live_input(self):
        with Engine() as probe:  # makes the folders
            probe.wait_for(READY)
            probe.send("quit")
            probe.wait()
            main_dir = os.path.join(probe.home, "main")
            os.makedirs(main_dir, exist_ok=True)
            line = b"echo from-journal\0"
            data = (record(1, 5, payload=line) + record(2, 6, payload=b"short") + record(3, 0)
                    + record(4, 5, payload=b"x" * 40)[:30])
            with open(os.path.join(main_dir, "journal_cut.dat"), "wb") as f:
                f.write(data)
            open(os.path.join(main_dir, "journal_data_cut.dat"), "wb").close()
            with Engine(args=["+set", "journal", "_cut"], base=probe.base, home=probe.home) as e:
                e.wait_for("from-journal\n")
                e.wait_for(READY)
                e.command("echo live-again", "live-again\n")
                e.command("journal", '"journal" is:"_cut^7"')
                e.send("quit")
                self.assertEqual(e.wait(), 0)

    def test_missing_journal_files_switch_journaling_off(self):
        with Engine(args=["+set", "journal", "2"]) as e:
            e.wait_for(READY)
            self.assertIn("Couldn't open journal files\n", e.output)
            e.command("echo live-input", "live-input\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)


if __name__ == "__main__":
    main()
