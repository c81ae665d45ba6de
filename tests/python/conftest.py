"""Simulated boards for the binding's tests.

Every script runs in a fresh Python process on the board (through the
build's simrun launcher, which preloads the simulator and, under the
sanitizers, their runtime first), so the library's process-wide state
starts anew each time. What the binding did is read back from
`boardsim show`, the transaction log or `Norvane -i`, not from the binding.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Optional, Sequence

import pytest

# Set by CTest (tests/python/CMakeLists.txt).
SIMRUN = os.environ.get("NORVANE_SIMRUN", "")
BOARDSIM = os.environ.get("NORVANE_BOARDSIM", "")
PROGRAM = os.environ.get("NORVANE_PROGRAM", "")
LIBDIR = os.environ.get("NORVANE_LIBDIR", "")
PYTHON_SRC = os.environ.get("NORVANE_PYTHON_SRC", str(Path(__file__).resolve().parents[2] / "python"))
SOURCE_DIR = Path(os.environ.get("NORVANE_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
# The runtime the sanitized library needs first in the process (empty otherwise).
PRELOAD_FIRST = os.environ.get("NORVANE_PRELOAD_FIRST", "")
PYTHON = os.environ.get("NORVANE_TEST_PYTHON", sys.executable)
# The build's simulator library, for `boardsim run`.
PRELOAD = os.environ.get("NORVANE_PRELOAD", "")

# A guard against a hung run, never a measure of anything.
RUN_LIMIT_S = 120

PRELUDE = """\
import os, sys
import norvane

def fault(line):
    with open(os.environ["BOARDSIM_ROOT"] + "/.boardsim/faults", "a") as f:
        f.write(line + "\\n")

def clear_log():
    open(os.environ["BOARDSIM_ROOT"] + "/.boardsim/log", "w").close()

def expect_error(call, fn, *args):
    try:
        fn(*args)
    except norvane.Error as e:
        assert e.call == call, (e.call, call)
        print(e.errno)
        print(e)
        return
    print("no error")
"""


def program_env(root: Path, extra: Optional[dict[str, str]] = None) -> dict[str, str]:
    """The environment of a script on the board (no simulator variables of ours)."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD" and not k.startswith("BOARDSIM_")}
    env["BOARDSIM_ROOT"] = str(root)
    env["PYTHONPATH"] = PYTHON_SRC
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    if LIBDIR:
        env["LD_LIBRARY_PATH"] = LIBDIR + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    # The interpreter's own allocations at exit are not the library's.
    env["ASAN_OPTIONS"] = "detect_leaks=0" + (":" + env["ASAN_OPTIONS"] if env.get("ASAN_OPTIONS") else "")
    if extra:
        env.update(extra)
    return env


class SimBoard:
    """One simulated board root."""

    def __init__(self, root: Path, init_args: Sequence[str]) -> None:
        self.root = root
        root.mkdir()
        r = self.boardsim("init", *init_args)
        assert r.returncode == 0, r.stderr

    def boardsim(self, command: str, *args: str) -> subprocess.CompletedProcess:
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD" and not k.startswith("BOARDSIM_")}
        return subprocess.run([BOARDSIM, command, str(self.root), *args], env=env, capture_output=True,
                              text=True, timeout=RUN_LIMIT_S)

    def run(self, argv: Sequence[str], extra_env: Optional[dict[str, str]] = None) -> subprocess.CompletedProcess:
        """Runs a program of the build machine on the board (simrun)."""
        return subprocess.run([SIMRUN, *argv], env=program_env(self.root, extra_env), capture_output=True,
                              text=True, timeout=RUN_LIMIT_S, stdin=subprocess.DEVNULL)

    def boardsim_run(self, argv: Sequence[str], cwd: Optional[Path] = None) -> subprocess.CompletedProcess:
        """Runs a program as users do: `boardsim run ROOT PROGRAM ARGS`."""
        env = program_env(self.root, {"BOARDSIM_PRELOAD": PRELOAD})
        del env["BOARDSIM_ROOT"]
        if PRELOAD_FIRST:
            # boardsim sets the preload and the simulator keeps itself first in
            # it: the sanitizers' runtime comes after it, so it must not insist
            # on coming first.
            argv = ["/usr/bin/env", f"LD_PRELOAD={PRELOAD_FIRST}", *argv]
            env["ASAN_OPTIONS"] += ":verify_asan_link_order=0"
        return subprocess.run([BOARDSIM, "run", str(self.root), *argv], env=env, capture_output=True, text=True,
                              timeout=RUN_LIMIT_S, stdin=subprocess.DEVNULL, cwd=cwd)

    def py(self, code: str, *args: str) -> subprocess.CompletedProcess:
        """Runs a script (after PRELUDE) on the board in a fresh interpreter."""
        return self.run([PYTHON, "-c", PRELUDE + textwrap.dedent(code), *args])

    def py_ok(self, code: str) -> str:
        r = self.py(code)
        assert r.returncode == 0, f"status {r.returncode}\n--- stdout\n{r.stdout}\n--- stderr\n{r.stderr}"
        return r.stdout

    def norvane(self, *args: str) -> subprocess.CompletedProcess:
        return self.run([PROGRAM, *args])

    def show(self) -> str:
        r = self.boardsim("show")
        assert r.returncode == 0, r.stderr
        return r.stdout

    def state(self) -> dict[str, str]:
        """The board section of `boardsim show`: 'relay 1' -> 'on', ..."""
        out = self.show()
        lines = out[out.index("\nboard: ") + 1:].splitlines()
        state = {"board": lines[0].split(": ", 1)[1]}
        for line in lines[1:]:
            key, _, value = line.strip().partition(": ")
            state[re.sub(r" \(gpio\d+\)$", "", key)] = value
        return state

    def raw_log(self) -> list[str]:
        path = self.root / ".boardsim" / "log"
        return path.read_text().splitlines() if path.exists() else []

    def log(self) -> list[str]:
        """The log lines without the process ("[PID] ") and SPI message ("msg=N ") fields."""
        lines = (re.sub(r"^\[\d+\] ", "", l) for l in self.raw_log())
        return [re.sub(r" xfer msg=\d+ ", " xfer ", l) for l in lines]

    def clear_log(self) -> None:
        (self.root / ".boardsim" / "log").write_text("")

    def fault(self, line: str) -> None:
        with open(self.root / ".boardsim" / "faults", "a") as f:
            f.write(line + "\n")

    def write(self, board_path: str, data: str) -> None:
        (self.root / board_path.lstrip("/")).write_text(data)

    def remove(self, board_path: str) -> None:
        p = self.root / board_path.lstrip("/")
        shutil.rmtree(p) if p.is_dir() else p.unlink()


@pytest.fixture
def make_board(tmp_path):
    """make_board(*init_args): a fresh board root (boardsim init ROOT ARGS)."""
    count = [0]

    def make(*init_args: str) -> SimBoard:
        count[0] += 1
        return SimBoard(tmp_path / f"board{count[0]}", init_args)

    return make


@pytest.fixture
def board(make_board):
    """A revision-B board."""
    return make_board()
