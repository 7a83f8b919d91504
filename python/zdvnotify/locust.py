"""A Locust user that sends notifications: Locust's master and workers spread the load, each
cycle is reported through Locust's request event.

    from zdvnotify.locust import ZdvUser

    class Till(ZdvUser):
        host = "127.0.0.1:5500"          # or --host
        user = "atm"
        alarm_type = "ATM_POS Transaction"
        module = "ATM01"
        fields = [("Amount", "12.50")]
        expect_code = "0"               # a reply with another code is a failure

Each cycle runs on gevent's thread pool, the GIL released, so that other users go on meanwhile.
A request's name in Locust's statistics is the alarm type (`name` overrides it)."""
import gevent
import locust.runners
from locust import User, task

from ._core import compose, send


# Debian's python3-locust 2.12.1 has an empty version, and its master takes a worker that reports
# an empty version for one older than 2.0 and turns it away: master and workers say the same.
if not locust.runners.__version__:
    locust.runners.__version__ = "2.12.1"


class ZdvFailure(Exception):
    """A cycle that did not get what it had to: the outcome's text, or the code that came."""


def _host_and_port(host):
    server, _, port = (host or "").rpartition(":")
    if not server or not port.isdigit():
        raise ValueError(f"host {host!r} is not HOST:PORT (say 127.0.0.1:5500)")
    return server, int(port)


class ZdvUser(User):
    abstract = True
    user = "<username>"
    password = ""
    alarm_type = "ATM_POS Transaction"
    module = "ATM01"
    fields = []
    name = None
    expect_code = None
    timeout_ms = 10000

    def __init__(self, environment):
        super().__init__(environment)
        self._server, self._port = _host_and_port(self.host)
        self._request = compose(user=self.user, password=self.password,
                                alarm_type=self.alarm_type, module=self.module,
                                fields=list(self.fields))

    @task
    def notify(self):
        pending = gevent.get_hub().threadpool.spawn(
            send, self._server, self._port, self._request, self.timeout_ms)
        try:
            reply = pending.get()
        except gevent.GreenletExit:
            # Stopped while the cycle is on the wire: the server will count it, so must Locust.
            self._report(pending.get())
            raise
        self._report(reply)

    def _report(self, reply):
        failure = None
        if reply.code is None:
            failure = ZdvFailure(reply.message or reply.outcome)
        elif self.expect_code is not None and reply.code != str(self.expect_code):
            failure = ZdvFailure(f"code {reply.code} ({reply.description})")
        self.environment.events.request.fire(
            request_type="ZDV", name=self.name or self.alarm_type, response_time=reply.cycle_ms,
            response_length=len(reply.raw), exception=failure, context={"outcome": reply.outcome})
