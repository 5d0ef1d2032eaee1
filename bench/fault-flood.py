#!/usr/bin/env python3
"""A flood of fired faults, and what it does to the control channel: 50 clients at 1 ms with
`dup p=1` (a fault on every line), a watcher reading all the time, and `status` asked every 20 ms
for 10 s. Prints how long `status` took to answer (p50, p99, max) and how many of the events the
watcher was told of, one by one or as counted in `>skipped events=N`, against the faults fired.

    python3 bench/fault-flood.py PROGRAM [--clients 50] [--seconds 10] [--headless]

PROGRAM is orvix-test-server (run with -platform offscreen, so that the window's log is part of
what is measured) or, with --headless, orvix-test-server-headless. Standard library only.
"""
import argparse
import re
import socket
import statistics
import subprocess
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()

    command = [args.program] + ([] if args.headless else ["-platform", "offscreen"])
    command += ["--port", "0", "--control-port", "0", "--interval", "1", "--fault", "dup p=1"]
    server = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    control_port = int(server.stdout.readline().rsplit(":", 1)[1])
    port = int(server.stdout.readline().rsplit(":", 1)[1])
    stop = threading.Event()

    def drain(sock):
        while not stop.is_set():
            try:
                if not sock.recv(1 << 16):
                    return
            except OSError:
                return

    clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(args.clients)]
    for c in clients:
        threading.Thread(target=drain, args=(c,), daemon=True).start()

    told = {"events": 0, "skipped": 0}
    watcher = socket.create_connection(("127.0.0.1", control_port))
    watcher.sendall(b"watch\n")

    def watch():
        rest = b""
        while not stop.is_set():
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
                elif line.startswith(b">skipped events="):
                    told["skipped"] += int(line.split(b"=")[1])

    threading.Thread(target=watch, daemon=True).start()

    control = socket.create_connection(("127.0.0.1", control_port)).makefile("rwb")
    latencies = []
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        began = time.monotonic()
        control.write(b"status\n")
        control.flush()
        answer = control.readline()
        latencies.append((time.monotonic() - began) * 1000)
        time.sleep(0.02)
    fired = int(re.search(rb"fired=(\d+)", answer)[1])
    control.write(b"quit\n")
    control.flush()
    control.readline()
    time.sleep(1)  # what the watcher still had to read
    stop.set()
    server.wait(30)

    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99) - 1]
    print(f"clients {args.clients}, {args.seconds:g} s, status asked {len(latencies)} times")
    print(f"status_ms_p50 {statistics.median(latencies):.2f}")
    print(f"status_ms_p99 {p99:.2f}")
    print(f"status_ms_max {latencies[-1]:.2f}")
    print(f"faults_fired_at_last_status {fired}")
    print(f"events_told {told['events']}")
    print(f"events_counted_as_skipped {told['skipped']}")


if __name__ == "__main__":
    main()
