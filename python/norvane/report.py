"""The board report (what `Norvane -i` shows) as plain data."""

from __future__ import annotations

from typing import Any, Callable

from . import _native
from .errors import Error

# Norvane's names of the output ranges, by mode code.
MODE_NAMES = ("Not set", "4-20ma", "0-20ma", "0-24ma")


def error_entry(e: Error) -> dict[str, Any]:
    """A failed read in the report."""
    return {"error": e.errno, "call": e.call, "message": str(e)}


def _read(fn: Callable[[], Any]) -> Any:
    """The value fn reads, or its error entry."""
    try:
        return fn()
    except Error as e:
        return error_entry(e)


def _led_names() -> list[str]:
    """The library's LED state names (clientLedEnumStr)."""
    with _native.lock:
        return [s.decode() for s in _native.data("clientLedEnumStr")]


def _status_flags(status: int) -> dict[str, bool]:
    """The status bits that Norvane names."""
    return {
        "over_temperature": bool(status & 0x01),
        "slew_rate_active": bool(status & 0x02),
        "iout_fault": bool(status & 0x04),
    }


def board_report(board: Any) -> dict[str, Any]:
    """Every readable state of the board, in the order of `Norvane -i`."""
    names = _led_names()

    def leds() -> dict[str, str]:
        """The LEDs by name."""
        s = board.get_status_leds()
        return {"system": names[s.system], "hydrogen": names[s.hydrogen], "moisture": names[s.moisture]}

    report: dict[str, Any] = {"revision": board.revision}
    report["status_leds"] = _read(leds)
    report["relays"] = [_read(lambda r=r: board.get_relay(r)) for r in range(3)]
    report["heater"] = _read(board.get_heater)
    report["fan"] = _read(board.get_fan)
    report["oil_temperature"] = _read(board.get_oil_temperature)
    report["board_temperature"] = _read(board.get_board_temperature)
    try:
        with board.outputs() as out:
            report["outputs"] = {
                "current": _read(lambda: list(out.get_currents())),
                "enabled": _read(lambda: list(out.get_enabled())),
                "mode": _read(lambda: [MODE_NAMES[m] for m in out.get_modes()]),
                "status": _read(lambda: [_status_flags(s) for s in out.get_status()]),
            }
    except Error as e:
        report["outputs"] = error_entry(e)
    report["inputs"] = _read(lambda: list(board.get_inputs()))
    return report


def failures(value: Any) -> int:
    """How many error entries a report holds."""
    if isinstance(value, dict):
        if "error" in value and "call" in value:
            return 1
        return sum(failures(v) for v in value.values())
    if isinstance(value, list):
        return sum(failures(v) for v in value)
    return 0
