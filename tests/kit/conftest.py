"""Helpers of the kit's tests: the program under test ($ORVIX_TEST_SERVER, as CTest sets it, or
the one the kit finds) and stand-ins written as small Python scripts. By hand, from the top of
the source tree:
    PYTHONPATH=$PWD/python python3 -m pytest -p orvix_test_server.pytest_plugin -p pytester tests/kit
"""

import os
import stat
import sys

import pytest

from orvix_test_server import find_program

REAL = os.environ.get("ORVIX_TEST_SERVER") or find_program()


@pytest.fixture
def program():
    return REAL


@pytest.fixture
def stand_in(tmp_path):
    """Writes an executable Python script named `name` with `body` and returns its path; the
    body finds the real program in REAL."""
    def write(name, body):
        path = tmp_path / name
        path.write_text(f"#!{sys.executable}\nimport os, subprocess, sys, time\n"
                        f"REAL = {REAL!r}\n{body}")
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
        return str(path)
    return write
