#!/usr/bin/env python3
"""The program on a machine without IPv6: in a network namespace of its own with IPv6 switched
off, the stream port and the control channel listen on IPv4 alone, without a word about it, and
an IPv6 address asked for by --listen or --control-listen ends it with status 1, named.

  no-ipv6-test.py PROGRAM
Exit status 77 (skipped, with the reason): no network namespace can be made here.
"""

import fcntl
import os
import queue
import signal
import socket
import struct
import subprocess
import sys
import threading

SKIP = 77
TIMEOUT = 20  # seconds; generous for a loaded machine


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def skip(reason):
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIP)


def loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))


def ipv6_off():
    """IPv6 off in this namespace; false where it stays on."""
    for interface in ("all", "default", "lo"):
        path = f"/proc/sys/net/ipv6/conf/{interface}/disable_ipv6"
        if os.path.exists(path):
            with open(path, "w") as f:
                f.write("1")
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return False
    except OSError:
        return True


def lines_of(stream):
    """A queue that gets the stream's lines as they come, then None."""
    found = queue.Queue()

    def read():
        for line in stream:
            found.put(line.decode(errors="replace").rstrip("\r\n"))
        found.put(None)

    threading.Thread(target=read, daemon=True).start()
    return found


def ask(port, command):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(command + b"\n")
        return s.makefile("rb").readline().strip()


def serves(program):
    server = subprocess.Popen([program, "--port", "0", "--control-port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    errors = []
    threading.Thread(target=lambda: errors.extend(server.stderr), daemon=True).start()
    try:
        out = lines_of(server.stdout)
        control = out.get(timeout=TIMEOUT)
        ready = out.get(timeout=TIMEOUT)
        if not control or not control.startswith("control on 127.0.0.1:"):
            fail(f"control line {control!r}; standard error: {b''.join(errors)!r}")
        if not ready or not ready.startswith("listening on 0.0.0.0:"):
            fail(f"readiness line {ready!r}")
        control_port = int(control.rsplit(":", 1)[1])
        port = int(ready.rsplit(":", 1)[1])
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as client:
            if not client.makefile("rb").readline().endswith(b"\n"):
                fail("an IPv4 client got no line")
        answer = ask(control_port, b"status")
        if not answer.startswith(b"port=%d " % port):
            fail(f"status: {answer!r}")
        server.send_signal(signal.SIGTERM)
        if server.wait(timeout=TIMEOUT) != 0:
            fail(f"SIGTERM: exit status {server.returncode}")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
    said = b"".join(errors)
    if said:
        fail(f"it said something on standard error: {said!r}")
    print("IPv4 alone, without a word: stream and control channel serve")


def refuses(program, arguments, message):
    done = subprocess.run([program, "--port", "0", *arguments], capture_output=True,
                          timeout=TIMEOUT)
    said = done.stderr.decode(errors="replace").strip().splitlines()
    if done.returncode != 1 or done.stdout or len(said) != 1 or message not in said[0]:
        fail(f"{arguments}: exit status {done.returncode}, {done.stdout!r}, {said}")
    print(f"{' '.join(arguments)}: {said[0]}")


def inside(program):
    loopback_up()
    if not ipv6_off():
        skip("IPv6 cannot be switched off in the namespace")
    serves(program)
    refuses(program, ["--listen", "::1"], "Failed to bind to ::1 port 0: ")
    refuses(program, ["--control-port", "0", "--control-listen", "::1"],
            "Failed to bind the control channel to ::1 port 0: ")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        inside(sys.argv[2])
        return
    program = os.path.abspath(sys.argv[1])
    # As root a network namespace alone; otherwise one in a user namespace, where allowed.
    unshare = ["unshare", "--net"] if os.geteuid() == 0 else \
        ["unshare", "--user", "--map-root-user", "--net"]
    try:
        tried = subprocess.run(unshare + ["true"], capture_output=True, text=True)
    except OSError as e:
        skip(f"no unshare here: {e}")
    if tried.returncode != 0:
        skip(f"no network namespace here: {tried.stderr.strip()}")
    done = subprocess.run(unshare + [sys.executable, os.path.abspath(__file__), "--inside",
                                     program], timeout=120)
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
