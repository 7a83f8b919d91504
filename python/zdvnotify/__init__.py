"""Notifications to a Zadovar ATM/POS server from Python, over the same core as zdv-notify.

compose() makes a request's bytes, send() sends them and returns a Reply (code, description,
raw, outcome, message, connect_ms, cycle_ms); StandinServer runs the stand-in server for a test.
"""
from ._core import Reply, compose, send
from .standin import StandinServer

__all__ = ["Reply", "StandinServer", "compose", "send"]
