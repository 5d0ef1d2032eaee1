#!/usr/bin/env python3
"""A chance of a fault comes out the same in every run with the same seed.

Starts a server with a virtual clock, walks of their own and --fault "drop p=0.1", connects three
clients, moves the clock on by 19.8 s (200 lines each) and finds which lines each client lost:
from its bytes, against what the program emits without faults, and from a watcher's >fault
lines. Two runs with seed 7 lose the same lines; a run with seed 8 loses others. No sleep.
    tests/faults-reproducible.py PROGRAM
"""
import socket
import subprocess
import sys

PROGRAM = sys.argv[1]
LINES = 200
TIMEOUT = 30  # seconds; a guard against a hang, not a wait


def options(seed):
    return ["-platform", "offscreen", "--clock", "virtual", "--walks", "own", "--seed", str(seed),
            "--interval", "100"]


def read_all(sock):
    """What has arrived, without waiting: after an advance it is all there."""
    sock.setblocking(False)
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except BlockingIOError:
        pass
    sock.setblocking(True)
    return data


def lost_lines(received, emitted):
    """The numbers (from 1) of the emitted lines missing from what was received, in order."""
    lines = received.splitlines(keepends=True)
    lost, at = [], 0
    for number, line in enumerate(emitted, 1):
        if at < len(lines) and lines[at] == line:
            at += 1
        else:
            lost.append(number)
    assert at == len(lines), f"received a line that is not the stream's: {lines[at]!r}"
    return lost


def run(seed):
    emitted = subprocess.run([PROGRAM, *options(seed), "--emit", str(LINES)],
                             stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
    emitted = emitted.splitlines(keepends=True)
    server = subprocess.Popen([PROGRAM, *options(seed), "--fault", "drop p=0.1",
                               "--port", "0", "--control-port", "0"],
                              stdout=subprocess.PIPE, text=True)
    try:
        return check(server, emitted)
    finally:
        if server.poll() is None:  # a check failed: the server must not outlive the test
            server.kill()


def check(server, emitted):
    control_port = int(server.stdout.readline().rsplit(":", 1)[1])
    port = int(server.stdout.readline().rsplit(":", 1)[1])
    control = socket.create_connection(("127.0.0.1", control_port), timeout=TIMEOUT)
    # Read apart from writing: a text file that does both drops what it has read ahead (here the
    # events) whenever it writes.
    answers = control.makefile("r")
    events = []  # what the watcher is told, between the answers

    def ask(command):
        control.sendall(command.encode() + b"\n")
        while (line := answers.readline()).startswith(">"):
            events.append(line.split())
        assert line.endswith("\n"), f"no answer to {command!r}"
        return line.strip()

    assert ask("watch") == "ok"
    clients = [socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) for _ in range(3)]
    answer = ask(f"advance {100 * (LINES - 2)}")
    assert answer.startswith("ok lines=") and "behind" not in answer, answer
    # Any command brings the events that came before it.
    answer = ask("faults")

    told = {}
    for event in events:
        fields = dict(field.split("=") for field in event[1:])
        if event[0] == ">fault":
            assert fields["kind"] == "drop", event
            told.setdefault(int(fields["n"]), []).append(int(fields["line"]))
    lost = [lost_lines(read_all(client), emitted) for client in clients]
    for n, lines in enumerate(lost, 1):
        assert told.get(n, []) == lines, f"client {n}: the watcher told {told.get(n)}, lost {lines}"
        assert 5 <= len(lines) <= 40, f"client {n} lost {len(lines)} of {LINES} at p=0.1"
    assert answer == f"ok faults=1; id=1 fired={sum(map(len, lost))} fault=drop p=0.1 on all"
    assert ask("quit") == "ok"
    assert server.wait(timeout=TIMEOUT) == 0
    return lost


first, again, other = run(7), run(7), run(8)
assert first == again, f"two runs with seed 7 lost different lines:\n{first}\n{again}"
assert first != other, "seed 8 lost the same lines as seed 7"
assert len({tuple(lines) for lines in first}) == 3, "the three clients lost the same lines"
print("PASS: lines lost per client with seed 7, twice:", first)
