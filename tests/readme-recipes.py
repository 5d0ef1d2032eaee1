#!/usr/bin/env python3
"""Runs the recipes of a page (the README, docs/testing-your-client.md) as a reader would copy
them.

Every fenced block that follows a line `<!-- checked: shell -->`, `<!-- checked: python -->` or
`<!-- checked: pytest -->` runs in a fresh directory, with the built program first on the PATH
and the source tree's Python kit on the module path; it must end with status 0. A pytest block
is a test file, run by pytest with the kit's plugin.
    tests/readme-recipes.py PAGE PROGRAM
"""
import os
import re
import subprocess
import sys
import tempfile

readme, program = sys.argv[1], os.path.abspath(sys.argv[2])
text = open(readme, encoding="utf-8").read()
recipes = re.findall(r"<!-- checked: (shell|python|pytest) -->\n```\w*\n(.*?)```", text, re.S)
assert recipes, "no checked recipes in " + readme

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
for number, (kind, code) in enumerate(recipes, 1):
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
        print(f"PASS: recipe {number} ({kind})")
    else:
        failed += 1
        print(f"FAIL: recipe {number} ({kind}) ended with {status}:\n{output}")
sys.exit(1 if failed else 0)
