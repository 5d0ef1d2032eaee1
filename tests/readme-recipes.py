#!/usr/bin/env python3
"""Runs the README's recipes as a reader would copy them.

Every fenced block that follows a line `<!-- checked: shell -->` or `<!-- checked: python -->`
runs in a fresh directory, with the built program first on the PATH; it must end with status 0.
    tests/readme-recipes.py README.md PROGRAM
"""
import os
import re
import subprocess
import sys
import tempfile

readme, program = sys.argv[1], os.path.abspath(sys.argv[2])
text = open(readme, encoding="utf-8").read()
recipes = re.findall(r"<!-- checked: (shell|python) -->\n```\w*\n(.*?)```", text, re.S)
assert recipes, "no checked recipes in " + readme

env = dict(os.environ, PATH=os.path.dirname(program) + os.pathsep + os.environ["PATH"])
failed = 0
for number, (kind, code) in enumerate(recipes, 1):
    command = ["bash", "-euo", "pipefail", "-c", code] if kind == "shell" else [sys.executable, "-c", code]
    with tempfile.TemporaryDirectory() as work:
        try:
            done = subprocess.run(command, cwd=work, env=env, timeout=60, capture_output=True, text=True)
            status = done.returncode
            output = done.stdout + done.stderr
        except subprocess.TimeoutExpired as e:
            status, output = "a timeout", str(e.stdout or "") + str(e.stderr or "")
    if status == 0:
        print(f"PASS: recipe {number} ({kind})")
    else:
        failed += 1
        print(f"FAIL: recipe {number} ({kind}) ended with {status}:\n{output}")
sys.exit(1 if failed else 0)
