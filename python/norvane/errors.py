"""norvane.Error: a non-zero code of the library."""

from __future__ import annotations

import os

# Calls whose result is the bitwise OR of several steps' codes.
COMBINED = frozenset({
    "initHardware", "setLEDState", "getLEDState", "writeTCLRGBH2Color",
    "writeTCLRGBH2OColor", "clearTLCErrorFlags",
})


class Error(OSError):
    """A call of the library (or a board file) failed; errno is its code."""

    def __init__(self, call: str, code: int) -> None:
        text = os.strerror(code)
        message = f"{call}: {text} ({code})"
        if call in COMBINED:
            message += "; the bitwise OR of its steps' codes, so maybe no errno"
        super().__init__(code, text)
        self.call = call
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __reduce__(self):  # pickles as it was made (OSError's would not)
        return (type(self), (self.call, self.errno))
