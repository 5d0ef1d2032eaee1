#!/usr/bin/env python3
"""A flood of fired faults, and what it does to the control channel: 50 clients at 1 ms with
`dup p=1` (a fault on every line), a watcher reading all the time, and `status` asked every 20 ms
for 10 s. Then the clients leave and the script waits (up to --settle seconds) until the watcher
has been told of every fault fired. Prints how long `status` took to answer (p50, p99, max) and
how many of the events the watcher was told of, one by one or as counted in `>skipped
events=N`, against the faults fired, and how long after the flood the last of them came.

    python3 bench/fault-flood.py PROGRAM [--clients 50] [--seconds 10] [--settle 60] [--headless]

PROGRAM is orvix-test-server (run with -platform offscreen, so that the window's log is part of
what is measured) or, with --headless, orvix-test-server-headless. Standard library only.

The clients and the watcher read in a process of their own: in one process their threads would
hold Python's interpreter lock while an answer to `status` waited to be read, and the time would
count against the program.
"""
import argparse
import math
import multiprocessing
import re
import selectors
import socket
import statistics
import subprocess
import threading
import time


def load(control_port, port, clients, pipe):
    """The watcher and the clients, in a process of their own, driven through `pipe`."""
    # The watcher watches before the first client connects, so that it is to be told of every
    # fault that fires and of every client's opening and closing.
    told = {"events": 0, "opens": 0, "closes": 0, "skipped": 0}
    watcher = socket.create_connection(("127.0.0.1", control_port))
    watcher.sendall(b"watch\n")
    answer = b""
    while not answer.endswith(b"\n"):
        answer += watcher.recv(1)
    if answer != b"ok\n":
        pipe.send(f"watch answered {answer!r}")
        return

    def watch():
        rest = b""
        while True:
            try:
                data = watcher.recv(1 << 16)
            except OSError:
                return
            if not data:
                return
            rest += data
            *lines, rest = rest.split(b"\n")
            for line in lines:
                if line.startswith(b">fault "):
                    told["events"] += 1
                elif line.startswith(b">open "):
                    told["opens"] += 1
                elif line.startswith(b">close "):
                    told["closes"] += 1
                elif line.startswith(b">skipped events="):
                    told["skipped"] += int(line.split(b"=")[1])

    threading.Thread(target=watch, daemon=True).start()

    # Every client read on one thread.
    readers = selectors.DefaultSelector()
    for _ in range(clients):
        readers.register(socket.create_connection(("127.0.0.1", port)), selectors.EVENT_READ)
    closing = threading.Event()

    def drain():
        while not closing.is_set():
            for key, _ in readers.select(0.1):
                try:
                    if not key.fileobj.recv(1 << 16):
                        readers.unregister(key.fileobj)
                except OSError:
                    readers.unregister(key.fileobj)
        for key in list(readers.get_map().values()):
            key.fileobj.close()

    drainer = threading.Thread(target=drain)
    drainer.start()
    pipe.send("ready")

    pipe.recv()  # the flood is over: the clients leave
    closing.set()
    drainer.join()
    closed = time.monotonic()
    pipe.send("closed")

    expected, settle = pipe.recv()
    settled = None
    while time.monotonic() < closed + settle:
        if sum(told.values()) >= expected:
            settled = time.monotonic() - closed
            break
        time.sleep(0.05)
    pipe.send((dict(told), settled))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=60)
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()

    command = [args.program] + ([] if args.headless else ["-platform", "offscreen"])
    command += ["--port", "0", "--control-port", "0", "--interval", "1", "--fault", "dup p=1"]
    server = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    control_port = int(server.stdout.readline().rsplit(":", 1)[1])
    port = int(server.stdout.readline().rsplit(":", 1)[1])

    pipe, theirs = multiprocessing.Pipe()
    loader = multiprocessing.Process(target=load,
                                     args=(control_port, port, args.clients, theirs),
                                     daemon=True)
    loader.start()

    def receive(timeout):
        # The readers' process may have failed: then the program and it are ended, not waited for.
        if not pipe.poll(timeout):
            loader.kill()
            server.kill()
            raise SystemExit(f"the readers' process did not answer within {timeout:g} s")
        return pipe.recv()

    ready = receive(60)
    if ready != "ready":
        loader.kill()
        server.kill()
        raise SystemExit(ready)

    control = socket.create_connection(("127.0.0.1", control_port)).makefile("rwb")

    def ask(command):
        began = time.monotonic()
        control.write(command + b"\n")
        control.flush()
        answer = control.readline()
        return answer, (time.monotonic() - began) * 1000

    latencies = []
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        answer, took = ask(b"status")
        latencies.append(took)
        time.sleep(0.02)
    fired_during = int(re.search(rb"fired=(\d+)", answer)[1])

    # The clients leave; no fault fires after that. Then every fault fired and every client's
    # opening and closing has to reach the watcher, one by one or counted as skipped.
    pipe.send("close")
    receive(60)
    time.sleep(0.5)
    fired = int(re.search(rb"fired=(\d+)", ask(b"status")[0])[1])
    pipe.send((fired + 2 * args.clients, args.settle))
    told, settled = receive(args.settle + 60)
    control.write(b"quit\n")
    control.flush()
    control.readline()
    loader.join(30)
    server.wait(30)

    latencies.sort()
    # Nearest rank.
    p99 = latencies[max(math.ceil(len(latencies) * 0.99) - 1, 0)]
    accounted = sum(told.values())
    print(f"clients {args.clients}, {args.seconds:g} s, status asked {len(latencies)} times")
    print(f"status_ms_p50 {statistics.median(latencies):.2f}")
    print(f"status_ms_p99 {p99:.2f}")
    print(f"status_ms_max {latencies[-1]:.2f}")
    print(f"faults_fired_at_last_status {fired_during}")
    print(f"faults_fired {fired}")
    print(f"events_told {told['events']}")
    print(f"events_counted_as_skipped {told['skipped']}")
    print(f"opens_told {told['opens']}")
    print(f"closes_told {told['closes']}")
    print(f"events_untold {fired + 2 * args.clients - accounted}")
    print(f"told_all_s_after_clients_left {settled:.2f}" if settled is not None
          else f"told_all_s_after_clients_left - (not within {args.settle:g} s)")


if __name__ == "__main__":
    main()
