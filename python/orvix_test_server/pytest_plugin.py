"""pytest plugin: the fixture `orvix_server`, a started OrvixServer stopped at teardown.

Its options come from the marker closest to the test (the function's, else its class's, else
its module's), then from indirect parametrization:

    @pytest.mark.orvix_server("--clock", "virtual", "--seed", "7")
    @pytest.mark.orvix_server(clock="virtual", seed=7)          # the same
    @pytest.mark.parametrize("orvix_server", [{"seed": 7}, ["--seed", "8"]], indirect=True)

A parameter is a dict (keywords), a list or tuple (words) or a string (split as a shell would).
The test fails when the program does not exit with status 0 at teardown; a failed test gets the
server's event record and standard error in its report."""

import shlex

import pytest

from . import options
from .server import OrvixServer

_server_key = pytest.StashKey()
_attached_key = pytest.StashKey()
EVENTS_SECTION = "orvix-test-server events"
STDERR_SECTION = "orvix-test-server standard error"
# OrvixServer's keywords that are not the program's options.
KIT_KEYWORDS = ("program", "timeout", "events_file")


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "orvix_server(*words, **keywords): the options the orvix_server fixture starts the "
        "program with, as words ('--clock', 'virtual') or keywords (clock='virtual', seed=7)")


def _options(request):
    """The program's options as words, and the kit's own keywords."""
    marker = request.node.get_closest_marker("orvix_server")
    words, keywords = (list(marker.args), dict(marker.kwargs)) if marker else ([], {})
    param = getattr(request, "param", None)
    if isinstance(param, dict):
        param_words, param_keywords = [], dict(param)
    elif isinstance(param, str):
        param_words, param_keywords = shlex.split(param), {}
    elif isinstance(param, (list, tuple)):
        param_words, param_keywords = list(param), {}
    elif param is None:
        param_words, param_keywords = [], {}
    else:
        raise pytest.UsageError(f"orvix_server takes a dict, a list or a string, not {param!r}")
    kit = {key: keywords.pop(key) for key in KIT_KEYWORDS if key in keywords}
    kit.update({key: param_keywords.pop(key) for key in KIT_KEYWORDS if key in param_keywords})
    # The parameter's options take the place of the marker's same options.
    return options.merged(options.as_arguments(words, keywords),
                          options.as_arguments(param_words, param_keywords)), kit


@pytest.fixture
def orvix_server(request, tmp_path):
    """A running orvix-test-server (OrvixServer) on free ports; stopped at teardown."""
    words, kit = _options(request)
    kit.setdefault("events_file", tmp_path / "orvix-events.log")
    server = OrvixServer(*words, **kit)
    request.node.stash[_server_key] = server
    yield server
    status = server.stop()
    if status != 0:
        if server.killed:
            how = f"did not end within {server.timeout:g} s of quit and was killed"
        elif status < 0:
            how = f"was ended by signal {-status}"
        else:
            how = f"exited with status {status}"
        pytest.fail(f"{server.name} {how}; standard error:\n{server.stderr.strip() or '(none)'}",
                    pytrace=False)


def event_record(server):
    """The server's events: its --events file where the program writes one, else the events the
    kit watched, stamped in the same way."""
    if server.events_file:
        try:
            with open(server.events_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError as e:
            return f"(the events file {server.events_file} cannot be read: {e})\n"
    return "".join(event.stamped() + "\n" for event in server.recorded_events())


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    server = item.stash.get(_server_key, None)
    if server is None or not report.failed or item.stash.get(_attached_key, False):
        return
    item.stash[_attached_key] = True
    report.sections.append((EVENTS_SECTION, event_record(server) or "(no events)\n"))
    if report.when != "teardown" and server.stderr.strip():  # teardown's failure names it
        report.sections.append((STDERR_SECTION, server.stderr))
