"""Locust as the distributed engine: a master and two workers, headless, sending through ZdvUser
(placeholders, and a scenario's steps) to one stand-in server; each a host of its own in a
network namespace where the test may make them, else all on loopback. Locust's statistics count
exactly what the server answered, with no failure."""
import csv
import os
import socket
import subprocess
import sys

import zdvnotify

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from netns_hosts import Hosts  # noqa: E402

SERVER, MASTER, WORKERS = 0, 1, (2, 3)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def locust(hosts, host, *args):
    return subprocess.Popen(
        hosts.command(host, [sys.executable, "-m", "locust", "-f",
                             os.path.join(HERE, "locustfile.py"), "--loglevel", "WARNING", *args]),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def test_a_master_and_two_workers_count_what_the_server_answered(tmp_path):
    master_port = free_port()
    with Hosts(4) as hosts, zdvnotify.StandinServer(
            "--address", hosts.address(SERVER), launcher=hosts.command(SERVER, [])) as server:
        master_at = hosts.address(MASTER)
        master = locust(hosts, MASTER, "--master", "--headless", "--expect-workers", "2",
                        "--users", "6", "--spawn-rate", "6", "--run-time", "3s",
                        "--stop-timeout", "10", "--host", f"{server.host}:{server.port}",
                        "--master-bind-host", master_at, "--master-bind-port", str(master_port),
                        "--csv", str(tmp_path / "run"))
        workers = [locust(hosts, i, "--worker", "--master-host", master_at, "--master-port",
                          str(master_port)) for i in WORKERS]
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
    print(f"locust counted {total['Request Count']} requests, {total['Failure Count']} failures; "
          f"the server answered {server.requests()}; namespaces: {hosts.isolated}")
    assert int(total["Request Count"]) > 0, out
    assert int(total["Request Count"]) == server.requests(), out
    assert int(total["Failure Count"]) == 0, out
    assert server.codes() == {"0": server.requests()}
    # Each class's requests under its own names: the alarm type, and the scenario's steps.
    assert int(rows["ATM_POS Transaction"]["Request Count"]) > 0
    assert int(rows["authorise"]["Request Count"]) > 0
    assert int(rows["authorise"]["Request Count"]) - int(rows["confirm"]["Request Count"]) in range(0, 7)  # a user stopped between steps


def test_one_process_keeps_a_cycle_in_flight_per_user(tmp_path):
    """50 users without a pause against a server answering in 50 ms: each user's cycle waits for
    no other's, so the rate is near 50 / 0.05 s, far above what a pool of 10 threads allows
    (200/s). The bound is loose: the figure itself comes from a manual run."""
    with zdvnotify.StandinServer("--fault", "delay", "--fault-ms", "50", "--quiet") as server:
        run = subprocess.run(
            [sys.executable, "-m", "locust", "-f", os.path.join(HERE, "locust_wide.py"),
             "--headless", "--users", "50", "--spawn-rate", "50", "--run-time", "4s",
             "--stop-timeout", "5", "--loglevel", "WARNING", "--host",
             f"{server.host}:{server.port}", "--csv", str(tmp_path / "wide")],
            capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    with open(tmp_path / "wide_stats.csv") as f:
        total = next(row for row in csv.DictReader(f) if row["Name"] == "Aggregated")
    rate = float(total["Requests/s"])
    print(f"50 users, 50 ms a cycle: {rate:.0f} requests/s")
    assert int(total["Failure Count"]) == 0
    assert rate >= 500, rate
