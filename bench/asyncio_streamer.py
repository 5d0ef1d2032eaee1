#!/usr/bin/python3
"""What a user might write instead of the program: a drift-free streamer on Python's asyncio.

One coroutine per client sleeps until each line's absolute due time on the event loop's clock,
then writes the line: the first at once, the second just after it (t1), line n at
t1 + (n-2)*T. Same line format and length as the program. Standard library only.

    asyncio_streamer.py [--port 4242] [--period 100] [--max-seconds S]

Ends on SIGINT or SIGTERM, or after --max-seconds.
"""

import argparse
import asyncio
import random
import resource
import signal
import socket
import time


def mjd_now():
    return (time.time_ns() // 1_000_000) / 86400000.0 + 40587.0


def line(mjd, samplecount, walk):
    # Adding 0.0 turns a negative zero positive, which the program writes without a sign.
    return "%.8f, %6s, %10.2f, %10.2f, %10.2f, %10.2f\n" % (
        mjd,
        "Key2" if samplecount % 2 else "Key1",
        walk * 10000.0 + 0.0,
        -walk * 10000.0 + 0.0,
        walk * 10.0 + 100.0,
        10000.0 - walk * 1000.0,
    )


async def serve(reader, writer, period_s, rng):
    sock = writer.get_extra_info("socket")
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    loop = asyncio.get_running_loop()
    samplecount = 0
    walk = 0.0
    due = None
    try:
        while not writer.is_closing():
            samplecount += 1
            walk += 2 * rng.randint(1, 32767) / 32768 - 1.0
            writer.write(line(mjd_now(), samplecount, walk).encode("ascii"))
            if due is None:
                due = loop.time()  # t1: the second line is due at once
            else:
                due += period_s
                delay = due - loop.time()
                if delay > 0:
                    await asyncio.sleep(delay)
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=4242)
    parser.add_argument("--period", type=int, default=100, help="ms")
    parser.add_argument("--max-seconds", type=float, default=3600)
    args = parser.parse_args()

    # One descriptor per client.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    rng = random.Random(5489)
    period_s = args.period / 1000.0
    server = await asyncio.start_server(
        lambda r, w: serve(r, w, period_s, rng), "127.0.0.1", args.port, backlog=1,
        reuse_address=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    try:
        await asyncio.wait_for(stop.wait(), args.max_seconds)
    except asyncio.TimeoutError:
        pass
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
