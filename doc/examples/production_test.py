#!/usr/bin/env python3
"""Production test of a Norvane carrier board (an example of the norvane package).

Switches each relay on and off and reads it back, checks the three 4-20 mA
inputs against limits, shows the verdict on the status LEDs (system LED
green for a pass, red for a fail) and writes the result as JSON.

    python3 production_test.py [--result FILE] [--input-min MA] [--input-max MA]

Exit status: 0 pass, 1 fail, 2 the board could not be brought up, 3 a bad
command line (nothing was tested), 4 the result could not be written.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import tempfile
from typing import Any

import norvane

PASS, FAIL, NO_BOARD, BAD_COMMAND_LINE, NO_RESULT = range(5)


def test_relays(board: norvane.Board, result: dict[str, Any]) -> bool:
    ok = True
    for relay in range(3):
        entry: dict[str, Any] = {"relay": relay}
        try:
            for on in (True, False):
                board.set_relay(relay, on)
                entry["on" if on else "off"] = board.get_relay(relay) == on
        except norvane.Error as e:
            entry["error"] = str(e)
        finally:
            # A relay whose test stopped halfway (a failed read, Ctrl-C) is
            # not left switched on.
            if entry.get("off") is not True:
                try:
                    board.set_relay(relay, False)
                except norvane.Error:
                    pass
        entry["pass"] = entry.get("on") is True and entry.get("off") is True
        ok &= entry["pass"]
        result["relays"].append(entry)
    return ok


def test_inputs(board: norvane.Board, result: dict[str, Any], low: float, high: float) -> bool:
    try:
        currents = board.get_inputs()
    except norvane.Error as e:
        result["errors"].append(str(e))
        return False
    ok = True
    for n, ma in enumerate(currents):
        passed = low <= ma <= high
        result["inputs"].append({"input": n, "mA": round(ma, 3), "min": low, "max": high, "pass": passed})
        ok &= passed
    return ok


def show_verdict(board: norvane.Board, passed: bool, result: dict[str, Any]) -> None:
    L, S = norvane.StatusLed, norvane.LedState
    try:
        board.set_status_led(L.SYSTEM, S.GREEN if passed else S.RED)
        board.set_status_led(L.MOISTURE, S.OFF)
        board.set_status_led(L.HYDROGEN, S.OFF)
    except norvane.Error as e:
        result["errors"].append(str(e))


def write_result(path: str, result: dict[str, Any]) -> None:
    # Written beside its target and renamed into place: a reader never sees
    # half a file, and a link planted at the path is replaced, not followed.
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".result-", dir=directory)
    try:
        # The mode a plain open would give (mkstemp's is 0600), so that the
        # station's other users can read the result.
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "w") as f:
            json.dump(result, f, indent=2)
            f.write("\n")
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:
        # Not argparse's status 2, which here says that there was no board.
        self.print_usage(sys.stderr)
        self.exit(BAD_COMMAND_LINE, f"{self.prog}: error: {message}\n")


def milliamperes(text: str) -> float:
    value = float(text)
    # nan passes no board, inf none that it should not, and neither is JSON.
    if not math.isfinite(value):
        raise ValueError(text)
    return value


def run(board: norvane.Board, result: dict[str, Any], low: float, high: float) -> bool:
    result["revision"] = board.revision
    passed = test_relays(board, result)
    passed &= test_inputs(board, result, low, high)
    passed &= not result["errors"]
    show_verdict(board, passed, result)
    return passed and not result["errors"]


def main() -> int:
    parser = Parser(description=__doc__.splitlines()[0])
    parser.add_argument("--result", default="production-result.json", help="JSON result file")
    parser.add_argument("--input-min", type=milliamperes, default=4.0, help="lowest good input current (mA)")
    parser.add_argument("--input-max", type=milliamperes, default=20.0, help="highest good input current (mA)")
    args = parser.parse_args()
    if args.input_min > args.input_max:
        parser.error(f"--input-min {args.input_min} is above --input-max {args.input_max}")

    result: dict[str, Any] = {"verdict": "fail", "relays": [], "inputs": [], "errors": []}
    try:
        with norvane.Board() as board:
            passed = run(board, result, args.input_min, args.input_max)
        status = PASS if passed else FAIL
    except norvane.Error as e:
        result["errors"].append(str(e))
        print(f"production test: {e}", file=sys.stderr)
        status = NO_BOARD
    if status != NO_BOARD:
        result["verdict"] = "pass" if passed else "fail"
    try:
        write_result(args.result, result)
    except OSError as e:
        # No record of the board: neither a pass nor a fail the station can file.
        print(f"production test: cannot write the result {args.result}: {e.strerror}", file=sys.stderr)
        return NO_RESULT
    if status != NO_BOARD:
        print(f"production test: {result['verdict']}")
    return status


if __name__ == "__main__":
    sys.exit(main())
