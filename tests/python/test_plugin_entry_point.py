"""pytest finds the zdv_standin fixture through the module's pytest11 entry point: a suite of a
user's own, with no conftest.py and no -p, run by Debian's Python as a user would run it."""
import importlib.metadata
import os
import subprocess

USERS_SUITE = '''
import zdvnotify

def test_a_notification_is_accepted(zdv_standin):
    reply = zdvnotify.send("127.0.0.1", zdv_standin.port, zdvnotify.compose())
    assert (reply.outcome, reply.code) == ("reported", "0")
'''


def test_the_entry_point_is_the_plugins_name():
    points = importlib.metadata.entry_points(group="pytest11")
    found = [p for p in points if p.name == "zdvnotify.pytest_plugin"]
    assert [p.value for p in found] == ["zdvnotify.pytest_plugin"]
    assert found[0].dist.version == importlib.metadata.version("zdvnotify")


def run_pytest(folder, **env):
    return subprocess.run(["/usr/bin/python3", "-m", "pytest", "-q", str(folder)], cwd=folder,
                          env=dict(os.environ, **env), capture_output=True, text=True,
                          timeout=120)


def test_pytest_alone_gives_the_fixture(tmp_path):
    (tmp_path / "test_till.py").write_text(USERS_SUITE, encoding="utf-8")
    run = run_pytest(tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 passed" in run.stdout
    # Without plugins from entry points the fixture is gone: the entry point is what found it.
    unplugged = run_pytest(tmp_path, PYTEST_DISABLE_PLUGIN_AUTOLOAD="1")
    assert unplugged.returncode == 1, unplugged.stdout
    assert "fixture 'zdv_standin' not found" in unplugged.stdout
