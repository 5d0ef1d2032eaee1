#!/usr/bin/env python3
"""The reference's Python recipe, run as written: taken out of docs/reference.md, pointed at the
built program and a control port of its own, then run against the program, with its control port
taken, and against stand-ins that never get ready or never answer. Each run must end in time,
the failures with the recipe's own message rather than a TypeError or a hang.

    tests/python-recipe-test.py docs/reference.md PROGRAM
"""
import os
import re
import socket
import stat
import subprocess
import sys
import tempfile

readme, program = sys.argv[1], sys.argv[2]
failures = 0


def fail(case, why):
    global failures
    failures += 1
    print(f"FAIL [{case}]: {why}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


with open(readme, encoding="utf-8") as f:
    found = re.search(r"The same from Python.*?```python\n(.*?)```", f.read(), re.S)
if not found:
    sys.exit("FAIL: no Python recipe in the page")
recipe = found[1]


def configured(program_path, control_port, timeout):
    """The recipe with its three settings replaced; each must be there once."""
    text = recipe
    for name, value in (("PROGRAM", repr(program_path)), ("CONTROL_PORT", str(control_port)),
                        ("TIMEOUT", str(timeout))):
        text, count = re.subn(rf"^{name} = .*$", f"{name} = {value}", text, count=1, flags=re.M)
        if count != 1:
            sys.exit(f"FAIL: the recipe has no line '{name} = ...'")
    return text


def run(case, program_path, control_port, timeout, limit):
    """Runs the recipe; returns its exit status and standard error, or None if it hung."""
    try:
        done = subprocess.run([sys.executable, "-c", configured(program_path, control_port,
                                                                timeout)],
                              capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        fail(case, f"still running after {limit} s")
        return None, ""
    return done.returncode, done.stderr


def expect_failure(case, status, stderr, says):
    if status is None:
        return
    last = stderr.strip().splitlines()[-1] if stderr.strip() else ""
    if status == 0:
        fail(case, "the recipe passed")
    elif not last.startswith("RuntimeError: ") or says not in last:
        fail(case, f"expected a RuntimeError saying '{says}', got: {last or stderr}")
    else:
        print(f"PASS [{case}]: {last}")


# As written, against the program.
status, stderr = run("works", program, free_port(), 10, 60)
if status is not None:
    if status != 0:
        fail("works", f"exit status {status}: {stderr}")
    else:
        print("PASS [works]")

# Its control port taken: the program's own reason, at once.
with socket.socket() as taken:
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    port = taken.getsockname()[1]
    status, stderr = run("control port taken", program, port, 10, 30)
    expect_failure("control port taken", status, stderr,
                   f"Failed to bind the control channel to 127.0.0.1 port {port}")

# Stand-ins for a server that hangs: one that never says it listens, one that takes the
# control connection and never answers.
with tempfile.TemporaryDirectory() as work:
    def stand_in(name, body):
        path = os.path.join(work, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"#!{sys.executable}\nimport socket, sys, time\n{body}")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    silent = stand_in("never-ready", "time.sleep(300)\n")
    status, stderr = run("never ready", silent, free_port(), 2, 30)
    expect_failure("never ready", status, stderr, "not listening after 2 s")

    mute = stand_in("never-answers", """
listener = socket.create_server(("127.0.0.1", int(sys.argv[-1])))
print("listening on 0.0.0.0:1", flush=True)
connection = listener.accept()
time.sleep(300)
""")
    # Long enough for the stand-in's own start on a busy machine, which the recipe's wait for
    # readiness counts too.
    status, stderr = run("never answers", mute, free_port(), 6, 30)
    expect_failure("never answers", status, stderr, "no answer to 'pause' within 6 s")

sys.exit(1 if failures else 0)
