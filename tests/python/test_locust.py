"""Locust as the distributed engine: a master and two workers on loopback, headless, sending
through ZdvUser (placeholders, and a scenario's steps) to one stand-in server. Locust's statistics count exactly what the server
answered, with no failure."""
import csv
import os
import socket
import subprocess
import sys

import zdvnotify

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def locust(*args):
    return subprocess.Popen([sys.executable, "-m", "locust", "-f",
                             os.path.join(HERE, "locustfile.py"), "--loglevel", "WARNING", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def test_a_master_and_two_workers_count_what_the_server_answered(tmp_path):
    master_port = free_port()
    with zdvnotify.StandinServer() as server:
        master = locust("--master", "--headless", "--expect-workers", "2", "--users", "6",
                        "--spawn-rate", "6", "--run-time", "3s", "--stop-timeout", "10",
                        "--host", f"127.0.0.1:{server.port}", "--master-bind-host", "127.0.0.1",
                        "--master-bind-port", str(master_port), "--csv", str(tmp_path / "run"))
        workers = [locust("--worker", "--master-host", "127.0.0.1", "--master-port",
                          str(master_port)) for _ in range(2)]
        try:
            out, _ = master.communicate(timeout=90)
        finally:
            for w in workers:
                try:
                    w.communicate(timeout=30)
                except subprocess.TimeoutExpired:
                    w.kill()
                    w.communicate()
    assert master.returncode == 0, out
    with open(tmp_path / "run_stats.csv") as f:
        rows = {row["Name"]: row for row in csv.DictReader(f)}
    total = rows["Aggregated"]
    assert int(total["Request Count"]) > 0, out
    assert int(total["Request Count"]) == server.requests(), out
    assert int(total["Failure Count"]) == 0, out
    assert server.codes() == {"0": server.requests()}
    # Each class's requests under its own names: the alarm type, and the scenario's steps.
    assert int(rows["ATM_POS Transaction"]["Request Count"]) > 0
    assert int(rows["authorise"]["Request Count"]) > 0
    assert int(rows["authorise"]["Request Count"]) - int(rows["confirm"]["Request Count"]) in range(0, 7)  # a user stopped between steps
