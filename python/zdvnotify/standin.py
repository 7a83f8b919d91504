"""The real stand-in server program, started on a free port for as long as a with-block lasts."""
import collections
import queue
import re
import shutil
import signal
import subprocess
import threading

_LISTENING = re.compile(r"^listening on ([0-9.]+):(\d+) ")
_KEPT_LINES = 1000


class StandinServer:
    """zdv-standin-server with the given options (as its command line takes them), on a free
    loopback port unless --port is among them.

    with StandinServer("--reject-every", "4") as server:
        send("127.0.0.1", server.port, compose())

    What the server prints is read as it comes (so that its log never holds it up); `lines`
    keeps the last thousand, and `summary` what it printed when it stopped. `launcher` runs it
    under another command (["ip", "netns", "exec", "lab"], ["taskset", "-c", "1"])."""

    def __init__(self, *options, program=None, launcher=(), startup_timeout=10.0):
        self.program = program or shutil.which("zdv-standin-server")
        if not self.program:
            raise FileNotFoundError("zdv-standin-server is not on PATH; give program=")
        self.options = [str(o) for o in options]
        self.launcher = [str(word) for word in launcher]
        self.startup_timeout = startup_timeout
        self.host = "127.0.0.1"
        self.port = None
        self.lines = collections.deque(maxlen=_KEPT_LINES)
        self.summary = ""
        self._proc = None
        self._reader = None

    def __enter__(self):
        args = [*self.launcher, self.program, *self.options]
        if "--port" not in self.options:
            args += ["--port", "0"]
        self._proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, text=True, errors="replace")
        first = queue.Queue()
        self._reader = threading.Thread(target=self._read, args=(first,), daemon=True)
        self._reader.start()
        try:
            line = first.get(timeout=self.startup_timeout)
        except queue.Empty:
            line = ""
        found = _LISTENING.match(line)
        if not found:
            self._stop()
            raise RuntimeError(f"{self.program} did not start: {line}{self._text()}".strip())
        self.host, self.port = found.group(1), int(found.group(2))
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

    def _stop(self):
        if self._proc is None:
            return
        if self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
        try:
            self._proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._reader.join(timeout=10)
        self._proc.stdout.close()
        self._proc = None

    def requests(self):
        """The requests the server counted, from its summary once it stopped."""
        found = re.search(r"^requests: (\d+)$", self.summary, re.M)
        return int(found.group(1)) if found else None

    def codes(self):
        """Return code -> count, from its summary once it stopped."""
        return {m.group(1): int(m.group(2))
                for m in re.finditer(r"^  (\S+)  .*: (\d+)$", self.summary, re.M)}
