"""The orvix_server fixture, each case an inner pytest session (pytester) in a process of its own:
its options, four servers at once, a program that does not exit 0, and the event record
attached to a failed test's report."""

import re


def run(pytester, *arguments):
    return pytester.runpytest_subprocess("-p", "orvix_test_server.pytest_plugin",
                                         "-p", "no:cacheprovider", *arguments)


def test_options_by_marker_and_by_parameter(pytester):
    pytester.makepyfile("""
        import pytest

        pytestmark = pytest.mark.orvix_server(seed=5)

        def test_module_marker(orvix_server):
            assert orvix_server.status()["seed"] == 5

        @pytest.mark.orvix_server("--seed", "7", "--walks", "own")
        def test_words(orvix_server):
            status = orvix_server.status()
            assert (status["seed"], status["walks"]) == (7, "own")

        @pytest.mark.orvix_server(seed=8, clock="virtual", paused=True)
        def test_keywords(orvix_server):
            status = orvix_server.status()
            assert (status["seed"], status["clock"], status["paused"]) == (8, "virtual", True)

        # The parameter's options in place of the marker's.
        @pytest.mark.parametrize("orvix_server, seed", [
            ({"seed": 3}, 3), (["--seed", "4"], 4), ("--seed 6 --walks own", 6),
        ], indirect=["orvix_server"])
        def test_parameters(orvix_server, seed):
            assert orvix_server.status()["seed"] == seed
        """)
    run(pytester).assert_outcomes(passed=6)


def test_four_servers_at_once(pytester, tmp_path):
    # Each test holds its server until all four are up, so that all four run at the same time.
    pytester.makepyfile(f"""
        import os, pathlib, time
        import pytest

        met = pathlib.Path({str(tmp_path)!r})

        @pytest.mark.orvix_server(clock="virtual", walks="own", seed=11)
        @pytest.mark.parametrize("number", range(4))
        def test_one_of_four(orvix_server, number):
            (met / str(number)).write_text(
                f"{{os.getpid()}} {{orvix_server.port}} {{orvix_server.control_port}}")
            deadline = time.monotonic() + 60
            while len(list(met.iterdir())) < 4:
                assert time.monotonic() < deadline, "the other three did not start"
                time.sleep(0.01)
            client = orvix_server.connect()
            orvix_server.wait_for("open", n=1)
            assert orvix_server.advance(500) == 5
            received = b""
            while received.count(b"\\n") < 7:
                received += client.recv(65536)
            assert received == orvix_server.emit(7)
            client.close()
        """)
    result = run(pytester, "-n", "4", "--durations=0")
    result.assert_outcomes(passed=4)
    pids, ports = set(), set()
    for each in tmp_path.iterdir():
        pid, port, control_port = each.read_text().split()
        pids.add(pid)
        ports |= {port, control_port}
    assert (len(pids), len(ports)) == (4, 8)


def test_a_program_that_does_not_exit_0_fails_the_test(pytester, stand_in):
    exit_3 = stand_in("exits-3", "subprocess.call([REAL, *sys.argv[1:]])\n"
                                 "sys.stderr.write('gave up\\n')\nsys.exit(3)\n")
    pytester.makepyfile(f"""
        import os, signal
        import pytest

        def test_killed(orvix_server):
            os.kill(orvix_server.pid, signal.SIGKILL)

        @pytest.mark.orvix_server(program={exit_3!r})
        def test_exits_3(orvix_server):
            pass

        def test_ends_well(orvix_server):
            orvix_server.connect()
            orvix_server.wait_for("open")
        """)
    result = run(pytester)
    result.assert_outcomes(passed=3, errors=2)
    result.stdout.fnmatch_lines([
        "*ERROR at teardown of test_killed*",
        "orvix-test-server was ended by signal 9; standard error:",
        "*ERROR at teardown of test_exits_3*",
        "exits-3 exited with status 3; standard error:",
        "gave up",
    ])


def test_a_failed_test_carries_the_event_record(pytester):
    pytester.makepyfile("""
        import pytest

        @pytest.mark.orvix_server(clock="virtual", walks="own")
        def test_fails(orvix_server):
            client = orvix_server.connect()
            orvix_server.fault("drop after=3 on " + str(client.getsockname()[1]))
            orvix_server.advance(100)
            orvix_server.wait_for("fault", line=3)
            assert False, "the client under test misread"

        def test_passes(orvix_server):
            orvix_server.connect()
            orvix_server.wait_for("open")
        """)
    result = run(pytester, "-n", "2")
    result.assert_outcomes(passed=1, failed=1)
    output = result.stdout.str()
    assert output.count("orvix-test-server events") == 1
    section = output.split("orvix-test-server events", 1)[1]
    stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (virtual=\S+ )?"
    assert re.search(rf"^{stamp}>open port=(\d+) n=1\n{stamp}>fault id=1 port=\2 n=1 kind=drop "
                     r"line=3$", section, re.M), section

