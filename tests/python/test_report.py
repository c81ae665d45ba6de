"""board.report() against `Norvane -i` on the same board, and the JSON of
`python3 -m norvane report --json` parsed back."""

from __future__ import annotations

import json
import os
import re

import pytest

from conftest import PYTHON

ON_OFF = {True: "on", False: "off"}
STATUS_TEXTS = ("(Over temperature) ", "(Slew rate active) ", "(Iout fault)")
STATUS_KEYS = ("over_temperature", "slew_rate_active", "iout_fault")
# The library's own diagnostics on standard output (no line end).
DIAGNOSTIC = re.compile(r"Error on sending data to SPI: \d+")


def is_error(v) -> bool:
    return isinstance(v, dict) and "error" in v


def err(v) -> str:
    return f"{os.strerror(v['error'])} ({v['error']})"


def as_norvane_prints_it(r: dict) -> str:
    """The report in the text of `Norvane -i`, from the dict alone."""
    out = ["LED information"]
    leds = r["status_leds"]
    if is_error(leds):
        out.append(f"Can't read LED state: {err(leds)}")
    else:
        out += [f"System LED={leds['system']}", f"Hydrogen LED={leds['hydrogen']}", f"Moisture LED={leds['moisture']}"]
    out += ["", "General"]
    for n, relay in enumerate(r["relays"]):
        out.append(f"Relay{n}=Error reading state: {err(relay)}" if is_error(relay) else f"Relay{n}={ON_OFF[relay]}")
    for key, name in (("heater", "Heater"), ("fan", "Fan")):
        out.append(f"{name}=Error reading state: {err(r[key])}" if is_error(r[key]) else f"{name}={ON_OFF[r[key]]}")
    t = r["oil_temperature"]
    out.append(f"Oil temperature=Error reading state: {err(t)}" if is_error(t) else "Oil temperature=%0.2f" % t)
    t = r["board_temperature"]
    out.append(f"Board temperature=Error reading state: {err(t)}" if is_error(t) else "Board temperature=%.3f" % t)
    out += ["", "4-20ma output"]
    o = r["outputs"]
    if is_error(o):
        out.append("Can't open device")
    else:
        c = o["current"]
        out.append(f"Current #1=Error reading state: {err(c)}" if is_error(c)
                   else "Current #1=%-6.3fma  \t\t\tCurrent #2=%-6.3fma" % tuple(c))
        e = o["enabled"]
        out.append(f"Error while reading control: {err(e)}" if is_error(e)
                   else "Control #1=%-8s\t\t\tControl #2=%s" % (ON_OFF[e[0]], ON_OFF[e[1]]))
        m = o["mode"]
        out.append(f"Error while reading control: {err(m)}" if is_error(m)
                   else "Mode #1   =%-8s\t\t\tMode #2   =%s" % tuple(m))
        s = o["status"]
        if is_error(s):
            out.append(f"Error while reading status: {err(s)}")
        else:
            for n, flags in enumerate(s, 1):
                out.append(f"Status #{n}=" + "".join(t for t, k in zip(STATUS_TEXTS, STATUS_KEYS) if flags[k]))
    out += ["", "4-20ma input"]
    i = r["inputs"]
    if is_error(i):
        out.append(f"Can't read 4-20ma input: {err(i)}")
    else:
        out += ["Input current #%d=%0.2f" % (n, v) for n, v in enumerate(i)]
    return "\n".join(out) + "\n"


def binding_report(board) -> dict:
    path = board.root.parent / (board.root.name + "-report.json")
    board.py_ok(f"""
        import json
        with norvane.Board() as b:
            r = b.report()
        with open({str(path)!r}, "w") as f:
            json.dump(r, f)
    """)
    return json.loads(path.read_text())


SETUPS = {
    "outputs and inputs set": (
        ["--set", "adc124s021.ch0=1698", "--set", "adc124s021.ch1=4095", "--set", "adc124s021.ch2=1",
         "--set", "ad7788.code=0x9000", "--set", "thermal.temp=45123"],
        [["-r", "rel1=on", "-f", "on", "-l", "sys=g,h2o=cy,h2=b"], ["-o", "mod1=420,out1=on,cur1=12.5,mod2=024,cur2=7"]],
        None),
    "revision A": (["--rev", "A"], [["-l", "sys=y,h2o=r,h2=g", "-h", "on"]], None),
    "an open loop, over temperature": (
        ["--set", "ad5420.load1=open", "--set", "ad5420.overtemp2=1"],
        [["-o", "mod1=420,out1=on,cur1=10,mod2=020,out2=on,cur2=5"]], None),
    "reads failing": (
        [], [["-r", "rel2=on"]],
        ["/sys/class/gpio/gpio69/value read EIO", "/sys/class/gpio/gpio67/value read EIO",
         "/sys/class/thermal/thermal_zone0/temp open EACCES", "/dev/spidev0.1 message EIO",
         "/dev/spidev0.2 message EIO 1", "/sys/class/gpio/gpio71/value open ENOENT"]),
    "no current outputs": ([], [], ["/dev/spidev1.0 open ENOENT", "/sys/class/gpio/gpio72/value read EIO"]),
    # The chain opens (two transfers), then every read of it fails.
    "current outputs failing": ([], [["-i"]], ["/dev/spidev1.0 message EIO 2"]),
}


@pytest.mark.parametrize("setup", SETUPS)
def test_the_report_is_what_norvane_shows(make_board, setup):
    init_args, commands, faults = SETUPS[setup]
    board = make_board(*init_args)
    for args in commands:
        r = board.norvane(*args)
        assert r.returncode == 0, r.stdout
    for f in faults or []:
        board.fault(f)
    shown = board.norvane("-i")
    # Each failure shows as an error line (a setup that failed nothing proves little).
    assert ("Error" in shown.stdout or "Can't" in shown.stdout) == bool(faults), shown.stdout
    report = binding_report(board)

    assert DIAGNOSTIC.sub("", shown.stdout) == as_norvane_prints_it(report)
    assert report["revision"] == init_args[1] if init_args[:1] == ["--rev"] else report["revision"] == "B"

    # The JSON command gives the same data, alone on standard output; the
    # library's diagnostics went to standard error.
    j = board.run([PYTHON, "-m", "norvane", "report", "--json"])
    assert json.loads(j.stdout) == report
    assert DIAGNOSTIC.sub("", j.stderr) == ""
    assert bool(DIAGNOSTIC.search(j.stderr)) == bool(DIAGNOSTIC.search(shown.stdout))
    # Norvane and the command agree that something failed.
    assert (j.returncode, shown.returncode) == ((2, 2) if faults else (0, 0))


def test_report_values_are_numbers_and_failures_error_entries(make_board):
    board = make_board("--set", "thermal.temp=45123", "--set", "adc124s021.ch0=1000")
    board.fault("/dev/spidev0.2 message EIO 1")
    r = binding_report(board)
    assert r["board_temperature"] == pytest.approx(45.123, abs=1e-5)
    assert r["inputs"][0] == pytest.approx(8.38232, abs=1e-4)
    assert r["relays"] == [False, False, False]
    assert r["oil_temperature"] == {"error": 5, "call": "getOilTemperature",
                                    "message": f"getOilTemperature: {os.strerror(5)} (5)"}


def test_a_board_that_cannot_come_up_gives_no_json(make_board):
    board = make_board("--rev", "none")
    j = board.run([PYTHON, "-m", "norvane", "report", "--json"])
    assert j.returncode == 1
    assert j.stdout == ""
    # The library's bring-up messages and the binding's, on standard error.
    assert "Error initializing LED" in j.stderr
    assert j.stderr.rstrip().splitlines()[-1].startswith("norvane: initHardware: Input/output error (5)")


def test_the_text_form_is_the_same_data(board):
    j = board.run([PYTHON, "-m", "norvane", "report"])
    assert j.returncode == 0, j.stderr
    import ast
    assert ast.literal_eval(j.stdout) == binding_report(board)


def test_bring_up_messages_stay_off_the_json(make_board):
    # The revision file cannot be written: the library says so on its
    # standard output and goes on.
    board = make_board("--fault", "/tmp/brdrev readonly")
    j = board.run([PYTHON, "-m", "norvane", "report", "--json"])
    assert j.returncode == 0, j.stderr
    assert json.loads(j.stdout)["revision"] == "B"
    assert j.stderr == "Can't create /tmp/brdrev\n"


# The report's standard output made unusable by the shell: (redirection, reason).
LOST_OUTPUT = [
    (">/dev/full", "No space left on device"),
    (">&-", "Bad file descriptor"),
]


@pytest.mark.parametrize("redirect,reason", LOST_OUTPUT, ids=["full", "closed"])
def test_a_report_that_cannot_be_written_fails(make_board, redirect, reason):
    # The library's bring-up message must still reach standard error, not a
    # device opened on a closed descriptor 1.
    board = make_board("--fault", "/tmp/brdrev readonly")
    j = board.run(["/bin/sh", "-c", f'exec "$0" "$@" {redirect}', PYTHON, "-m", "norvane", "report", "--json"])
    assert j.returncode == 3, j.stderr
    assert j.stderr == f"Can't create /tmp/brdrev\nnorvane: cannot write standard output: {reason}\n"


def test_a_closed_standard_error_keeps_the_json_alone(make_board):
    board = make_board("--fault", "/tmp/brdrev readonly")
    j = board.run(["/bin/sh", "-c", 'exec "$0" "$@" 2>&-', PYTHON, "-m", "norvane", "report", "--json"])
    assert j.returncode == 0, j.stderr
    assert json.loads(j.stdout)["revision"] == "B"


@pytest.mark.parametrize("args,message", [
    (["report", "--jsno"], "unrecognized arguments: --jsno"),
    (["report", "--json=1"], "argument --json: ignored explicit argument '1'"),
    ([], "the following arguments are required: command"),
], ids=["unknown_option", "subcommand_option", "no_command"])
def test_a_bad_command_line_is_no_failed_read(board, args, message):
    # Status 4, not argparse's 2 (which says a read failed); the board is not opened.
    board.clear_log()
    j = board.run([PYTHON, "-m", "norvane", *args])
    assert j.returncode == 4, j.stderr
    assert j.stdout == "" and j.stderr.endswith(f"error: {message}\n")
    assert board.raw_log() == []
