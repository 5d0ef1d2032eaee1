#!/usr/bin/env python3
"""Two servers with the same options give byte-identical streams, equal to --emit, with no sleep.

Starts two servers with a virtual clock, walks of their own and a chosen seed on ports of the
system's choosing, connects three clients to each, moves both clocks on by 1000 ms in four
steps and compares the six streams with each other and with what the program emits.
    tests/reproducible-streams.py PROGRAM
"""
import socket
import subprocess
import sys

PROGRAM = sys.argv[1]
OPTIONS = ["--clock", "virtual=60000.5", "--walks", "own", "--seed", "7", "--interval", "100"]
TIMEOUT = 30  # seconds; a guard against a hang, not a wait: every read returns once data is there


def start():
    server = subprocess.Popen([PROGRAM, "-platform", "offscreen", *OPTIONS,
                               "--port", "0", "--control-port", "0"],
                              stdout=subprocess.PIPE, text=True)
    control_line = server.stdout.readline()
    ready_line = server.stdout.readline()
    assert control_line.startswith("control on 127.0.0.1:"), control_line
    assert ready_line.startswith("listening on 0.0.0.0:"), ready_line
    control = socket.create_connection(("127.0.0.1", int(control_line.rsplit(":", 1)[1])),
                                       timeout=TIMEOUT)
    return server, control.makefile("rw"), int(ready_line.rsplit(":", 1)[1])


def ask(control, command):
    control.write(command + "\n")
    control.flush()
    answer = control.readline()
    assert answer.endswith("\n"), f"no answer to {command!r}"
    return answer.strip()


def read_lines(client, count):
    data = b""
    while data.count(b"\n") < count:
        chunk = client.recv(65536)
        assert chunk, "the stream ended"
        data += chunk
    return data


def main():
    emitted = subprocess.run([PROGRAM, "-platform", "offscreen", *OPTIONS, "--emit", "12"],
                             stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
    assert emitted.count(b"\n") == 12, emitted

    servers = [start() for _ in range(2)]
    streams = []
    for server, control, port in servers:
        clients = [socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                   for _ in range(3)]
        for step in range(4):
            answer = ask(control, "advance 250")
            assert answer.startswith("ok lines=") and "behind" not in answer, answer
        # The first two lines at once, then one every 100 ms: 12 lines by 1000 ms.
        streams += [read_lines(client, 12) for client in clients]
        status = dict(pair.split("=", 1) for pair in ask(control, "status").split())
        assert status["seed"] == "7" and status["clock"] == "virtual", status
        assert status["time"] == "60000.50001157", status
        assert ask(control, "quit") == "ok"
        assert server.wait(timeout=TIMEOUT) == 0

    for i, stream in enumerate(streams):
        assert stream == emitted, f"stream {i} differs:\n{stream.decode()}\n---\n{emitted.decode()}"
    print(f"PASS: 6 streams of 12 lines, byte-identical and equal to --emit")


main()
