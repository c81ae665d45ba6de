"""The example production test (doc/examples/production_test.py), run on
the simulated board as the README shows: `boardsim run ROOT python3 ...`."""

from __future__ import annotations

import json

import pytest

from conftest import PYTHON, SOURCE_DIR

EXAMPLE = str(SOURCE_DIR / "doc" / "examples" / "production_test.py")
# Input codes that read 12 mA.
GOOD_INPUTS = ["--set", "adc124s021.ch0=1698", "--set", "adc124s021.ch1=1698", "--set", "adc124s021.ch2=1698"]


def run_example(board, tmp_path, *args):
    result = tmp_path / "result.json"
    r = board.boardsim_run([PYTHON, EXAMPLE, "--result", str(result), *args])
    return r, (json.loads(result.read_text()) if result.exists() else None)


def relay_writes(board):
    return [l for l in board.log() if l.split()[:3] in (["gpio", n, "value"] for n in ("68", "69", "70"))]


def test_a_good_board_passes(make_board, tmp_path):
    board = make_board(*GOOD_INPUTS)
    r, result = run_example(board, tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout == "production test: pass\n"
    assert result["verdict"] == "pass" and result["errors"] == [] and result["revision"] == "B"
    assert [e["pass"] for e in result["relays"]] == [True] * 3
    assert [e["mA"] for e in result["inputs"]] == [pytest.approx(12.0, abs=0.01)] * 3
    state = board.state()
    assert state["system LED"] == "green"
    assert (state["relay 0"], state["relay 1"], state["relay 2"]) == ("off", "off", "off")
    # Each relay was switched on and off on the board.
    assert relay_writes(board) == ["gpio 68 value 1", "gpio 68 value 0", "gpio 69 value 1", "gpio 69 value 0",
                                   "gpio 70 value 1", "gpio 70 value 0"]


def test_an_input_out_of_its_limits_fails(make_board, tmp_path):
    board = make_board("--set", "adc124s021.ch0=1698", "--set", "adc124s021.ch2=1698")  # input 1 open: 3.2 mA
    r, result = run_example(board, tmp_path)
    assert r.returncode == 1
    assert result["verdict"] == "fail"
    assert [e["pass"] for e in result["inputs"]] == [True, False, True]
    assert board.state()["system LED"] == "red"


def test_narrower_limits_from_the_command_line(make_board, tmp_path):
    board = make_board(*GOOD_INPUTS)
    r, result = run_example(board, tmp_path, "--input-min", "12.5")
    assert r.returncode == 1 and result["verdict"] == "fail"
    assert board.state()["system LED"] == "red"


def test_a_relay_that_cannot_be_switched_fails(make_board, tmp_path):
    board = make_board(*GOOD_INPUTS, "--fault", "/sys/class/gpio/gpio69/value readonly")
    r, result = run_example(board, tmp_path)
    assert r.returncode == 1
    assert result["relays"][1] == {"relay": 1, "error": "setRelayState: Permission denied (13)", "pass": False}
    assert board.state()["system LED"] == "red"


def test_a_board_that_cannot_come_up(make_board, tmp_path):
    board = make_board("--rev", "none")
    r, result = run_example(board, tmp_path)
    assert r.returncode == 2
    assert result["verdict"] == "fail" and result["errors"][0].startswith("initHardware: ")


def test_the_result_replaces_a_planted_link(make_board, tmp_path):
    board = make_board(*GOOD_INPUTS)
    victim = tmp_path / "victim"
    victim.write_text("keep\n")
    (tmp_path / "result.json").symlink_to(victim)
    r, result = run_example(board, tmp_path)
    assert r.returncode == 0 and result["verdict"] == "pass"
    assert victim.read_text() == "keep\n"
    assert not (tmp_path / "result.json").is_symlink()
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".result-")) == []


# Command lines that cannot test a board: status 3 (argparse's own 2 would
# say "no board"), nothing switched, no result.
BAD_COMMAND_LINES = [
    (["--input-max", "inf"], "argument --input-max: invalid milliamperes value: 'inf'"),
    (["--input-min", "nan"], "argument --input-min: invalid milliamperes value: 'nan'"),
    (["--input-min", "20", "--input-max", "4"], "--input-min 20.0 is above --input-max 4.0"),
    (["--input-mix", "3"], "unrecognized arguments: --input-mix 3"),
]


@pytest.mark.parametrize("args,message", BAD_COMMAND_LINES, ids=["inf", "nan", "min_above_max", "unknown"])
def test_a_bad_command_line_tests_nothing(make_board, tmp_path, args, message):
    board = make_board(*GOOD_INPUTS)
    board.clear_log()
    r, result = run_example(board, tmp_path, *args)
    assert r.returncode == 3, r.stdout + r.stderr
    assert r.stderr.endswith(f"production_test.py: error: {message}\n")
    assert result is None and r.stdout == ""
    assert relay_writes(board) == []


@pytest.mark.parametrize("rev", ["B", "none"], ids=["tested", "no_board"])
def test_a_result_that_cannot_be_written_is_no_verdict(make_board, tmp_path, rev):
    board = make_board(*GOOD_INPUTS, "--rev", rev)
    missing = tmp_path / "no-such-dir" / "result.json"
    r = board.boardsim_run([PYTHON, EXAMPLE, "--result", str(missing)])
    assert r.returncode == 4, r.stdout + r.stderr
    assert r.stderr.endswith(f"production test: cannot write the result {missing}: No such file or directory\n")
    assert "production test: pass" not in r.stdout


@pytest.mark.parametrize("umask,mode", [("022", 0o644), ("027", 0o640), ("077", 0o600)], ids=["022", "027", "077"])
def test_the_result_has_the_mode_of_the_umask(make_board, tmp_path, umask, mode):
    board = make_board(*GOOD_INPUTS)
    result = tmp_path / "result.json"
    r = board.boardsim_run(["/bin/sh", "-c", f'umask {umask}; exec "$0" "$@"', PYTHON, EXAMPLE,
                            "--result", str(result)])
    assert r.returncode == 0, r.stdout + r.stderr
    assert result.stat().st_mode & 0o777 == mode


def test_a_relay_whose_test_fails_halfway_is_left_off(make_board, tmp_path):
    # Relay 1 switches on but cannot be read back: the test fails, and the
    # relay is switched off again, not left on.
    board = make_board(*GOOD_INPUTS, "--fault", "/sys/class/gpio/gpio69/value read EIO")
    r, result = run_example(board, tmp_path)
    assert r.returncode == 1, r.stdout + r.stderr
    assert result["relays"][1] == {"relay": 1, "error": "getRelayState: Input/output error (5)", "pass": False}
    state = board.state()
    assert (state["relay 0"], state["relay 1"], state["relay 2"]) == ("off", "off", "off")
    assert relay_writes(board)[2:4] == ["gpio 69 value 1", "gpio 69 value 0"]
