"""A Locust user that sends notifications: Locust's master and workers spread the load, and each
cycle is reported through Locust's request event.

    from zdvnotify.locust import ZdvUser

    class Till(ZdvUser):
        host = "127.0.0.1:5500"          # or --host
        user = "atm"
        alarm_type = "ATM_POS Transaction"
        module = "ATM01"
        fields = [("Txn", "{{seq}}"), ("Amount", "{{amount:1-500}}")]
        expect_code = "0"               # a reply with another code is a failure

    class Shopper(ZdvUser):
        scenario = "flow.json"          # its steps in order, each pass, as zdv-notify runs them

Values take zdv-notify's placeholders; `options` adds any of its options that shape requests
(["--data", "cards.csv", "--seed", "7"]). `tls` speaks TLS, with a scenario's "tls" keys
({"ca": "ca.pem", "cert": "till.pem", "key": "till.key", "resume": True}); a scenario's own "tls"
needs nothing here. A request's name in Locust's statistics is the alarm
type, or the scenario's step (`name` overrides the alarm type). Each cycle runs on gevent's
thread pool, the GIL released, so that other users go on meanwhile; the pool grows to the users
started in the process, so that none waits for another's cycle (gevent's default is 10 threads)."""
import itertools

import gevent
import locust.runners
from locust import User, task
from locust.exception import StopUser

from ._core import Traffic

# Debian's python3-locust 2.12.1 has an empty version, and its master takes a worker that reports
# an empty version for one older than 2.0 and turns it away: master and workers say the same.
if not locust.runners.__version__:
    locust.runners.__version__ = "2.12.1"


class ZdvFailure(Exception):
    """A cycle that did not get what it had to, in zdv-notify's words."""


def _host_and_port(host):
    server, _, port = (host or "").rpartition(":")
    if not server or not port.isdigit():
        raise ValueError(f"host {host!r} is not HOST:PORT (say 127.0.0.1:5500)")
    return server, int(port)


# A scenario's "tls" keys as zdv-notify's options.
_TLS_OPTIONS = {"ca": "--ca", "server_name": "--tls-server-name", "cert": "--cert", "key": "--key",
                "min_version": "--tls-min"}
_TLS_FLAGS = {"insecure": "--insecure", "resume": "--tls-resume"}


def _tls_options(tls):
    if tls is None:
        return []
    options = ["--tls"]
    for key, value in tls.items():
        if key in _TLS_OPTIONS:
            options += [_TLS_OPTIONS[key], str(value)]
        elif key in _TLS_FLAGS:
            options += [_TLS_FLAGS[key]] if value else []
        else:
            raise ValueError(f"tls: unknown key {key!r}")
    return options


class ZdvUser(User):
    abstract = True
    user = "<username>"
    password = None
    alarm_type = "ATM_POS Transaction"
    module = "ATM01"
    fields = []
    scenario = None
    options = []
    name = None
    expect_code = None
    timeout_ms = 10000
    tls = None

    # One traffic per class, shared by its users as a load's connections share their plan (so
    # that {{seq}} never repeats within a process); and a number per user.
    _traffic = None
    _numbers = itertools.count()

    @classmethod
    def _options(cls):
        if cls.scenario:
            return ["--scenario", str(cls.scenario), *_tls_options(cls.tls), *cls.options]
        options = ["--user", cls.user, "--alarm-type", cls.alarm_type, "--module", cls.module]
        for field, value in cls.fields:
            options += ["--field", f"{field}={value}"]
        if cls.expect_code is not None:
            options += ["--expect-code", str(cls.expect_code)]
        return options + _tls_options(cls.tls) + list(cls.options)

    @classmethod
    def _shared_traffic(cls):
        if cls.__dict__.get("_traffic") is None:
            cls._traffic = Traffic(cls._options(), password=cls.password)
        return cls._traffic

    def __init__(self, environment):
        super().__init__(environment)
        self._server, self._port = _host_and_port(self.host)
        traffic = self._shared_traffic()
        self._steps = traffic.steps
        number = next(ZdvUser._numbers)
        self._user = traffic.user(number)
        # A thread for each user's cycle: a pool smaller than the users would cap the cycles in
        # flight at its size, whatever the users and the server could do.
        pool = gevent.get_hub().threadpool
        if pool.maxsize < number + 1:
            pool.maxsize = number + 1

    @task
    def notify(self):
        if not self._steps:
            self._step(0, self.name or self.alarm_type)
            return
        self._user.start_pass()
        for index, step in enumerate(self._steps):
            self._step(index, step)
            pause = self._user.pause_after_ms(index)
            if pause > 0 and index + 1 < len(self._steps):
                gevent.sleep(pause / 1000)

    def _step(self, index, name):
        pending = gevent.get_hub().threadpool.spawn(
            self._user.run, index, self._server, self._port, self.timeout_ms)
        try:
            run = pending.get()
        except gevent.GreenletExit:
            # Stopped while the cycle is on the wire: the server will count it, so must Locust.
            self._report(name, pending.get())
            raise
        if run.exhausted:
            raise StopUser()
        self._report(name, run)

    def _report(self, name, run):
        self.environment.events.request.fire(
            request_type="ZDV", name=name, response_time=run.cycle_ms,
            response_length=len(run.raw),
            exception=None if run.ok else ZdvFailure(run.failure or run.outcome),
            context={"outcome": run.outcome, "code": run.code})
