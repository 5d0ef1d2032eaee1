"""Drives orvix-test-server from tests of client software: start it on free ports, command it,
watch its events, and get the bytes a client should receive.

    from orvix_test_server import OrvixServer

    with OrvixServer(clock="virtual", walks="own", seed=7) as server:
        client = server.connect()
        server.advance(1000)             # ten more lines, written before this returns
        expected = server.emit(12)

With pytest, the fixture `orvix_server` (orvix_test_server.pytest_plugin) does the starting
and stopping."""

from .errors import (CommandError, OrvixServerError, ServerExited, ServerStartError,
                     ServerTimeout)
from .events import Event
from .options import find_program
from .server import OrvixServer

__all__ = ["OrvixServer", "Event", "find_program", "OrvixServerError", "ServerStartError",
           "ServerExited", "ServerTimeout", "CommandError"]
