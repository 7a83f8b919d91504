#!/usr/bin/env python3
"""The README check itself: an exit status must be exactly the one shown, a status printed after
a pipe is refused, and the sessions' fixed ports are their own while the machine's are taken.

Usage: readme_check_test.py readme_sessions.py"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv[1]

# A session that listens on the README's usual port, inside the check's own network.
BIND_5500 = ("python3 -c 'import socket; s = socket.socket(); "
             "s.bind((\"127.0.0.1\", 5500)); s.listen(); print(\"listening on 5500\")'")


def check(session):
    with tempfile.TemporaryDirectory() as folder:
        readme = os.path.join(folder, "README.md")
        with open(readme, "w", encoding="utf-8") as f:
            f.write("A session:\n\n" + "".join("    " + line + "\n" for line in session) + "\n")
        return subprocess.run([sys.executable, CHECK, readme], capture_output=True, text=True,
                              timeout=60)


class ReadmeCheck(unittest.TestCase):
    def test_exit_statuses_are_compared_exactly(self):
        cases = [
            (["$ false; echo \"exit $?\"", "exit 1"], 0, ""),
            (["$ false; echo \"exit $?\"", "exit 0"], 1, "-- it printed:\nexit 1"),
            (["$ (exit 11) | tail -3; echo \"exit ${PIPESTATUS[0]}\"", "exit 11"], 0, ""),
            (["$ (exit 11) | tail -3; echo \"exit ${PIPESTATUS[0]}\"", "exit 0"], 1,
             "-- it printed:\nexit 11"),
            (["$ (exit 11) | tail -3; echo \"exit $?\"", "exit 0"], 1,
             "prints a status that is not the command's own"),
            (["$ false | cat", "$ echo $?", "0"], 1, "$ echo $?\n-- prints a status"),
            # Other numbers still stand for any number.
            (["$ echo 'took 12.5 s'", "took 3.0 s"], 0, ""),
        ]
        for session, status, says in cases:
            with self.subTest(session[0]):
                run = check(session)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(says, run.stdout)

    def test_the_sessions_ports_are_their_own(self):
        # Port 5500 taken on the machine (by this test, or already by someone else).
        held = socket.socket()
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            held.bind(("127.0.0.1", 5500))
            held.listen()
        except OSError:
            pass
        with held:
            run = check(["$ " + BIND_5500, "listening on 5500"])
        if run.returncode == 77:
            self.skipTest(run.stdout)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
