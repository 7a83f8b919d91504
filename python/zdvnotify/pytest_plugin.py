"""A pytest plugin: the zdv_standin fixture, a stand-in server for the test on a free port.

pytest loads it by itself wherever the module is installed (its pytest11 entry point, named
zdvnotify.pytest_plugin, as `pytest_plugins = ["zdvnotify.pytest_plugin"]` in a conftest.py
names it, so the two never register it twice). The program is zdv-standin-server on PATH, or $ZDV_STANDIN_SERVER. A test
that wants options marks itself: @pytest.mark.zdv_standin("--reject-every", "2")."""
import os

import pytest

from .standin import StandinServer


def pytest_configure(config):
    config.addinivalue_line("markers",
                            "zdv_standin(*options): options for the zdv_standin fixture's server")


@pytest.fixture
def zdv_standin(request):
    marker = request.node.get_closest_marker("zdv_standin")
    options = marker.args if marker else ()
    with StandinServer(*options, program=os.environ.get("ZDV_STANDIN_SERVER")) as server:
        yield server
