"""Interval logs as HdrHistogram's own tools read them (Debian's libhdrhistogram-java).

The Java HistogramLogProcessor must find, in a load's --hlog, the very counts zdv-notify printed:
the same total, the same percentiles within one bucket, each second's count as the timeline's."""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

NOTIFY, SERVER = sys.argv[1], sys.argv[2]
JAR = "/usr/share/java/hdrhistogram.jar"
PROCESSOR = "org.HdrHistogram.HistogramLogProcessor"


class StandIn:
    def __enter__(self):
        self.proc = subprocess.Popen([SERVER, "--port", "0", "--quiet", "--service-ms", "1", "--service-slots", "64"],
                                     stdout=subprocess.PIPE, text=True)
        self.port = self.proc.stdout.readline().split(":")[1].split()[0]
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def distribution(path):
    """Percentile -> (value, total count) from an .hgrm, ours or the Java tool's."""
    lines = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and not line.startswith("#") and parts[0][0].isdigit():
                lines[parts[1]] = (float(parts[0]), int(parts[2]))
    return lines


class IntervalLogs(unittest.TestCase):
    def setUp(self):
        if shutil.which("java") is None or not os.path.exists(JAR):
            self.skipTest("no Java or no libhdrhistogram-java here")
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_hdrhistograms_tools_read_the_counts_we_printed(self):
        with StandIn() as server:
            run = subprocess.run(
                [NOTIFY, "--server", "127.0.0.1", "--port", server.port, "--rate", "800",
                 "--duration", "2.5", "--concurrency", "4", "--json", "--hlog",
                 self.path("run.hlog"), "--histogram", self.path("ours.hgrm")],
                capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        summary = json.loads(run.stdout)
        java = subprocess.run(["java", "-cp", JAR, PROCESSOR, "-i", self.path("run.hlog"),
                               "-o", self.path("java"), "-csv"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(java.returncode, 0, java.stderr)

        ours = distribution(self.path("ours.hgrm"))
        with open(self.path("java.hgrm")) as f:
            theirs = {row["Percentile"]: (float(row["Value"]), int(row["TotalCount"]))
                      for row in csv.DictReader(line for line in f if not line.startswith("#"))}
        self.assertEqual(theirs["1.000000000000"][1], summary["cycles"])
        shared = set(ours) & set(theirs)
        self.assertGreater(len(shared), 20)
        for level in shared:
            (a, count_a), (b, count_b) = ours[level], theirs[level]
            self.assertEqual(count_a, count_b, level)
            # One bucket is a thousandth of the value; the texts are rounded to a microsecond.
            self.assertLessEqual(abs(a - b), max(a, b) / 1000 + 0.0011, level)

        with open(self.path("java")) as f:
            intervals = [row for row in csv.DictReader(line for line in f
                                                       if not line.startswith("#"))]
        per_second = [t["cycles"] for t in summary["timeline"]]
        self.assertEqual([int(row["Int_Count"]) for row in intervals], per_second)
        self.assertEqual(int(intervals[-1]["Total_Count"]), summary["cycles"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
