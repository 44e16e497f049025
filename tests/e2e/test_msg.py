"""The delta coder's console command as an operator meets it."""
import unittest

from harness import READY, Engine, main


class ChangeVectors(unittest.TestCase):
    def test_change_vectors_is_a_command_and_quiet_on_an_idle_server(self):
        # nothing has been delta-coded yet, so the report is empty
        with Engine() as e:
            e.wait_for(READY)
            e.send("changeVectors", "echo after-report", "quit")
            self.assertEqual(e.wait(), 0)
            tail = e.output.split(READY, 1)[1]
            self.assertNotIn("Unknown command", tail)
            self.assertNotIn(" used ", tail)
            self.assertIn("after-report", tail)


if __name__ == "__main__":
    main()
