"""An example: a toy client, checked byte for byte against cut, reset and drop."""
import socket
import threading
import time

import pytest


def toy_client(port, wanted, records):
    """The client under test: keeps whole lines and reconnects when its connection ends."""
    while len(records) < wanted:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
            try:
                for line in connection.makefile("rb"):
                    if not line.endswith(b"\n"):
                        break  # cut short: not a record
                    records.append(line)
                    if len(records) == wanted:
                        break
            except ConnectionResetError:
                pass


START, AT_100_MS = "2023-02-25T12:00:00Z", "2023-02-25T12:00:00.100Z"


@pytest.mark.orvix_server(clock=f"virtual={START}", walks="own", seed=7)
@pytest.mark.parametrize("fault", ["cut", "reset", "drop"])
def test_toy_client_keeps_every_whole_line(orvix_server, fault):
    stream = orvix_server.emit(12).splitlines(keepends=True)
    if fault == "drop":  # line 3 lost, the stream goes on
        expected = stream[:2] + stream[3:]
    else:  # lines 1 and 2, then a new stream from the time the client came back
        expected = stream[:2] + orvix_server.emit(11, clock=f"virtual={AT_100_MS}").splitlines(
            keepends=True)
    orvix_server.fault(f"{fault} after=3 on next 1")
    records = []
    client = threading.Thread(target=toy_client, args=(orvix_server.port, len(expected), records))
    client.start()
    orvix_server.wait_for("open", n=1)
    while len(records) < 2 and client.is_alive():  # a reset destroys what was not read yet
        time.sleep(0.01)
    orvix_server.advance(100)  # line 3 falls due: the fault
    if fault != "drop":
        orvix_server.wait_for("open", n=2)  # back at 12:00:00.100, before the clock moves on
    orvix_server.advance(900)
    client.join(10)
    assert records == expected
