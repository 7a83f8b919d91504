"""Notifications to a Zadovar ATM/POS server from Python, over the same core as zdv-notify.

compose() makes a request's bytes, send() sends them (over TLS with tls={...}, a scenario's
"tls" keys) and returns a Reply (code, description, raw, outcome, message, connect_ms,
handshake_ms, cycle_ms); Traffic makes and judges the requests zdv-notify's
options describe (placeholders, data files, a scenario's steps), user by user; StandinServer runs
the stand-in server for a test. zdvnotify.locust.ZdvUser is a Locust user over Traffic, and
zdvnotify.pytest_plugin a pytest plugin with the zdv_standin fixture.
"""
from ._core import Reply, StepRun, Traffic, TrafficUser, compose, send
from .standin import StandinServer

__all__ = ["Reply", "StandinServer", "StepRun", "Traffic", "TrafficUser", "compose", "send"]
