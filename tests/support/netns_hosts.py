"""Hosts for a test: each in a network namespace of its own on one bridge (itself in a namespace,
so nothing outside changes), where the test may make them (root, with iproute2's ip); else
loopback for all. Traffic stays among the namespaces the test made."""
import atexit
import os
import shutil
import subprocess


class Hosts:
    """Hosts in network namespaces made for the test, on one bridge, or loopback for all."""

    SUBNET = "10.231.77."

    def __init__(self, count):
        self.tag = f"zdv{os.getpid() % 100000}"
        self.names = [f"{self.tag}h{i}" for i in range(count)]
        self.made = []
        atexit.register(self.remove)  # whatever becomes of the test
        self.isolated = os.geteuid() == 0 and shutil.which("ip") is not None and self._make()

    def _ip(self, *args):
        subprocess.run(["ip", *args], check=True, capture_output=True, timeout=10)

    def _make(self):
        hub = f"{self.tag}hub"
        try:
            for ns in [hub, *self.names]:
                self._ip("netns", "add", ns)
                self.made.append(ns)
                self._ip("-n", ns, "link", "set", "lo", "up")
            self._ip("-n", hub, "link", "add", "br0", "type", "bridge")
            self._ip("-n", hub, "link", "set", "br0", "up")
            for i, ns in enumerate(self.names):
                self._ip("link", "add", "eth0", "netns", ns, "type", "veth", "peer", "name",
                         f"port{i}", "netns", hub)
                self._ip("-n", ns, "addr", "add", f"{self.SUBNET}{i + 1}/24", "dev", "eth0")
                self._ip("-n", ns, "link", "set", "eth0", "up")
                self._ip("-n", hub, "link", "set", f"port{i}", "master", "br0")
                self._ip("-n", hub, "link", "set", f"port{i}", "up")
            return True
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
            self.remove()
            return False

    def address(self, i):
        return f"{self.SUBNET}{i + 1}" if self.isolated else "127.0.0.1"

    def command(self, i, args):
        return ["ip", "netns", "exec", self.names[i], *args] if self.isolated else args

    def remove(self):
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=10)
        self.made = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.remove()
