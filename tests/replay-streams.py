#!/usr/bin/env python3
"""A recording of the program replayed through the program, byte for byte, with no sleep.

Records 600 lines of one instance at 10 ms with --record, then replays the capture with
--clock virtual --replay-mode own to three clients, the first of which meets a drop of record
100: after `advance 6000` the second and third hold exactly the capture's 600 lines, equal to
--emit 600 --replay FILE, and the first the same without record 100. A capture whose offset
goes back on line 7 ends the program with status 2, naming line 7.
    tests/replay-streams.py PROGRAM
"""
import os
import socket
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
TIMEOUT = 30  # seconds; a guard against a hang, not a wait


def start(*options):
    server = subprocess.Popen([PROGRAM, "-platform", "offscreen", *options, "--port", "0",
                               "--control-port", "0"], stdout=subprocess.PIPE, text=True)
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


def read_to_end(client):
    data = b""
    while chunk := client.recv(65536):
        data += chunk
    return data


def record(folder):
    """600 lines of an instance of the walks at 10 ms, as --record writes them."""
    source, control, port = start("--interval", "10")
    path = os.path.join(folder, "walks.cap")
    subprocess.run([PROGRAM, "-platform", "offscreen", "--record", f"127.0.0.1:{port}",
                    "--out", path, "--lines", "600"], check=True, timeout=TIMEOUT)
    assert ask(control, "quit") == "ok"
    assert source.wait(timeout=TIMEOUT) == 0
    return path


def replay(path):
    with open(path, "rb") as f:
        records = [line.split(b"\t", 1) for line in f.read().splitlines(keepends=True)[1:]]
    assert len(records) == 600, len(records)
    lines = [line for _, line in records]
    last_ms = (int(records[-1][0]) - int(records[0][0])) / 1000
    emitted = subprocess.run([PROGRAM, "-platform", "offscreen", "--clock", "virtual",
                              "--replay", path, "--replay-mode", "own", "--emit", "600"],
                             stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
    assert emitted == b"".join(lines), "--emit differs from the capture's lines"

    server, control, port = start("--clock", "virtual", "--replay", path, "--replay-mode", "own")
    assert ask(control, "fault drop after=100 on next 1") == "ok id=1"
    clients = []
    for _ in range(3):
        clients.append(socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT))
        # Accepted one after the other, so that the first is the one the fault is aimed at.
        while ask(control, "status").split()[3] != f"clients={len(clients)}":
            pass
    answer = ask(control, "advance 6000")
    assert answer.startswith("ok lines=") and "behind" not in answer, answer
    if last_ms > 6000:
        # The recording's last line came late (a busy machine): the rest of the way.
        assert ask(control, f"advance {int(last_ms) - 5999}").startswith("ok lines=")
    received = [read_to_end(client) for client in clients]
    assert received[0] == b"".join(lines[:99] + lines[100:]), "the first client: not all but 100"
    assert received[1] == emitted and received[2] == emitted, "a client lacks records"
    status = dict(pair.split("=", 1) for pair in ask(control, "status").split())
    assert status["source"] == "replay" and status["records"] == "600", status
    assert ask(control, "quit") == "ok"
    assert server.wait(timeout=TIMEOUT) == 0


def refuse_going_back(folder):
    path = os.path.join(folder, "back.cap")
    with open(path, "wb") as f:
        f.write(b"#capture v1 source=127.0.0.1:4242 start=2026-12-16T22:37:11.123Z\n"
                b"0\ta\n10\tb\n20\tc\n30\td\n40\te\n35\tf\n50\tg\n")
    done = subprocess.run([PROGRAM, "-platform", "offscreen", "--replay", path, "--port", "0"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=TIMEOUT)
    said = [line for line in done.stderr.splitlines() if line.startswith("orvix-test-server: ")]
    assert done.returncode == 2 and done.stdout == "", (done.returncode, done.stdout)
    assert len(said) == 1 and f"{path}:7: offset 35 is smaller" in said[0], said


def main():
    with tempfile.TemporaryDirectory() as folder:
        replay(record(folder))
        refuse_going_back(folder)
    print("PASS: 600 recorded lines replayed to three clients byte for byte, one drop on the "
          "first; a capture going back on line 7 refused")


main()
