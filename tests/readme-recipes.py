#!/usr/bin/env python3
"""Runs the recipes of the documentation (the README, the pages of docs/) as a reader would copy
them.

Every fenced block that follows a line `<!-- checked: shell -->`, `<!-- checked: python -->` or
`<!-- checked: pytest -->` runs in a fresh directory, with the built programs first on the PATH
and the source tree's Python kit on the module path; it must end with status 0. A pytest block
is a test file, run by pytest with the kit's plugin. A folder stands for its *.md pages;
--skip leaves one out (a page another test runs).
    tests/readme-recipes.py [--skip PAGE] PAGE_OR_FOLDER... PROGRAM
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

arguments = sys.argv[1:]
skipped = set()
while arguments[:1] == ["--skip"]:
    skipped.add(os.path.abspath(arguments[1]))
    arguments = arguments[2:]
*places, program = arguments
program = os.path.abspath(program)
pages = []
for place in places:
    found = sorted(glob.glob(os.path.join(place, "*.md"))) if os.path.isdir(place) else [place]
    pages += [page for page in found if os.path.abspath(page) not in skipped]
recipes = []
for page in pages:
    text = open(page, encoding="utf-8").read()
    found = re.findall(r"<!-- checked: (shell|python|pytest) -->\n```\w*\n(.*?)```", text, re.S)
    recipes += [(os.path.basename(page), kind, code) for kind, code in found]
assert recipes, "no checked recipes in " + ", ".join(pages)

kit = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python")
env = dict(os.environ, PATH=os.path.dirname(program) + os.pathsep + os.environ["PATH"],
           PYTHONPATH=os.pathsep.join(filter(None, [kit, os.environ.get("PYTHONPATH")])),
           PYTHONDONTWRITEBYTECODE="1")
commands = {
    "shell": lambda code: ["bash", "-euo", "pipefail", "-c", code],
    "python": lambda code: [sys.executable, "-c", code],
    "pytest": lambda code: [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                            "-p", "orvix_test_server.pytest_plugin", "test_recipe.py"],
}
failed = 0
numbers = {}
for page, kind, code in recipes:
    number = numbers[page] = numbers.get(page, 0) + 1
    command = commands[kind](code)
    with tempfile.TemporaryDirectory() as work:
        if kind == "pytest":
            with open(os.path.join(work, "test_recipe.py"), "w", encoding="utf-8") as f:
                f.write(code)
        try:
            done = subprocess.run(command, cwd=work, env=env, timeout=60, capture_output=True, text=True)
            status = done.returncode
            output = done.stdout + done.stderr
        except subprocess.TimeoutExpired as e:
            status, output = "a timeout", str(e.stdout or "") + str(e.stderr or "")
    if status == 0:
        print(f"PASS: {page}, recipe {number} ({kind})")
    else:
        failed += 1
        print(f"FAIL: {page}, recipe {number} ({kind}) ended with {status}:\n{output}")
sys.exit(1 if failed else 0)
