"""Debian's tcpdump captures zdv-notify talking to the stand-in server on loopback; zdv-notify
import turns the capture into a session holding every exchange the stand-in recorded (the
request's size, user, type, module, fields, password given, code and description), and the
session, or the capture itself, replays against the stand-in with every code as recorded.

Captures are taken on loopback only, filtered to the stand-in's port (the kernel's choice)."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

NOTIFY, SERVER = sys.argv[1], sys.argv[2]
TCPDUMP = shutil.which("tcpdump") or "/usr/bin/tcpdump"
MARK = b"zdv-capture-test: every frame before this one is written"
COMPARED = ("bytes", "user", "type", "module", "fields", "password", "code", "description")


class Server:
    """The stand-in on a port of the kernel's choice, recording what it handles."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([SERVER, "--port", "0", "--quiet", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        match = re.match(r"listening on \S+:(\d+) ", line)
        if not match:
            self.proc.kill()
            raise AssertionError("the stand-in did not listen: " + line)
        self.port = match.group(1)

    def stop(self):
        self.proc.terminate()
        self.proc.communicate(timeout=30)
        self.proc.stdout.close()


class Tcpdump:
    """tcpdump writing every frame of the port as it sees it; stopped once a marker datagram
    sent after the traffic is in the file, so that nothing before it is lost."""

    def __init__(self, interface, port, path):
        self.path = path
        self.marker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.marker.bind(("127.0.0.1", 0))
        mark_port = self.marker.getsockname()[1]
        self.proc = subprocess.Popen(
            [TCPDUMP, "-i", interface, "-n", "-s", "8192", "-B", "65536", "--immediate-mode", "-U", "-Z", "root", "-w", path,
             f"tcp port {port} or udp port {mark_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # A slot of the ring per frame: 8 KiB frames (more than the longest request the tool
        # sends) in 64 MiB keep a busy machine's tcpdump from dropping any.
        said = []
        while len(said) < 5 and not (said and "listening on" in said[-1]):
            said.append(self.proc.stderr.readline())  # "data link type LINUX_SLL2" comes first
        if "listening on" not in said[-1]:
            self.proc.kill()
            self.proc.communicate()
            self.marker.close()
            raise unittest.SkipTest("tcpdump cannot capture here: " + "".join(said).strip())

    def stop(self):
        self.marker.sendto(MARK, self.marker.getsockname())
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with open(self.path, "rb") as f:
                if MARK in f.read():
                    break
            time.sleep(0.01)
        else:
            raise AssertionError("tcpdump never wrote the marker")
        self.proc.send_signal(2)
        _, said = self.proc.communicate(timeout=30)
        self.marker.close()
        dropped = re.search(r"(\d+) packets dropped by kernel", said)
        assert dropped and dropped.group(1) == "0", said


def notify(*args, env=None):
    return subprocess.run([NOTIFY, "--server", "127.0.0.1", *args], capture_output=True,
                          text=True, timeout=120, env=env)


def lines(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def by_peer(entries):
    return {e["peer"]: {k: e.get(k) for k in COMPARED} for e in entries}


class CapturedTraffic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("capturing needs root")
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def capture(self, name, interface, sends):
        """Runs `sends(port)` against a recording stand-in under tcpdump; the capture's path and
        the stand-in's record."""
        record, cap = self.path(name + ".record"), self.path(name + ".pcap")
        server = Server("--record", record)
        self.port = server.port
        try:
            dump = Tcpdump(interface, server.port, cap)
        except BaseException:
            server.stop()
            raise
        try:
            sends(server.port)
        finally:
            server.stop()
            dump.stop()
        return cap, lines(record)

    def import_capture(self, cap, *args):
        session = cap + ".session"
        run = subprocess.run([NOTIFY, "import", cap, "-o", session, "--capture-port", self.port,
                              *args],
                             capture_output=True, text=True, timeout=300)
        return run, session

    def check_same_exchanges(self, cap, recorded):
        run, session = self.import_capture(cap)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(f"exchanges: {len(recorded)}\n", run.stdout)
        self.assertIn("requests without a reply: 0\n", run.stdout)
        imported = lines(session)
        self.assertEqual(by_peer(imported), by_peer(recorded))
        return session

    def check_replays(self, source, *args):
        server = Server()
        try:
            run = notify("--port", server.port, "--replay", source, "--speed", "0",
                         "--expect-recorded", *args, env={**os.environ, "PW": "s3cret"})
        finally:
            server.stop()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_plain_sends_import_and_replay_as_recorded(self):
        def sends(port):
            env = {**os.environ, "PW": "s3cret"}
            for args in (["--user", "alice", "--module", "ATM07", "--field", "Amount=12.50"],
                         ["--user", "bob", "--password-env", "PW", "--field", "Card=4111111111111111",
                          "--field", "Note=caf\u00e9"],
                         ["--user", "carol", "--alarm-type", "ATM_POS Transaction"]):
                run = notify("--port", port, *args, env=env)
                self.assertEqual(run.returncode, 0, run.stderr)

        cap, recorded = self.capture("plain", "lo", sends)
        self.assertEqual(len(recorded), 3)
        session = self.check_same_exchanges(cap, recorded)
        with open(session, encoding="utf-8") as f:
            self.assertNotIn("s3cret", f.read())
        self.check_replays(session, "--password-env", "PW")
        # The capture itself, with the port it was taken on.
        self.check_replays(cap, "--capture-port", self.port, "--password-env", "PW")

        masked, session = self.import_capture(cap, "--mask", "Card")
        self.assertEqual(masked.returncode, 0, masked.stdout + masked.stderr)
        with open(session, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("4111111111111111", text)
        self.assertIn('"masked":["Card"]', text)

    def test_connections_at_once_import_whole(self):
        cap, recorded = self.capture("load", "lo", lambda port: self.assertEqual(notify(
            "--port", port, "--count", "200", "--concurrency", "8").returncode, 0))
        self.assertEqual(len(recorded), 200)
        self.check_same_exchanges(cap, recorded)

    def test_any_interface_gives_linux_cooked_v2_and_imports_whole(self):
        cap, recorded = self.capture("any", "any", lambda port: self.assertEqual(notify(
            "--port", port, "--count", "50", "--concurrency", "4").returncode, 0))
        with open(cap, "rb") as f:
            header = f.read(24)
        self.assertEqual(int.from_bytes(header[20:24], "little"), 276)  # LINKTYPE_LINUX_SLL2
        self.check_same_exchanges(cap, recorded)

    def test_a_capture_cut_off_keeps_what_is_whole(self):
        cap, recorded = self.capture("cut", "lo", lambda port: self.assertEqual(notify(
            "--port", port, "--count", "20").returncode, 0))
        with open(cap, "rb") as f:
            data = f.read()
        cut = self.path("cut-short.pcap")
        with open(cut, "wb") as f:
            f.write(data[:len(data) * 2 // 3 + 5])
        run, session = self.import_capture(cut)
        self.assertEqual(run.returncode, 14, run.stdout + run.stderr)
        self.assertIn("the file is cut short after frame", run.stdout)
        imported = by_peer(lines(session))
        whole = by_peer(recorded)
        self.assertTrue(0 < len(imported) < 20)
        for peer, exchange in imported.items():
            if exchange["code"] is not None:
                self.assertEqual(exchange, whole[peer])

    def test_what_is_no_capture_is_a_usage_error(self):
        self.port = "5500"
        not_capture = self.path("record.jsonl")
        with open(not_capture, "w") as f:
            f.write('{"time": "2026-12-16T21:17:02.831Z"}\n')
        run, session = self.import_capture(not_capture)
        self.assertEqual(run.returncode, 2)
        self.assertIn("not a capture", run.stderr)
        self.assertFalse(os.path.exists(session))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
