"""The real stand-in server program, started on a free port for as long as a with-block lasts."""
import collections
import os
import queue
import re
import shutil
import signal
import subprocess
import threading

# "listening on 127.0.0.1:5500 (...)" or "listening on [::1]:5500 (...)".
_LISTENING = re.compile(r"^listening on (?:\[([0-9A-Fa-f:.%]+)\]|([0-9.]+)):(\d+) ")
_KEPT_LINES = 1000


class StandinServer:
    """zdv-standin-server with the given options (as its command line takes them), on a free
    loopback port unless --port is among them.

    with StandinServer("--reject-every", "4") as server:
        send("127.0.0.1", server.port, compose())

    What the server prints is read as it comes (so that its log never holds it up); `lines`
    keeps the last thousand, and `summary` what it printed when it stopped. `launcher` runs it
    under another command (["ip", "netns", "exec", "lab"], ["taskset", "-c", "1"]).

    The server runs in a process group of its own: starting gives up after `startup_timeout`
    seconds and stopping after `stop_timeout` (SIGTERM, then SIGKILL), and either ends every
    process of the group, a child that keeps the server's output open included."""

    def __init__(self, *options, program=None, launcher=(), startup_timeout=10.0,
                 stop_timeout=10.0):
        self.program = program or shutil.which("zdv-standin-server")
        if not self.program:
            raise FileNotFoundError("zdv-standin-server is not on PATH; give program=")
        self.options = [str(o) for o in options]
        self.launcher = [str(word) for word in launcher]
        self.startup_timeout = startup_timeout
        self.stop_timeout = stop_timeout
        self.host = "127.0.0.1"
        self.port = None
        self.lines = collections.deque(maxlen=_KEPT_LINES)
        self.summary = ""
        self._proc = None
        self._reader = None

    def __enter__(self):
        args = [*self.launcher, self.program, *self.options]
        if not any(o == "--port" or o.startswith("--port=") for o in self.options):
            args += ["--port", "0"]
        self._proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, text=True, errors="replace",
                                      start_new_session=True)
        first = queue.Queue()
        self._reader = threading.Thread(target=self._read, args=(first,), daemon=True)
        self._reader.start()
        try:
            line = first.get(timeout=self.startup_timeout)
        except queue.Empty:
            line = ""
        found = _LISTENING.match(line)
        if not found:
            self._stop(grace=0)
            raise RuntimeError(f"{self.program} did not start: {line}{self._text()}".strip())
        self.host, self.port = found.group(1) or found.group(2), int(found.group(3))
        return self

    def __exit__(self, *_):
        self._stop()
        text = self._text()
        at = text.rfind("requests: ")
        self.summary = text[at:] if at >= 0 else text

    def _read(self, first):
        for n, line in enumerate(self._proc.stdout):
            if n == 0:
                first.put(line)
            else:
                self.lines.append(line)
        first.put("")

    def _text(self):
        return "".join(self.lines)

    def _stop(self, grace=None):
        """Ends the server within `grace` seconds (stop_timeout unless given): SIGTERM, then
        SIGKILL; then whatever is left of its process group."""
        if self._proc is None:
            return
        grace = self.stop_timeout if grace is None else grace
        if self._proc.poll() is None and grace > 0:
            self._signal_group(signal.SIGTERM)
            try:
                self._proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                pass
        # Children that outlive the server would hold its output open, and run on.
        self._signal_group(signal.SIGKILL)
        self._proc.wait()
        self._reader.join(timeout=max(grace, 1))
        if not self._reader.is_alive():
            self._proc.stdout.close()
        self._proc = None

    def _signal_group(self, signum):
        try:
            os.killpg(self._proc.pid, signum)
        except ProcessLookupError:
            pass

    def requests(self):
        """The requests the server counted, from its summary once it stopped."""
        found = re.search(r"^requests: (\d+)$", self.summary, re.M)
        return int(found.group(1)) if found else None

    def codes(self):
        """Return code -> count, from its summary once it stopped."""
        return {m.group(1): int(m.group(2))
                for m in re.finditer(r"^  (\S+)  .*: (\d+)$", self.summary, re.M)}
