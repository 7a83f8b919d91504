"""Three workers of one run against one stand-in server, merged by zdv-notify merge.

Merging is exact: the merged count and codes are the server's own, the merged histogram is the
workers' summed count for count, and HdrHistogram's Java tools count the merged interval log
the same. Files that are not one run's workers, once each, are refused naming the file.

Where the test may make network namespaces (root, with iproute2's ip), the server and each
worker are hosts of their own on a bridge in a namespace of its own; elsewhere all is on
loopback."""
import collections
import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netns_hosts import Hosts  # noqa: E402

NOTIFY, SERVER = sys.argv[1], sys.argv[2]
JAR = "/usr/share/java/hdrhistogram.jar"
WORKERS = 3


def server_summary(text):
    """Requests and codes from the stand-in's summary when it stops."""
    total = int(re.search(r"^requests: (\d+)$", text, re.M).group(1))
    codes = {m.group(1): int(m.group(2)) for m in re.finditer(r"^  (\d+)  .*: (\d+)$", text, re.M)}
    return total, codes


def buckets(histogram):
    return collections.Counter({index: count for index, count in histogram["buckets"]})


class MergedWorkers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.hosts = Hosts(WORKERS + 1)  # the server is the last
        try:
            cls.run_workers()
        except BaseException:
            cls.hosts.remove()
            raise

    @classmethod
    def run_workers(cls):
        print("workers and server", "each a host of its own in a network namespace"
              if cls.hosts.isolated else "on loopback", file=sys.stderr)
        at = cls.hosts.address(WORKERS)
        server = subprocess.Popen(
            cls.hosts.command(WORKERS, [SERVER, "--address", at, "--port", "0", "--quiet",
                                        "--reject-every", "7"]),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            port = re.match(r"listening on \S+:(\d+) ", server.stdout.readline()).group(1)
            cls.run_against(at, port)
        finally:
            server.terminate()
            out, _ = server.communicate(timeout=10)
        cls.server_total, cls.server_codes = server_summary(out)

    @classmethod
    def run_against(cls, at, port):
        workers = [subprocess.Popen(
            cls.hosts.command(i, [
                NOTIFY, "--server", at, "--port", port, "--count", "2000", "--rate", "1000",
                "--concurrency", "2", "--workers", str(WORKERS), "--worker-index", str(i),
                "--run-id", "nightly-1", "--save", cls.path(f"w{i}.json"),
                "--hlog", cls.path(f"w{i}.hlog")]),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            for i in range(WORKERS)]
        for w in workers:
            _, err = w.communicate(timeout=60)
            assert w.returncode == 0, err

    @classmethod
    def tearDownClass(cls):
        cls.hosts.remove()
        cls.dir.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir.name, name)

    def merge(self, *args):
        return subprocess.run([NOTIFY, "merge", *args], capture_output=True, text=True,
                              timeout=60)

    def saved(self, name):
        with open(self.path(name)) as f:
            return json.load(f)

    def test_saved_runs_merge_to_what_the_server_answered(self):
        files = [self.path(f"w{i}.json") for i in range(WORKERS)]
        run = self.merge(*files, "--json", "--save", self.path("merged.json"),
                         "--threshold", "p99<1s", "--threshold", "errors<1%")
        self.assertEqual(run.returncode, 0, run.stderr)
        summary = json.loads(run.stdout)
        self.assertEqual(summary["cycles"], 2000)
        self.assertEqual(summary["cycles"], self.server_total)
        self.assertEqual(summary["codes"], self.server_codes)

        merged = self.saved("merged.json")["run"]
        for kind in ("cycle", "service", "connect"):
            summed = sum((buckets(self.saved(f"w{i}.json")["run"]["histograms"][kind])
                          for i in range(WORKERS)), collections.Counter())
            self.assertEqual(buckets(merged["histograms"][kind]), summed, kind)
        self.assertEqual(sum(t["cycles"] for t in merged["timeline"]), 2000)

    def test_interval_logs_merge_count_for_count(self):
        logs = [self.path(f"w{i}.hlog") for i in range(WORKERS)]
        run = self.merge(*logs, "--json", "--hlog", self.path("merged.hlog"),
                         "--threshold", "p50<1s")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(json.loads(run.stdout)["cycles"], self.server_total)
        by_saved = self.merge(*[self.path(f"w{i}.json") for i in range(WORKERS)], "--json")
        self.assertEqual(json.loads(run.stdout)["cycle_ms"]["p99"],
                         json.loads(by_saved.stdout)["cycle_ms"]["p99"])
        self.assertEqual(self.merge(*logs, "--threshold", "errors<1%").returncode, 2)
        self.assertEqual(self.merge(*logs, "--save", self.path("no.json")).returncode, 2)
        self.assertIsNone(json.loads(run.stdout)["codes"])  # not known, rather than none
        if shutil.which("java") is None or not os.path.exists(JAR):
            self.skipTest("no Java or no libhdrhistogram-java here")
        java = subprocess.run(["java", "-cp", JAR, "org.HdrHistogram.HistogramLogProcessor",
                               "-i", self.path("merged.hlog"), "-csv"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(java.returncode, 0, java.stderr)
        rows = csv.DictReader(line for line in java.stdout.splitlines()
                              if not line.startswith("#"))
        self.assertEqual(max(int(row["TotalCount"]) for row in rows), self.server_total)

    def test_files_that_are_not_one_runs_workers_are_refused_naming_the_file(self):
        w = [self.path(f"w{i}.json") for i in range(WORKERS)]
        other = self.path("other.json")
        with open(w[2]) as f:
            text = json.load(f)
        text["worker"]["run_id"] = "nightly-2"
        with open(other, "w") as f:
            json.dump(text, f)
        cases = [
            ((w[0], w[1]), "worker 2 of 3 of run \"nightly-1\" is missing"),
            ((w[0], w[1], w[1], w[2]), f"{w[1]}: worker 1 of 3 of run \"nightly-1\" again"),
            ((w[0], w[1], other), f"{other}: worker 2 of 3 of run \"nightly-2\", but"),
            ((w[0], w[1], self.path("w2.hlog")), "cannot be merged together"),
            ((w[0], self.path("none.json")), "none.json"),
        ]
        for files, says in cases:
            run = self.merge(*files)
            self.assertEqual(run.returncode, 2, files)
            self.assertIn(says, run.stderr, files)
            self.assertEqual(run.stdout, "", files)

    def edited(self, name, edit):
        """A copy of worker 2's saved run, edited."""
        with open(self.path("w2.json")) as f:
            run = json.load(f)
        edit(run)
        path = self.path(name)
        with open(path, "w") as f:
            json.dump(run, f)
        return path

    def test_numbers_out_of_their_range_are_refused_naming_the_file(self):
        w = [self.path(f"w{i}.json") for i in range(WORKERS)]

        def setter(*keys, value):
            def edit(run):
                at = run
                for key in keys[:-1]:
                    at = at[key]
                at[keys[-1]] = value
            return edit

        most = 2**63 - 1

        def huge(run):
            run["run"]["cycles"] = most
            run["run"]["outcomes"] = {"reported": most}

        huge_one = self.edited("huge1.json", lambda run: (huge(run), setter(
            "worker", "index", value=1)(run)))
        huge_two = self.edited("huge2.json", huge)
        cases = [
            (setter("run", "cycles", value=-1), "run.cycles must be a count"),
            (setter("run", "cycles", value=2**64 - 1), "run.cycles must be a count"),
            (setter("run", "failures", value=1.5), "run.failures must be a count"),
            (setter("run", "seconds", value=-100), "run.seconds must be a number from 0"),
            (setter("run", "started_epoch_s", value=1e300),
             "run.started_epoch_s must be a time within a year of now"),
            (setter("worker", "of", value=4294967298), "worker.of must be a whole number from 1"),
            (setter("worker", "of", value=1025), "worker.of must be a whole number from 1 to 1024"),
            (setter("run", "rate_asked", value=-5), "run.rate_asked must be a number from 0"),
        ]
        for n, (edit, says) in enumerate(cases):
            bad = self.edited(f"bad{n}.json", edit)
            run = self.merge(w[0], w[1], bad)
            self.assertEqual(run.returncode, 2, says)
            self.assertIn(f"{bad}: {says}", run.stderr)
            compared = subprocess.run([NOTIFY, "compare", w[0], bad], capture_output=True,
                                      text=True, timeout=60)
            self.assertEqual(compared.returncode, 2, says)
            self.assertIn(says, compared.stderr)
        summed = self.merge(w[0], huge_one, huge_two)
        self.assertEqual(summed.returncode, 2, summed.stdout)
        self.assertIn("are more than a count holds", summed.stderr)

        with open(self.path("w2.hlog")) as f:
            log = f.read()
        start = re.search(r"#\[StartTime: (\S+) ", log).group(1)
        for n, value in enumerate(["100000000000000000000000", "nan", "inf", "-5"]):
            bad = self.path(f"bad{n}.hlog")
            with open(bad, "w") as f:
                f.write(log.replace(f"StartTime: {start} ", f"StartTime: {value} ")
                        .replace(f"BaseTime: {start} ", f"BaseTime: {value} "))
            run = self.merge(self.path("w0.hlog"), self.path("w1.hlog"), bad)
            self.assertEqual(run.returncode, 2, value)
            self.assertIn(f"{bad}:", run.stderr)
            self.assertIn("a start time that is not a number of seconds", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
