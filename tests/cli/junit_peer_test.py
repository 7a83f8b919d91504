"""JUnit files as a CI server's parser reads them (Debian's junitparser, not ours).

A load's thresholds are its cases, one failing; a load without thresholds is one case; a
scenario's steps are its cases."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import junitparser

NOTIFY, SERVER = sys.argv[1], sys.argv[2]


class StandIn:
    """The stand-in server on a free port, declining every fourth request (or as told)."""

    def __init__(self, *args):
        self.args = list(args) or ["--reject-every", "4"]

    def __enter__(self):
        self.proc = subprocess.Popen([SERVER, "--port", "0", "--quiet", *self.args],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.port = line.split(":")[1].split()[0]
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def notify(*args):
    return subprocess.run([NOTIFY, "--server", "127.0.0.1", *args], capture_output=True,
                          text=True, timeout=60)


def cases(path):
    read = junitparser.JUnitXml.fromfile(path)
    suite = read if isinstance(read, junitparser.TestSuite) else next(iter(read))
    return suite, {case.name: case for case in suite}


class JunitFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_each_threshold_is_a_case(self):
        with StandIn() as server:
            run = notify("--port", server.port, "--count", "40", "--concurrency", "2",
                         "--threshold", "code:9<=25%", "--threshold", "errors<10%",
                         "--expect-code", "0", "--junit", self.path("t.xml"))
        self.assertEqual(run.returncode, 11, run.stdout + run.stderr)
        suite, by_name = cases(self.path("t.xml"))
        self.assertEqual(suite.name, "zdv-notify load")
        self.assertEqual((suite.tests, suite.failures), (2, 1))
        self.assertEqual(by_name["threshold code:9<=25%"].result, [])
        failed = by_name["threshold errors<10%"].result
        self.assertEqual(len(failed), 1)
        self.assertIsInstance(failed[0], junitparser.Failure)
        self.assertIn("25.000 %", failed[0].message)

    def test_a_load_without_thresholds_is_one_case(self):
        with StandIn() as server:
            run = notify("--port", server.port, "--count", "20", "--expect-code", "0",
                         "--junit", self.path("l.xml"))
        self.assertEqual(run.returncode, 9, run.stdout + run.stderr)
        suite, by_name = cases(self.path("l.xml"))
        self.assertEqual(suite.tests, 1)
        self.assertIn("5 of 20 cycles failed", by_name["every cycle"].result[0].message)

    def test_a_load_takes_the_runs_time_with_or_without_thresholds(self):
        for name, judged in (("plain", []), ("judged", ["--threshold", "errors<50%",
                                                          "--threshold", "p99<10s"])):
            with self.subTest(name), StandIn() as server:
                path = self.path(name + ".xml")
                run = notify("--port", server.port, "--duration", "600ms", "--interval", "20",
                             *judged, "--junit", path)
                self.assertIn(run.returncode, (0, 9), run.stdout + run.stderr)
                suite, by_name = cases(path)
                self.assertGreaterEqual(suite.time, 0.59, name)
                self.assertLess(suite.time, 5, name)
                for case in by_name.values():
                    # Every case of a load covers the whole run.
                    self.assertAlmostEqual(case.time, suite.time, places=3, msg=case.name)

    def test_a_scenarios_steps_are_cases(self):
        scenario = self.path("s.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"steps": [{"name": "approve", "expect": {"code": "0"}},
                                 {"name": "another", "expect": {"code": "0"}}]}, f)
        with StandIn() as server:
            run = notify("--port", server.port, "--scenario", scenario,
                         "--junit", self.path("s.xml"))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        suite, by_name = cases(self.path("s.xml"))
        self.assertEqual(sorted(by_name), ["another", "approve"])
        self.assertEqual(suite.failures, 0)

    def test_a_stopped_scenario_skips_the_steps_it_did_not_run(self):
        script = self.path("slow.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump({"rules": [{"match": {"nth": 3}, "delay_ms": 30000}]}, f)
        scenario = self.path("s.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"steps": [{"name": name, "expect": {"code": "0"}}
                                 for name in ("one", "two", "three", "four")]}, f)
        with StandIn("--script", script) as server:
            run = subprocess.Popen([NOTIFY, "--server", "127.0.0.1", "--port", server.port,
                                    "--timeout", "60000", "--scenario", scenario,
                                    "--junit", self.path("s.xml")],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            lines = [run.stdout.readline() for _ in range(4)]
            self.assertEqual(lines[-1], "ok 2 - two\n", lines)
            run.send_signal(signal.SIGINT)
            out, err = run.communicate(timeout=20)
        self.assertEqual(run.returncode, 130, out + err)
        suite, by_name = cases(self.path("s.xml"))
        self.assertEqual((suite.tests, suite.failures, suite.skipped), (4, 0, 2))
        for name in ("three", "four"):
            self.assertIsInstance(by_name[name].result[0], junitparser.Skipped)
            self.assertEqual(by_name[name].result[0].message, "not run: the run was interrupted")
        self.assertEqual(by_name["two"].result, [])
        properties = {p.name: p.value for p in suite.properties()}
        self.assertEqual(properties, {"interrupted": "true"})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
