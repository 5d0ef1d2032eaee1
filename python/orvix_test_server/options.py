"""Command lines for the program: options from words or keywords, the stream options that
`--emit` shares with a running server, and which program to run."""

import os
import re
import shutil
import subprocess
from pathlib import Path

from .errors import ServerStartError

# Options that take a value in the next word (or after "="), whatever the word. An option not
# named here takes the next word as its value unless that word is an option: the program takes
# no other arguments.
VALUE_OPTIONS = {"port", "interval", "control-port", "seed", "walks", "clock", "emit", "fault",
                 "events", "listen", "control-listen"}
# Options that say nothing about the bytes a stream carries: left out when asking for --emit.
NOT_STREAM_OPTIONS = {"port", "control-port", "paused", "fault", "events", "emit", "listen",
                      "control-listen"}

HEADLESS = "orvix-test-server-headless"
WINDOW = "orvix-test-server"


def as_arguments(words=(), keywords=None):
    """The command-line words for options given as words and as keywords.

    Words pass as they are. A keyword becomes an option with its underscores as dashes:
    seed=7 gives --seed 7, control_port=0 gives --control-port 0; True gives the bare flag
    (paused=True: --paused), False or None leaves it out, and a list or tuple repeats it
    (fault=["drop", "dup"]: --fault drop --fault dup)."""
    arguments = [str(word) for word in words]
    for key, value in (keywords or {}).items():
        option = "--" + key.replace("_", "-")
        values = value if isinstance(value, (list, tuple)) else [value]
        for each in values:
            if each is True:
                arguments.append(option)
            elif each is not None and each is not False:
                arguments += [option, str(each)]
    return arguments


def grouped(arguments):
    """The arguments as (name, words) pairs, one per option: ("seed", ["--seed", "7"]).
    A word that is no option is a group of its own, named ""."""
    groups = []
    i = 0
    while i < len(arguments):
        word = arguments[i]
        name = word.lstrip("-").split("=", 1)[0] if word.startswith("-") and word != "-" else ""
        words = [word]
        if name and "=" not in word and i + 1 < len(arguments) and (
                name in VALUE_OPTIONS or not arguments[i + 1].startswith("-")):
            words.append(arguments[i + 1])
        groups.append((name, words))
        i += len(words)
    return groups


def names(arguments):
    """The names of the options among the arguments."""
    return {name for name, _ in grouped(arguments) if name}


def value_of(arguments, name):
    """The value of the option's last occurrence (the one the program uses), or None."""
    found = None
    for each, words in grouped(arguments):
        if each == name:
            found = words[0].split("=", 1)[1] if "=" in words[0] else words[-1]
    return found


def merged(arguments, overrides):
    """The arguments with the options in `overrides` in place of the same options (all of an
    option's occurrences, for one that repeats such as --fault)."""
    replaced = names(overrides)
    kept = [words for name, words in grouped(arguments) if not name or name not in replaced]
    return [word for words in kept for word in words] + list(overrides)


def stream_options(arguments, overrides=()):
    """The options that shape the stream, those in `overrides` in place of the same ones."""
    return [word for name, words in grouped(merged(arguments, overrides))
            if name not in NOT_STREAM_OPTIONS for word in words]


def is_window_program(path):
    """Whether the program is the window program, which needs Qt's -platform offscreen to run
    without a window; the headless one is named so."""
    stem = Path(path).name
    if stem.lower().endswith(".exe"):
        stem = stem[:-4]
    return not stem.endswith("-headless")


def platform_arguments(path):
    return ["-platform", "offscreen"] if is_window_program(path) else []


def build_tree():
    """build/app/ of the source tree this package lies in (python/orvix_test_server/)."""
    return Path(__file__).resolve().parent.parent.parent / "build" / "app"


def _in_folder(folder, name):
    for candidate in (folder / name, folder / (name + ".exe")):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    return None


def find_program(environ=None):
    """The program to run: $ORVIX_TEST_SERVER if set; else the headless program from PATH,
    then from the build tree; else the window program from PATH, then from the build tree."""
    environ = os.environ if environ is None else environ
    chosen = environ.get("ORVIX_TEST_SERVER")
    if chosen:
        return chosen
    for name in (HEADLESS, WINDOW):
        found = shutil.which(name, path=environ.get("PATH")) or _in_folder(build_tree(), name)
        if found:
            return found
    raise ServerStartError(f"neither {HEADLESS} nor {WINDOW} is on PATH or in {build_tree()}; "
                           "set ORVIX_TEST_SERVER to the program's path")


_help_texts = {}


def help_text(path, timeout=10):
    """What the program's --help prints (asked once per program file), or "" if it fails."""
    try:
        key = (os.path.realpath(path), os.stat(path).st_mtime_ns)
    except OSError:
        key = (path, None)
    if key not in _help_texts:
        try:
            done = subprocess.run([path, *platform_arguments(path), "--help"],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
            listed = done.stdout if done.returncode == 0 else b""
            _help_texts[key] = listed.decode("utf-8", "replace")
        except (OSError, subprocess.SubprocessError):
            _help_texts[key] = ""
    return _help_texts[key]


def supports_option(path, option):
    """Whether the program's --help lists the option (such as "--events")."""
    return re.search(rf"(^|\s){re.escape(option)}(\s|=|,|$)", help_text(path), re.M) is not None


def program_name(path):
    return Path(path).name or str(path)
