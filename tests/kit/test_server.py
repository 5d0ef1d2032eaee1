"""OrvixServer against the program and against stand-ins: which program it runs and how, the
start and its failures, the commands and their failures, the events, --emit, the stop."""

import ast
import os
import signal
import subprocess
import sys

import pytest

from orvix_test_server import (CommandError, OrvixServer, OrvixServerError, ServerExited,
                               ServerStartError, ServerTimeout, find_program)
from orvix_test_server import options

VIRTUAL = {"clock": "virtual", "walks": "own", "seed": 7, "interval": 100}


def read_lines(connection, count):
    data = b""
    while data.count(b"\n") < count:
        chunk = connection.recv(65536)
        assert chunk, f"the stream ended after {data!r}"
        data += chunk
    return data


def read_to_end(connection):
    data = b""
    while chunk := connection.recv(65536):
        data += chunk
    return data


# Where each program lies -> which one is run. "build" is the source tree's build/app/.
HEADLESS, WINDOW = "orvix-test-server-headless", "orvix-test-server"


@pytest.mark.parametrize("env, path, build, chosen", [
    ("/x/chosen", [HEADLESS], [], "/x/chosen"),
    (None, [HEADLESS, WINDOW], [], f"path/{HEADLESS}"),
    (None, [WINDOW], [HEADLESS], f"build/{HEADLESS}"),
    (None, [], [HEADLESS], f"build/{HEADLESS}"),
    (None, [HEADLESS], [HEADLESS], f"path/{HEADLESS}"),
    (None, [], [WINDOW], f"build/{WINDOW}"),
    (None, [WINDOW], [WINDOW], f"path/{WINDOW}"),
    (None, [], [], None),
])
def test_the_program_chosen(tmp_path, monkeypatch, env, path, build, chosen):
    for folder, programs in (("path", path), ("build", build)):
        (tmp_path / folder).mkdir()
        for name in programs:
            (tmp_path / folder / name).write_text("#!/bin/sh\n")
            (tmp_path / folder / name).chmod(0o755)
    monkeypatch.setattr(options, "build_tree", lambda: tmp_path / "build")
    environ = {"PATH": str(tmp_path / "path")}
    if env:
        environ["ORVIX_TEST_SERVER"] = env
    if chosen is None:
        with pytest.raises(ServerStartError, match="ORVIX_TEST_SERVER"):
            find_program(environ)
    else:
        expected = chosen if env else str(tmp_path / chosen)
        assert find_program(environ) == expected


# A stand-in that records how it was started and fails, its --help listing --events or not.
RECORDER = """
if sys.argv[1:] == ["--help"] or sys.argv[-1] == "--help":
    print("Options:\\n  --port <port>  the port" + ("\\n  --events <file>  events" if "events" in
          os.path.basename(sys.argv[0]) else ""))
    sys.exit(0)
with open(sys.argv[0] + ".json", "w") as f:
    f.write(repr(sys.argv[1:]))
sys.stderr.write("--interval takes a whole number of milliseconds\\n")
sys.exit(2)
"""


@pytest.mark.parametrize("name, platform, events", [
    ("orvix-test-server", ["-platform", "offscreen"], False),
    ("orvix-test-server-headless", [], False),
    ("orvix-test-server-events-headless", [], True),
])
def test_how_the_program_is_started(stand_in, tmp_path, name, platform, events):
    program = stand_in(name, RECORDER)
    with pytest.raises(ServerStartError) as failed:
        OrvixServer("--seed", "7", program=program, events_file=tmp_path / "events.log",
                     walks="own", paused=True)
    assert str(failed.value) == (f"{name} exited with status 2 before it was ready; standard "
                                 "error: --interval takes a whole number of milliseconds")
    with open(program + ".json") as f:
        started = ast.literal_eval(f.read())
    assert started == platform + ["--port", "0", "--control-port", "0", "--seed", "7", "--walks",
                                  "own", "--paused"] + (["--events", str(tmp_path / "events.log")]
                                                        if events else [])


def test_start_failures(program, stand_in):
    with pytest.raises(ServerStartError, match=r"exited with status 2 before it was ready; "
                                               r"standard error: .*--interval takes"):
        OrvixServer(program=program, interval=0)
    with pytest.raises(ServerStartError, match=r"^never-ready was not ready within 0.5 s "
                                               r"\(no line 'listening on 0.0.0.0:PORT'"):
        OrvixServer(program=stand_in("never-ready", "time.sleep(60)\n"), timeout=0.5)
    with pytest.raises(ServerStartError, match="^cannot start /nonexistent/program"):
        OrvixServer(program="/nonexistent/program")


def test_both_ready_lines_in_one_write(stand_in):
    # The two lines arrive together, as they may from any program: read as two lines all
    # the same.
    program = stand_in("together", """
server = subprocess.Popen([REAL, *sys.argv[1:]], stdout=subprocess.PIPE)
lines = server.stdout.readline() + server.stdout.readline()
os.write(1, lines)
sys.exit(server.wait())
""")
    server = OrvixServer(program=program, timeout=5)
    assert server.status()["port"] == server.port
    assert server.stop() == 0


def test_commands_and_their_answers(program):
    with OrvixServer(program=program, **VIRTUAL) as server:
        status = server.status()
        assert status == {"port": server.port, "rate": 100, "paused": False, "clients": 0,
                          "lines": 0, "seed": 7, "walks": "own", "clock": "virtual",
                          "time": "60000.50000000", "faults": 0, "fired": 0}
        server.pause()
        server.rate(250)
        assert (server.status()["paused"], server.status()["rate"]) == (True, 250)
        server.resume()
        server.rate(100)
        assert server.fault("drop after=50") == 1
        assert server.fault("dup after=60 on next 1") == 2
        assert server.clear(1) == 1
        assert server.clear() == 1
        assert server.clients() == []

        client = server.connect()
        assert server.wait_for("open", n=1)["port"] == client.getsockname()[1]
        assert server.advance(1000) == 10
        assert read_lines(client, 12) == server.emit(12)
        assert server.clients() == [client.getsockname()[1]]
        assert server.client(client.getsockname()[1]) == {
            "port": client.getsockname()[1], "n": 1, "lines": 12, "bytes": 12 * 71, "fired": 0,
            "last": "none", "state": "streaming"}
        client.close()


@pytest.mark.parametrize("command, answer", [
    (lambda s: s.command("bogus"), "error: unknown command; commands: "),
    (lambda s: s.clear(7), "error: no armed fault with id 7; faults lists them"),
    (lambda s: s.fault("cut on 1"), "error: no client on port 1"),
    (lambda s: s.advance(10), "error: advance needs the virtual clock"),
    (lambda s: s.client(1), "error: no client on port 1"),
    (lambda s: s.rate(0), "error: rate must be a whole number of ms from 1 to 20000"),
])
def test_refused_commands_say_why(program, command, answer):
    with OrvixServer(program=program) as server:
        with pytest.raises(CommandError) as refused:
            command(server)
        assert refused.value.answer.startswith(answer)
        assert str(refused.value).startswith(repr(refused.value.command) + " was refused: error:")
        assert server.status()["port"] == server.port  # the channel stays usable
        with pytest.raises(ValueError, match="one command at a time"):
            server.command("pause\nquit")


def test_emit_takes_the_stream_options(program):
    options = ["--clock", "virtual=2023-02-25T12:00:00Z", "--walks", "own", "--seed", "9",
               "--interval", "40", "--fault", "drop after=100", "--paused"]
    with OrvixServer(*options, program=program) as server:
        server.resume()
        client = server.connect()
        server.advance(400)
        assert read_lines(client, 12) == server.emit(12)

        other_seed = server.emit(3, seed=10)
        assert other_seed != server.emit(3)
        assert other_seed == server.emit(3, "--seed", "10")
        with pytest.raises(OrvixServerError, match=r"--emit 0 ended with exit status 2: "
                                                   r".*--emit takes a number of lines"):
            server.emit(0)
        client.close()


# The server's options, those given to emit -> the options --emit runs with. An option the kit
# does not know (here --replay) passes with its value.
@pytest.mark.parametrize("given, overrides, expected", [
    (["--seed", "7", "--port", "4242", "--control-port=0", "--fault", "drop", "--paused",
      "--events", "e.log", "--interval", "50"], [], ["--seed", "7", "--interval", "50"]),
    (["--clock=virtual", "--replay", "a.txt", "--walks", "own"], ["--replay", "b.txt"],
     ["--clock=virtual", "--walks", "own", "--replay", "b.txt"]),
    (["--seed", "7", "--seed", "8"], ["--seed=9"], ["--seed=9"]),
    (["--listen", "127.0.0.1", "--control-listen=127.0.0.1", "--seed", "7"], [],
     ["--seed", "7"]),
])
def test_the_options_emit_runs_with(given, overrides, expected):
    assert options.stream_options(given, overrides) == expected


# Its lines name the address chosen rather than 0.0.0.0 and 127.0.0.1.
def test_a_server_on_one_address(program):
    with OrvixServer("--listen", "127.0.0.1", "--control-listen", "127.0.0.1",
                     program=program) as server:
        assert server.status()["port"] == server.port
        with server.connect() as client:
            assert read_lines(client, 1).endswith(b"\n")


def test_no_answer_in_time_then_in_step_again(program):
    with OrvixServer(program=program) as server:
        os.kill(server.pid, signal.SIGSTOP)
        try:
            with pytest.raises(ServerTimeout, match=r"^no answer to 'status' within 0.3 s$"):
                server.command("status", timeout=0.3)
        finally:
            os.kill(server.pid, signal.SIGCONT)
        # The late answer to status is not taken for the answer to what follows.
        assert server.command("rate 20") == "ok"
        assert server.status()["rate"] == 20


def test_the_program_gone(program):
    server = OrvixServer(program=program)
    os.kill(server.pid, signal.SIGKILL)
    with pytest.raises(ServerExited, match=r"has ended \(exit status -9\)") as gone:
        server.pause()
    assert gone.value.status == -9
    with pytest.raises(ServerExited):
        server.wait_for("open")
    assert server.stop() == -9 and not server.killed


def test_events_as_they_come_and_after_the_fact(program):
    with OrvixServer(program=program, **VIRTUAL) as server:
        server.fault("close after=2 on next 1")
        client = server.connect()
        port = client.getsockname()[1]
        assert read_to_end(client).count(b"\n") == 2
        events = server.events()
        assert next(events) == {"event": "open", "port": port, "n": 1}
        assert next(events) == {"event": "fault", "id": 1, "port": port, "n": 1, "kind": "close",
                                "line": 2}
        assert next(events).text == f">close port={port} n=1 reason=fault"
        # Waiting for an event that has already come returns it; one that never comes says so.
        assert server.wait_for("fault", kind="close")["line"] == 2
        assert server.wait_for("open", port=str(port))["n"] == 1
        with pytest.raises(ServerTimeout, match=r"^no event '>open n=2' within 0.2 s; events so "
                                                r"far: >open port=\d+ n=1; >fault id=1 "):
            server.wait_for("open", timeout=0.2, n=2)
        events = server.events(timeout=0.2)
        assert [next(events)["event"] for _ in range(3)] == ["open", "fault", "close"]
        with pytest.raises(ServerTimeout, match=r"^no event within 0.2 s$"):
            next(events)
        client.close()
    # Once the program has ended, the events run out rather than wait.
    assert [e["event"] for e in server.events()] == ["open", "fault", "close"]


def test_stop(program):
    with OrvixServer(program=program) as server:
        client = server.connect()
        server.wait_for("open")
    assert server.returncode == 0 and server.stop() == 0
    received = read_to_end(client)  # an orderly end, not a reset
    assert received == b"" or received.endswith(b"\n")
    client.close()

    stuck = OrvixServer(program=program)
    os.kill(stuck.pid, signal.SIGSTOP)
    assert stuck.stop(timeout=0.5) == -signal.SIGKILL
    assert stuck.killed


def test_a_server_never_stopped_ends_with_its_python(program):
    started = subprocess.run(
        [sys.executable, "-c", "from orvix_test_server import OrvixServer\n"
                               f"print(OrvixServer(program={program!r}).pid)"],
        capture_output=True, text=True, timeout=60)
    assert started.returncode == 0, started.stderr
    with pytest.raises(ProcessLookupError):
        os.kill(int(started.stdout), 0)


def test_reset(program):
    with OrvixServer(program=program, **VIRTUAL) as server:
        try:
            server.reset()
        except CommandError as e:
            if "unknown command" in e.answer:
                pytest.skip("this program has no reset command yet")
            raise
        server.fault("drop after=5")
        first = server.connect()
        server.wait_for("open", n=1)
        with pytest.raises(CommandError, match="error: .*1"):
            server.reset()
        first.close()
        server.wait_for("close", n=1)
        server.advance(500)
        server.reset()
        assert server.status()["faults"] == 0
        assert server.status()["time"] == "60000.50000000"
        assert server.recorded_events() == []
        second = server.connect()
        assert server.wait_for("open", n=1)["port"] == second.getsockname()[1]
        server.advance(1000)
        assert read_lines(second, 12) == server.emit(12)
        second.close()


# A stand-in for a program with reset: before its answer it tells the watchers of an event,
# which reaches the kit's reader late (its line's end comes later; the watcher's next answer
# after it, as the program writes lines whole and in order).
WITH_RESET = """
import socket, threading
control = socket.create_server(("127.0.0.1", 0))
stream = socket.create_server(("0.0.0.0", 0))
print(f"control on 127.0.0.1:{control.getsockname()[1]}", flush=True)
print(f"listening on 0.0.0.0:{stream.getsockname()[1]}", flush=True)
watchers, writing = [], {}

def serve(connection):
    writing[connection] = threading.Lock()
    for line in connection.makefile("rb"):
        command = line.decode().strip()
        if command == "reset":
            for watcher in watchers:
                with writing[watcher]:
                    watcher.sendall(b">close port=5 n=1 reason=pe")
                    connection.sendall(b"ok\\n")
                    time.sleep(0.3)
                    watcher.sendall(b"er\\n")
            continue
        watchers.extend([connection] if command == "watch" else [])
        with writing[connection]:
            connection.sendall(b"port=1\\n" if command == "status" else b"ok\\n")
        if command == "quit":
            os._exit(0)

while True:
    threading.Thread(target=serve, args=(control.accept()[0],), daemon=True).start()
"""


def test_reset_starts_the_event_record_anew(stand_in):
    with OrvixServer(program=stand_in("with-reset", WITH_RESET)) as server:
        server.reset()
        with pytest.raises(ServerTimeout):
            server.wait_for("close", timeout=0.6)  # the event before the reset is not taken
        assert server.recorded_events() == []
