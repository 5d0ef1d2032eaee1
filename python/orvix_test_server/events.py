"""The watch channel's events: each line parsed, and the record of all of them."""

import threading
import time
from datetime import datetime, timezone

from .errors import ServerTimeout


class Event(dict):
    """One event, such as {"event": "open", "port": 40112, "n": 1}: the word after ">" as
    "event", every key=value as a field (whole numbers as int), a word without "=" as "value"
    (">listen off": {"event": "listen", "value": "off"}). `text` is the line as the program
    wrote it, `time` when the kit read it (UTC)."""

    def __init__(self, text, time=None):
        words = text.lstrip(">").split()
        super().__init__(event=words[0] if words else "")
        bare = []
        for word in words[1:]:
            key, equals, value = word.partition("=")
            if equals:
                self[key] = int(value) if value.isdigit() else value
            else:
                bare.append(word)
        if bare:
            self["value"] = " ".join(bare)
        self.text = text
        self.time = time or datetime.now(timezone.utc)

    def matches(self, event, fields):
        return self["event"] == event and all(
            key in self and str(self[key]) == str(value) for key, value in fields.items())

    def stamped(self):
        """The line as the program's --events file writes it, stamped with `time`."""
        milliseconds = self.time.microsecond // 1000
        return self.time.strftime("%Y-%m-%dT%H:%M:%S.") + f"{milliseconds:03d}Z {self.text}"


class EventRecord:
    """Every event seen since the start (or since the last reset), for readers on any thread."""

    def __init__(self):
        self._events = []
        self._start = 0  # where the record begins after a reset
        self._ended = False
        self._changed = threading.Condition()

    def add(self, event):
        with self._changed:
            self._events.append(event)
            self._changed.notify_all()

    def end(self):
        """No event follows: the watch connection has ended."""
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def restart(self):
        """The record begins anew here (iterators already running go on)."""
        with self._changed:
            self._start = len(self._events)

    def events(self):
        with self._changed:
            return self._events[self._start:]

    def first_index(self):
        with self._changed:
            return self._start

    def next_event(self, index, timeout):
        """The event at `index`, waiting up to `timeout` s for it; None once the record ended
        without one there."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while index >= len(self._events):
                left = deadline - time.monotonic()
                if self._ended:
                    return None
                if left <= 0:
                    raise ServerTimeout(f"no event within {timeout:g} s")
                self._changed.wait(left)
            return self._events[index]

    @property
    def ended(self):
        with self._changed:
            return self._ended

    def wait_for(self, event, fields, timeout):
        """The first event of the record that matches, waiting up to `timeout` s for one; None
        if none came in time or the record ended without one."""
        deadline = time.monotonic() + timeout
        with self._changed:
            index = self._start
            while True:
                for found in self._events[index:]:
                    if found.matches(event, fields):
                        return found
                index = len(self._events)
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    return None
                self._changed.wait(left)
