"""python3 -m norvane report [--json]: the board report for scripts.

Exit status 0, 1 when the board cannot be brought up, 2 when a read of
the report failed (its entry says which), 3 when the report could not be
written to standard output, 4 for a bad command line.
"""

from __future__ import annotations

import argparse
import contextlib
import errno
import fcntl
import json
import os
import pprint
import sys
from typing import Iterator, NoReturn, Optional

from . import _native
from .board import Board
from .errors import Error
from .report import failures


# Exit status of a report that did not reach standard output.
OUTPUT_FAILED = 3
# Exit status of a bad command line (argparse's own 2 would say a read failed).
BAD_COMMAND_LINE = 4


class Parser(argparse.ArgumentParser):
    """argparse, with the exit status of a bad command line."""

    def error(self, message: str) -> NoReturn:
        """The usage and the message on standard error, then BAD_COMMAND_LINE."""
        self.print_usage(sys.stderr)
        self.exit(BAD_COMMAND_LINE, f"{self.prog}: error: {message}\n")


def open_standard_descriptors() -> bool:
    """Opens /dev/null on descriptors 0-2 that are closed; False when 1 was.

    Else the library's first device would become standard output, and its
    diagnostics would go out on the device.
    """
    stdout_open = True
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
            continue
        except OSError:
            pass
        null = os.open(os.devnull, os.O_RDWR)
        if null != fd:
            os.dup2(null, fd)
            os.close(null)
        if fd == 1:
            stdout_open = False
    if sys.stderr is None:
        # print(file=None) would write to standard output.
        sys.stderr = open(2, "w", closefd=False)
    return stdout_open and sys.stdout is not None


def write_stdout(text: str, stdout_open: bool) -> Optional[str]:
    """Writes text to descriptor 1; why it could not, or None."""
    if not stdout_open:
        return os.strerror(errno.EBADF)
    data = text.encode()
    try:
        # Not through sys.stdout: a failed flush would be tried again at exit.
        while data:
            data = data[os.write(1, data):]
    except OSError as e:
        return e.strerror or os.strerror(e.errno or errno.EIO)
    return None


@contextlib.contextmanager
def diagnostics_to_stderr() -> Iterator[None]:
    """Sends descriptor 1 to standard error for the duration.

    The library prints its diagnostics on standard output through C stdio;
    they must not end up in the JSON.
    """
    if sys.stdout is not None:
        sys.stdout.flush()
    _native.flush_c_stdio()
    saved = fcntl.fcntl(1, fcntl.F_DUPFD_CLOEXEC, 3)
    try:
        os.dup2(2, 1)
        try:
            yield
        finally:
            # What C stdio still holds belongs to the diagnostics.
            _native.flush_c_stdio()
            os.dup2(saved, 1)
    finally:
        os.close(saved)


def main(argv: Optional[list[str]] = None) -> int:
    """The command line; its exit status."""
    parser = Parser(prog="python3 -m norvane")
    commands = parser.add_subparsers(dest="command", required=True)
    rep = commands.add_parser("report", help="the board report (as Norvane -i shows it)")
    rep.add_argument("--json", action="store_true", help="print it as JSON, alone on standard output")
    args = parser.parse_args(argv)
    stdout_open = open_standard_descriptors()

    try:
        with diagnostics_to_stderr():
            with Board() as board:
                report = board.report()
    except Error as e:
        print(f"norvane: {e}", file=sys.stderr)
        return 1
    text = json.dumps(report, indent=2) if args.json else pprint.pformat(report, sort_dicts=False)
    reason = write_stdout(text + "\n", stdout_open)
    if reason is not None:
        print(f"norvane: cannot write standard output: {reason}", file=sys.stderr)
        return OUTPUT_FAILED
    return 2 if failures(report) else 0


if __name__ == "__main__":
    sys.exit(main())
