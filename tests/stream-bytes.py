#!/usr/bin/env python3
"""Every stream keeps its bytes: --emit, and a client of a server on the virtual clock, against
references made once by an earlier build of the program.

For a table of seeds, intervals, walks (own, shared) and start times of the virtual clock, the
first 20000 lines --emit writes must hash to the stored SHA-256, and a client of a server with
the same options, fed by several advances of uneven lengths, must receive those same bytes. On
a mismatch the first and last lines expected are shown beside those found.
    tests/stream-bytes.py PROGRAM
    tests/stream-bytes.py PROGRAM --print    # prints the table's references as the program makes them
"""
import hashlib
import socket
import subprocess
import sys
import threading

PROGRAM = sys.argv[1]
LINES = 20000
TIMEOUT = 120  # seconds; a guard against a hang, not a wait

# (seed, interval in ms, walks, clock start): SHA-256 of the first LINES lines, first, last line;
# made with --print by the program at c86f078, before its send path was reworked.
REFERENCES = {
    (7, 100, 'own', '60000.5'):
        ('3d16f31b440885594f974ab7d831455d8c91248c863897d6237edcc1c88da12f', '60000.50000000,   Key2,   -6287.84,    6287.84,      93.71,   10628.78', '60000.52314583,   Key1, -260145.26,  260145.26,    -160.15,   36014.53'),
    (7, 100, 'shared', '60000.5'):
        ('3d16f31b440885594f974ab7d831455d8c91248c863897d6237edcc1c88da12f', '60000.50000000,   Key2,   -6287.84,    6287.84,      93.71,   10628.78', '60000.52314583,   Key1, -260145.26,  260145.26,    -160.15,   36014.53'),
    (7, 1, 'own', '60000.5'):
        ('fc0277646ade9ce7bfb60bfcf9a97bf873a766f90abb769fc5f0e7652d72b38f', '60000.50000000,   Key2,   -6287.84,    6287.84,      93.71,   10628.78', '60000.50023146,   Key1, -260145.26,  260145.26,    -160.15,   36014.53'),
    (7, 1, 'shared', '60000.5'):
        ('fc0277646ade9ce7bfb60bfcf9a97bf873a766f90abb769fc5f0e7652d72b38f', '60000.50000000,   Key2,   -6287.84,    6287.84,      93.71,   10628.78', '60000.50023146,   Key1, -260145.26,  260145.26,    -160.15,   36014.53'),
    (7, 10, 'own', '60000.5'):
        ('51e001342b4eeb7f65dd12cd651589509cbfeb84ea7b0705ebb0f3b531ca3c2b', '60000.50000000,   Key2,   -6287.84,    6287.84,      93.71,   10628.78', '60000.50231458,   Key1, -260145.26,  260145.26,    -160.15,   36014.53'),
    (7, 1000, 'own', '60000.5'):
        ('57558b66b0ee960adb88254543db753ff89590565878df5712e273c5afef5c70', '60000.50000000,   Key2,   -6287.84,    6287.84,      93.71,   10628.78', '60000.73145833,   Key1, -260145.26,  260145.26,    -160.15,   36014.53'),
    (5489, 1, 'own', '2023-02-25T12:00:00.123Z'):
        ('0d4c5bb736f0e825b4ffbc2536a5f092370c0020ed0d74ec4ba3a3ba13b3dacf', '60000.50000142,   Key2,    4454.96,   -4454.96,     104.45,    9554.50', '60000.50023288,   Key1, -1620991.82, 1620991.82,   -1520.99,  172099.18'),
    (5489, 10, 'shared', '2023-02-25T12:00:00.123Z'):
        ('743bb1823a122ba200aa6ed9f1a196207e304774beb558a972f7dfb15c097d68', '60000.50000142,   Key2,    4454.96,   -4454.96,     104.45,    9554.50', '60000.50231601,   Key1, -1620991.82, 1620991.82,   -1520.99,  172099.18'),
    (5489, 100, 'own', '2023-02-25T12:00:00.123Z'):
        ('149fd2c28839c960c5e3cee03f6560b4c4e4ea9f9bee27ac787c41d3e936f23e', '60000.50000142,   Key2,    4454.96,   -4454.96,     104.45,    9554.50', '60000.52314726,   Key1, -1620991.82, 1620991.82,   -1520.99,  172099.18'),
    (5489, 1000, 'shared', '2023-02-25T12:00:00.123Z'):
        ('64819fe1ac888272b68204f33cca897ac759a435a0a29e36c4d4e50ad48ec3aa', '60000.50000142,   Key2,    4454.96,   -4454.96,     104.45,    9554.50', '60000.73145976,   Key1, -1620991.82, 1620991.82,   -1520.99,  172099.18'),
    (4000000000, 1, 'own', '0.5'):
        ('9a0d85959390a83385c1ae8b365e9845828231c8b8925756b8a4009dfcfe976e', '0.50000000,   Key2,   -2697.75,    2697.75,      97.30,   10269.78', '0.50023146,   Key1, -764986.57,  764986.57,    -664.99,   86498.66'),
    (4000000000, 10, 'own', '0.5'):
        ('56c22cea2e6b31ab845bac3ccb7c62438377a3444bfe8c4d817ce044b857e4f7', '0.50000000,   Key2,   -2697.75,    2697.75,      97.30,   10269.78', '0.50231458,   Key1, -764986.57,  764986.57,    -664.99,   86498.66'),
    (4000000000, 100, 'shared', '0.5'):
        ('be218ea48700170f607a2aac79e28c184e3773ce2c35216f90a4d01e8266bf17', '0.50000000,   Key2,   -2697.75,    2697.75,      97.30,   10269.78', '0.52314583,   Key1, -764986.57,  764986.57,    -664.99,   86498.66'),
    (4000000000, 1000, 'own', '0.5'):
        ('897889f05215a43cd2915968acec2ba54909880fda7b65d5d5b7c96959853138', '0.50000000,   Key2,   -2697.75,    2697.75,      97.30,   10269.78', '0.73145833,   Key1, -764986.57,  764986.57,    -664.99,   86498.66'),
    (123, 1, 'own', '99999.9'):
        ('a676af1dc3823f45fb9428111db45e5938a206d1d31b5074ba6ef89d180e7e9c', '99999.90000000,   Key2,   -2094.12,    2094.12,      97.91,   10209.41', '99999.90023146,   Key1, -623731.69,  623731.69,    -523.73,   72373.17'),
    (123, 100, 'shared', '99999.9'):
        ('8849c53da23efc8d7ac6c6b2d04078f9aaeda6b5d7acf81a7aaf303893ba366f', '99999.90000000,   Key2,   -2094.12,    2094.12,      97.91,   10209.41', '99999.92314583,   Key1, -623731.69,  623731.69,    -523.73,   72373.17'),
}


def options(seed, interval, walks, start):
    return ["--clock", f"virtual={start}", "--walks", walks, "--seed", str(seed),
            "--interval", str(interval)]


def emitted(case):
    command = [PROGRAM, "-platform", "offscreen", *options(*case), "--emit", str(LINES)]
    return subprocess.run(command, stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout


def streamed(case):
    """The first LINES lines a lone client receives, the clock moved in uneven steps."""
    interval = case[1]
    server = subprocess.Popen([PROGRAM, "-platform", "offscreen", *options(*case),
                               "--port", "0", "--control-port", "0"],
                              stdout=subprocess.PIPE, text=True)
    try:
        control_line = server.stdout.readline()
        ready_line = server.stdout.readline()
        assert control_line.startswith("control on 127.0.0.1:"), control_line
        assert ready_line.startswith("listening on 0.0.0.0:"), ready_line
        control = socket.create_connection(("127.0.0.1", int(control_line.rsplit(":", 1)[1])),
                                           timeout=TIMEOUT).makefile("rw")
        client = socket.create_connection(("127.0.0.1", int(ready_line.rsplit(":", 1)[1])),
                                          timeout=TIMEOUT)
        # Read while the clock moves: a stream waits for its client, and an advance whose
        # client does not read answers "behind".
        data = bytearray()

        def read_all():
            lines = 0
            while lines < LINES:
                chunk = client.recv(1 << 20)
                if not chunk:
                    return
                data.extend(chunk)
                lines += chunk.count(b"\n")

        reader = threading.Thread(target=read_all)
        reader.start()
        # Steps of uneven lengths, some shorter than the interval, some over many lines at once;
        # the last ones reach the due time of line LINES.
        left = (LINES - 2) * interval
        steps = [interval // 3 + 1, 7 * interval + 1, 333 * interval - 2, interval - 1]
        while left > 0:
            step = min(steps.pop(0) if steps else 86400000, left)
            if step == 0:
                continue
            control.write(f"advance {step}\n")
            control.flush()
            answer = control.readline().strip()
            assert answer.startswith("ok lines=") and "behind" not in answer, answer
            left -= step
        reader.join(TIMEOUT)
        assert data.count(b"\n") >= LINES, "the stream ended early"
        control.write("quit\n")
        control.flush()
        assert control.readline().strip() == "ok"
        assert server.wait(timeout=TIMEOUT) == 0
        return cut(bytes(data), LINES)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def cut(data, count):
    """The first `count` lines of data."""
    at = -1
    for _ in range(count):
        at = data.index(b"\n", at + 1)
    return data[:at + 1]


def summary(data):
    lines = data.split(b"\n")
    return hashlib.sha256(data).hexdigest(), lines[0].decode(), lines[-2].decode()


def check(what, case, data, reference):
    digest, first, last = summary(data)
    if (digest, first, last) == tuple(reference):
        return True
    print(f"FAIL: {what} for {case}:\n  expected {reference[0]}\n    {reference[1]}\n"
          f"    ...\n    {reference[2]}\n  found    {digest}\n    {first}\n    ...\n    {last}")
    return False


def main():
    if sys.argv[2:] == ["--print"]:
        for case in REFERENCES:
            print(f"    {case!r}:\n        {summary(emitted(case))!r},")
        return 0
    ok = True
    streamed_cases = 0
    for case, reference in REFERENCES.items():
        ok &= check("--emit", case, emitted(case), reference)
    # Over the socket, where the program's send path builds them: both walks, several intervals.
    for case, reference in REFERENCES.items():
        if case[1] in (1, 100) or case[2] == "shared":
            ok &= check("a client's stream", case, streamed(case), reference)
            streamed_cases += 1
    if not ok:
        return 1
    print(f"PASS: {len(REFERENCES)} emitted streams and {streamed_cases} streamed ones of "
          f"{LINES} lines, byte for byte as before")
    return 0


sys.exit(main())
