"""Helpers of the kit's tests: the program under test ($ORVIX_TEST_SERVER, as CTest sets it) and
stand-ins written as small Python scripts."""

import os
import stat
import sys

import pytest

pytest_plugins = ["pytester"]


@pytest.fixture
def program():
    return os.environ["ORVIX_TEST_SERVER"]


@pytest.fixture
def stand_in(tmp_path):
    """Writes an executable Python script named `name` with `body` and returns its path; the
    body finds the real program in REAL."""
    def write(name, body):
        path = tmp_path / name
        path.write_text(f"#!{sys.executable}\nimport os, subprocess, sys, time\n"
                        f"REAL = {os.environ['ORVIX_TEST_SERVER']!r}\n{body}")
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
        return str(path)
    return write
