"""OrvixServer: the program started on free ports and driven through its control channel."""

import queue
import re
import socket
import subprocess
import threading
import time
import weakref

from . import options as opts
from .errors import CommandError, OrvixServerError, ServerExited, ServerStartError, ServerTimeout
from .events import Event, EventRecord

# The address is 0.0.0.0 and 127.0.0.1 unless --listen or --control-listen chose one.
CONTROL_LINE = re.compile(r"control on \S+:(\d+)")
READY_LINE = re.compile(r"listening on \S+:(\d+)")


class _Lines:
    """A loopback TCP connection read line by line. A reader that gave up on a line leaves the
    connection out of step with its answers, so callers drop it after a timeout."""

    def __init__(self, port, timeout):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def send(self, line):
        self.socket.sendall(line.encode("utf-8") + b"\n")

    def read_line(self, deadline=None):
        """The next line without its line end, or None at the end of the connection; raises
        TimeoutError once the deadline (time.monotonic()) has passed."""
        while b"\n" not in self.buffer:
            if deadline is None:
                self.socket.settimeout(None)
            else:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError
                self.socket.settimeout(left)
            chunk = self.socket.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode("utf-8", "replace").rstrip("\r")

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)  # wakes a reader blocked on it
        except OSError:
            pass
        self.socket.close()


def _kill_if_running(process):
    if process.poll() is None:
        process.kill()
        process.wait()


def _value(text):
    if text.isdigit():
        return int(text)
    return {"true": True, "false": False}.get(text, text)


def _fields(answer):
    """The key=value pairs of an answer (after its "ok"), whole numbers as int and true or false
    as bool."""
    return {key: _value(value)
            for key, equals, value in (word.partition("=") for word in answer.split())
            if equals}


class OrvixServer:
    """The program, started with --port 0 --control-port 0 and the given options, ready to use.

    Options come as words, OrvixServer("--clock", "virtual", "--seed", "7"), or as keywords,
    OrvixServer(clock="virtual", seed=7), or both (see options.as_arguments). The keywords
    `program` (default: find_program()), `timeout` (seconds for the start, for each answer and
    for each awaited event; default 10) and `events_file` (a file for the program's --events,
    used where the program has that option) are the kit's own.

    Every method raises an OrvixServerError subclass that says what went wrong: ServerTimeout
    (no answer in time), CommandError (an `error:` answer), ServerExited (the program ended)."""

    def __init__(self, *options, program=None, timeout=10.0, events_file=None,
                 **keyword_options):
        self.timeout = timeout
        self.program = program or opts.find_program()
        self.name = opts.program_name(self.program)
        self.options = opts.as_arguments(options, keyword_options)
        self.events_file = None
        self.port = None
        self.control_port = None
        self.killed = False
        self._status = None
        self._stderr = []
        self._output = queue.Queue()
        self._threads = []
        self._control = None
        self._watch = None
        self._command_lock = threading.Lock()
        self._watch_lock = threading.Lock()
        self._watch_answers = queue.Queue()
        self._events = EventRecord()

        given = opts.names(self.options)
        arguments = [self.program, *opts.platform_arguments(self.program)]
        if "port" not in given:
            arguments += ["--port", "0"]
        if "control-port" not in given:
            arguments += ["--control-port", "0"]
        arguments += self.options
        if "events" in given:
            self.events_file = opts.value_of(self.options, "events")
        elif events_file is not None and opts.supports_option(self.program, "--events"):
            self.events_file = str(events_file)
            arguments += ["--events", self.events_file]
        self.arguments = arguments

        try:
            self._process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as e:
            raise ServerStartError(f"cannot start {self.program}: {e}") from None
        # A server never stopped ends with the Python that started it, not after it.
        weakref.finalize(self, _kill_if_running, self._process)
        self._start_thread(self._read_stdout)
        self._start_thread(self._read_stderr)
        try:
            self._wait_until_ready(opts.value_of(self.options, "control-port"))
            self._open_watch()
        except BaseException:
            self._abandon()
            raise

    # Start-up

    def _start_thread(self, target):
        thread = threading.Thread(target=target, daemon=True)
        thread.start()
        self._threads.append(thread)

    def _read_stdout(self):
        for line in self._process.stdout:
            self._output.put(line.decode("utf-8", "replace").rstrip("\r\n"))
        self._output.put(None)

    def _read_stderr(self):
        for line in self._process.stderr:
            self._stderr.append(line.decode("utf-8", "replace"))

    def _wait_until_ready(self, control_port):
        # A fixed control port is not written out: only the readiness line comes.
        self.control_port = int(control_port) if control_port not in (None, "0") else None
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                line = self._output.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                self._process.kill()
                self._wait_for_output()
                raise ServerStartError(
                    f"{self.name} was not ready within {self.timeout:g} s (no line 'listening "
                    f"on 0.0.0.0:PORT' on standard output){self._stderr_part()}") from None
            if line is None:
                status = self._wait_for_exit(self.timeout)
                self._wait_for_output()
                raise ServerStartError(f"{self.name} exited with status {status} before it was "
                                       f"ready{self._stderr_part()}")
            if found := CONTROL_LINE.fullmatch(line):
                self.control_port = int(found[1])
            elif found := READY_LINE.fullmatch(line):
                self.port = int(found[1])
                break
        if self.control_port is None:
            raise ServerStartError(f"{self.name} is listening but named no control port")

    def _open_watch(self):
        try:
            self._watch = _Lines(self.control_port, self.timeout)
            self._watch.send("watch")
            answer = self._watch.read_line(time.monotonic() + self.timeout)
        except TimeoutError:
            answer = f"no answer within {self.timeout:g} s"
        except OSError as e:
            answer = f"its control port {self.control_port} cannot be reached ({e})"
        if answer != "ok":
            raise ServerStartError(f"{self.name} cannot be watched: "
                                   f"{answer or 'the control connection ended'}")
        self._start_thread(self._read_watch)

    def _read_watch(self):
        try:
            while (line := self._watch.read_line()) is not None:
                if line.startswith(">"):
                    self._events.add(Event(line))
                else:
                    self._watch_answers.put(line)
        except OSError:
            pass
        finally:
            self._events.end()
            self._watch_answers.put(None)

    def _abandon(self):
        if self._process.poll() is None:
            self._process.kill()
        self._finish()

    # The program's state

    @property
    def pid(self):
        return self._process.pid

    @property
    def returncode(self):
        """The exit status once the program has ended, else None."""
        return self._process.poll()

    @property
    def stderr(self):
        """What the program has written to standard error so far."""
        return "".join(self._stderr)

    def _stderr_part(self):
        text = self.stderr.strip()
        return f"; standard error: {text}" if text else "; nothing on standard error"

    def _wait_for_exit(self, timeout):
        try:
            return self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def _wait_for_output(self):
        """Lets the readers of standard output and error reach their end, once the program has
        ended (a child it left running may hold them open: not for long, then)."""
        for thread in self._threads[:2]:
            thread.join(1)

    def _raise_if_exited(self, doing, wait=0.0):
        status = self._process.poll()
        if status is None and wait:
            status = self._wait_for_exit(wait)
        if status is not None:
            self._wait_for_output()
            raise ServerExited(f"{self.name} has ended (exit status {status}) {doing}"
                               f"{self._stderr_part()}", status, self.stderr)

    # Commands

    def command(self, text, timeout=None):
        """Sends one control command and returns its answer line (without the line end)."""
        if "\n" in text or "\r" in text:
            raise ValueError(f"one command at a time, without line ends: {text!r}")
        timeout = self.timeout if timeout is None else timeout
        with self._command_lock:
            self._raise_if_exited(f"before {text!r} was sent")
            try:
                if self._control is None:
                    self._control = _Lines(self.control_port, timeout)
                self._control.send(text)
                deadline = time.monotonic() + timeout
                while (answer := self._control.read_line(deadline)) is not None:
                    if not answer.startswith(">"):  # should the caller have asked for watch
                        break
            except TimeoutError:
                self._drop_control()
                self._raise_if_exited(f"without answering {text!r}")
                raise ServerTimeout(f"no answer to {text!r} within {timeout:g} s") from None
            except OSError as e:
                answer, reason = None, e
            else:
                reason = "the end of the connection"
            if answer is None:
                self._drop_control()
                self._raise_if_exited(f"without answering {text!r}", wait=self.timeout)
                raise OrvixServerError(f"the control connection ended without answering {text!r} "
                                       f"({reason})")
        if answer.startswith("error:"):
            raise CommandError(text, answer)
        return answer

    def _drop_control(self):
        if self._control is not None:
            self._control.close()
            self._control = None

    def pause(self):
        self.command("pause")

    def resume(self):
        self.command("resume")

    def rate(self, ms):
        self.command(f"rate {ms}")

    def advance(self, ms, timeout=None):
        """Moves the virtual clock on by `ms`; returns the lines that fell due meanwhile, once
        the streams have written them."""
        return _fields(self.command(f"advance {ms}", timeout))["lines"]

    def fault(self, fault):
        """Arms a fault, written as after the fault command ("cut after=10 on next 1"); returns
        its id."""
        return _fields(self.command(f"fault {fault}"))["id"]

    def clear(self, id=None):
        """Clears one fault, or all with no id; returns how many were cleared."""
        return _fields(self.command("clear all" if id is None else f"clear {id}"))["cleared"]

    def status(self):
        """The status as a dict: {"port": 40112, "rate": 100, "paused": False, ...}."""
        return _fields(self.command("status"))

    def clients(self):
        """The connected clients' ports, in the order of acceptance."""
        ports = _fields(self.command("clients"))["ports"]
        return [int(p) for p in str(ports).split(",") if p]

    def client(self, port):
        """One client's summary: {"port": 40112, "n": 1, "lines": 9, ..., "state": "closed"}."""
        return _fields(self.command(f"client {port}"))

    def reset(self):
        """With no client connected: every fault cleared, connections numbered from 1 again,
        the virtual clock back at its start; the event record begins anew."""
        self.command("reset")
        self._sync_events()
        self._events.restart()

    def _sync_events(self):
        # An answer on the watch connection follows every event written to it before.
        with self._watch_lock:
            try:
                self._watch.send("status")
                answer = self._watch_answers.get(timeout=self.timeout)
            except (OSError, queue.Empty):
                answer = None
            if answer is None:
                self._raise_if_exited("while its events were read", wait=self.timeout)
                raise OrvixServerError("the watch connection gave no answer")

    # Events

    def events(self, timeout=None):
        """The watch events as they come, from the start (or the last reset) on, as dicts such
        as {"event": "open", "port": 40112, "n": 1}; ends when the program ends. Raises
        ServerTimeout when no next event comes within `timeout` s."""
        timeout = self.timeout if timeout is None else timeout
        index = self._events.first_index()
        while (event := self._events.next_event(index, timeout)) is not None:
            yield event
            index += 1

    def recorded_events(self):
        """The events seen so far, since the start or the last reset."""
        return self._events.events()

    def wait_for(self, event, timeout=None, **fields):
        """The first event since the start (or the last reset) of that kind with those fields,
        waiting for it if need be: wait_for("open", n=2)."""
        timeout = self.timeout if timeout is None else timeout
        found = self._events.wait_for(event, fields, timeout)
        if found is not None:
            return found
        wanted = " ".join([">" + event] + [f"{key}={value}" for key, value in fields.items()])
        seen = "; ".join(e.text for e in self.recorded_events()) or "none"
        if self._events.ended:
            self._raise_if_exited(f"before '{wanted}' (events: {seen})", wait=self.timeout)
            raise OrvixServerError(f"the watch connection ended before '{wanted}'")
        raise ServerTimeout(f"no event '{wanted}' within {timeout:g} s; events so far: {seen}")

    # Streams

    def connect(self, timeout=None):
        """A client socket connected to the stream port."""
        return socket.create_connection(("127.0.0.1", self.port),
                                        timeout=self.timeout if timeout is None else timeout)

    def emit(self, n, *options, timeout=None, **keyword_options):
        """The first n lines a lone first client receives, as bytes: the program's --emit under
        this server's stream options (seed, walks, clock, interval, ...), with the options
        given here in place of the same ones."""
        timeout = self.timeout if timeout is None else timeout
        overrides = opts.as_arguments(options, keyword_options)
        arguments = [self.program, *opts.platform_arguments(self.program),
                     *opts.stream_options(self.options, overrides), "--emit", str(n)]
        try:
            done = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            raise ServerTimeout(f"{self.name} --emit {n} did not end within {timeout:g} s") \
                from None
        except OSError as e:
            raise OrvixServerError(f"cannot start {self.program}: {e}") from None
        if done.returncode != 0:
            stderr = done.stderr.decode("utf-8", "replace").strip()
            raise OrvixServerError(f"{self.name} --emit {n} ended with exit status "
                                   f"{done.returncode}: {stderr or 'nothing on standard error'} "
                                   f"(arguments: {' '.join(arguments[1:])})")
        return done.stdout

    # The end

    def stop(self, timeout=None):
        """Asks the program to quit, waits for it (killing it after `timeout` s) and returns its
        exit status; again, returns the same status."""
        if self._status is not None:
            return self._status
        timeout = self.timeout if timeout is None else timeout
        if self._process.poll() is None:
            try:
                self.command("quit", timeout)
                answered = True
            except OrvixServerError:
                answered = False
            if not answered or self._wait_for_exit(timeout) is None:
                if self._process.poll() is None:
                    self._process.kill()
                    self.killed = True
        self._finish()
        self._status = self._process.returncode
        return self._status

    def _finish(self):
        self._process.wait()
        self._drop_control()
        if self._watch is not None:
            self._watch.close()
        for thread in self._threads:
            thread.join(self.timeout)
        self._events.end()
        for pipe in (self._process.stdout, self._process.stderr):
            pipe.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()
        return False

    def __repr__(self):
        state = "running" if self._process.poll() is None else f"ended ({self._process.returncode})"
        return (f"<OrvixServer {self.name} port={self.port} control_port={self.control_port} "
                f"{state}>")
