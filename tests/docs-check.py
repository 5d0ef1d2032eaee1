#!/usr/bin/env python3
"""Keeps the documentation true to itself and to the program.

    tests/docs-check.py links SOURCE_TREE
        Every relative link and #anchor in README.md and docs/*.md leads to a file there and to
        a heading of it.
    tests/docs-check.py answers SOURCE_TREE MANUAL_PAGE PROGRAM
        Every block marked `<!-- answer: COMMAND; options: OPTIONS -->` holds what the program
        answers to COMMAND when started with OPTIONS (every key in its order, every value but
        the ports); the table marked `<!-- commands: help -->` and the manual page's CONTROL
        CHANNEL list the commands `help` lists, in its order; every status line shown in the
        pages or the manual page has the keys of a real one, in their order (one that ends in
        "..." may stop early); the pages the manual page names are there.
"""
import glob
import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 10
failures = []


def fail(where, why):
    failures.append(f"{where}: {why}")


def pages(tree):
    return [os.path.join(tree, "README.md")] + sorted(glob.glob(os.path.join(tree, "docs", "*.md")))


def prose(text):
    """The text outside fenced blocks, line numbers kept."""
    out, inside = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            inside = not inside
            out.append("")
        else:
            out.append("" if inside else line)
    return out


def slug(heading):
    """The anchor a heading gets where the pages are read (GitHub's rule)."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    for line in prose(open(path, encoding="utf-8").read()):
        heading = re.match(r"#{1,6} (.*)", line)
        if heading:
            name = slug(heading[1])
            count = seen.get(name, 0)
            seen[name] = count + 1
            found.add(name if count == 0 else f"{name}-{count}")
    return found


def check_links(tree):
    for page in pages(tree):
        where = os.path.relpath(page, tree)
        for number, line in enumerate(prose(open(page, encoding="utf-8").read()), 1):
            line = re.sub(r"`[^`]*`", "", line)  # code spans link nothing
            for target in re.findall(r"\]\(([^)\s]+)\)", line):
                if re.match(r"[a-z]+:", target):
                    continue  # a web address: not checked here
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(resolved):
                    fail(f"{where}:{number}", f"{target}: no file {os.path.relpath(resolved, tree)}")
                elif anchor and not resolved.endswith(".md"):
                    fail(f"{where}:{number}", f"{target}: an anchor in a file that is no page")
                elif anchor and anchor not in anchors(resolved):
                    fail(f"{where}:{number}", f"{target}: no heading #{anchor} in "
                         f"{os.path.relpath(resolved, tree)}")


class Server:
    """The program on free ports, headless, with a control connection."""

    def __init__(self, program, options):
        self.process = subprocess.Popen(
            [program, "-platform", "offscreen", *options, "--port", "0", "--control-port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        # Both readiness lines, read by a thread so that a program that hangs cannot.
        reader = threading.Thread(
            target=lambda: lines.extend(self.process.stdout.readline() for _ in range(2)),
            daemon=True)
        reader.start()
        reader.join(TIMEOUT)
        if len(lines) < 2 or not lines[0].startswith("control on "):
            self.process.kill()
            raise RuntimeError(f"the program with {options} did not start: {lines} "
                               f"{self.process.communicate()[1]}")
        port = int(lines[0].rsplit(":", 1)[1])
        self.control = socket.create_connection(("127.0.0.1", port), TIMEOUT)
        self.answers = self.control.makefile("r", encoding="utf-8")

    def ask(self, command):
        self.control.sendall(command.encode() + b"\n")
        return self.answers.readline().rstrip("\n")

    def stop(self):
        self.ask("quit")
        self.process.wait(TIMEOUT)


def answer(program, command, options=()):
    server = Server(program, list(options))
    try:
        return server.ask(command)
    finally:
        server.stop()


def without_ports(line):
    return re.sub(r"\b(port|ports)=[0-9,]+", r"\1=N", line)


def status_keys(line):
    return [pair.split("=", 1)[0] for pair in line.split()]


def roff_text(text):
    """The manual page's source, its escapes and fonts read as plain text."""
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")


def check_answers(tree, manual, program):
    help_line = answer(program, "help")
    if not help_line.startswith("ok commands: "):
        fail("help", f"the program answers {help_line!r}")
        return
    usages = help_line[len("ok commands: "):].split(", ")
    names = [usage.split()[0] for usage in usages]

    with tempfile.TemporaryDirectory() as work:
        plain = os.path.join(work, "plain.txt")
        with open(plain, "w") as f:
            f.write("a line\n")
        real_keys = [status_keys(answer(program, "status", options)) for options in
                     ([], ["--clock", "virtual"], ["--replay", plain],
                      ["--replay", plain, "--clock", "virtual"])]

        for page in pages(tree):
            where = os.path.relpath(page, tree)
            text = open(page, encoding="utf-8").read()
            for marker in re.finditer(r"<!-- answer: (.*?) -->\n```\w*\n(.*?)\n```", text, re.S):
                command, _, options = marker[1].partition("; options: ")
                shown = marker[2].strip()
                real = answer(program, command, shlex.split(options))
                if without_ports(shown) != without_ports(real):
                    fail(where, f"{marker[1]}: the page shows\n    {shown}\n  the program answers"
                                f"\n    {real}")
            table = re.search(r"<!-- commands: help -->\n((?:\|.*\n)+)", text)
            if table:
                rows = [row for row in table[1].splitlines()[2:]]
                listed = [re.match(r"\| `(.*?)` \|", row.replace("\\|", "|")) for row in rows]
                listed = [m[1] if m else "?" for m in listed]
                if listed != usages:
                    fail(where, f"the commands table lists {listed}; help lists {usages}")
            for number, line in enumerate(text.splitlines(), 1):
                check_status_lines(f"{where}:{number}", line, real_keys)

        manual_text = roff_text(open(manual, encoding="utf-8").read())
        for number, line in enumerate(manual_text.splitlines(), 1):
            check_status_lines(f"manual page:{number}", line, real_keys)
        for named in sorted(set(re.findall(r"\bdocs/[\w-]+\.md\b", manual_text))):
            if not os.path.exists(os.path.join(tree, named)):
                fail("manual page", f"SEE ALSO names {named}, which is no page")
        section = re.search(r"^\.SH CONTROL CHANNEL\n(.*?)^\.SH ", manual_text, re.S | re.M)
        if not section:
            fail("manual page", "no CONTROL CHANNEL section")
        else:
            entries = re.findall(r"^\.TP\n\.[BIR]{1,2} \"?([a-z]+)", section[1], re.M)
            if entries != names:
                fail("manual page", f"CONTROL CHANNEL lists {entries}; help lists {names}")


def check_status_lines(where, line, real_keys):
    for shown in re.finditer(r"port=\S+ rate=\S+(?: [a-z]+=[^\s`]+)*( \.\.\.)?", line):
        keys = status_keys(shown[0].replace(" ...", "").strip("`"))
        if shown[1]:
            ok = any(real[:len(keys)] == keys for real in real_keys)
        else:
            ok = keys in real_keys
        if not ok:
            fail(where, f"a status line unlike the program's: {shown[0]}\n  the program's keys: "
                        + " | ".join(" ".join(real) for real in real_keys))


mode = sys.argv[1] if len(sys.argv) > 1 else ""
if mode == "links" and len(sys.argv) == 3:
    check_links(sys.argv[2])
elif mode == "answers" and len(sys.argv) == 5:
    check_answers(sys.argv[2], sys.argv[3], os.path.abspath(sys.argv[4]))
else:
    sys.exit(__doc__)
for failure in failures:
    print("FAIL:", failure)
print(f"{len(failures)} findings" if failures else "no findings")
sys.exit(1 if failures else 0)
