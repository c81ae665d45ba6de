"""The board: its life cycle and every group of the library's API."""

from __future__ import annotations

import errno
import operator
import os
import re
import struct
from ctypes import byref, c_bool, c_float, c_uint8
from typing import Any, NamedTuple, Optional, TypeVar

from . import _native
from .enums import LedState, OutputMode, OutputStatus
from .errors import Error

THERMAL_ZONE = "/sys/class/thermal/thermal_zone0/temp"

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1

_H = TypeVar("_H", bound="_Handle")


def _call(name: str, *args: Any) -> int:
    """Calls a library function under the module's lock; its result."""
    fn = getattr(_native.library(), name)
    with _native.lock:
        return fn(*args)


def _check(name: str, *args: Any) -> None:
    """Calls a library function; a non-zero code raises Error."""
    code = _call(name, *args)
    if code != 0:
        raise Error(name, code)


def _integer(what: str, value: Any, low: int = _INT_MIN, high: int = _INT_MAX) -> int:
    """An int argument; a value its C type cannot hold is refused, not cut."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not bool")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an int, not {type(value).__name__}") from None
    if not low <= value <= high:
        raise OverflowError(f"{what} {value} does not fit the C argument ({low}..{high})")
    return value


def _byte(what: str, value: Any) -> int:
    """An unsigned 8-bit argument."""
    return _integer(what, value, 0, 255)


def _flag(what: str, value: Any) -> bool:
    """An on/off argument."""
    # Only a bool: a string such as "off" would read as true.
    if not isinstance(value, bool):
        raise TypeError(f"{what} must be a bool, not {type(value).__name__}")
    return value


def _real(what: str, value: Any) -> float:
    """A float argument (mA, seconds, percent)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    return float(value)


def _float32(value: float) -> float:
    """The value rounded to single precision, as C's float holds it."""
    return struct.unpack("f", struct.pack("f", value))[0]


class StatusLeds(NamedTuple):
    """The three status LEDs' states."""

    system: LedState
    moisture: LedState
    hydrogen: LedState


def _led_state(code: int) -> LedState:
    """The state of a code; one the table lacks reads as NOT_SUPPORTED, as in Norvane."""
    try:
        return LedState(code)
    except ValueError:
        return LedState.NOT_SUPPORTED


# The library's devices are once per process, shared by every handle on
# them: the first handle opened opens them, the last one closed closes
# them, so that closing one (a helper's with block, board.report()) does not
# pull them from under another.
class _Shared:
    """Devices the library keeps once per process, shared by every handle."""

    def __init__(self, open_call: str, close_call: str) -> None:
        self.open_call, self.close_call = open_call, close_call
        self.users = 0

    def acquire(self) -> None:
        """One more user (under the module's lock); a failed open raises its code."""
        if self.users == 0:
            code = _call(self.open_call)
            if code != 0:
                # What failed its set-up may still be open.
                _call(self.close_call)
                raise Error(self.open_call, code)
        self.users += 1

    def release(self) -> None:
        """One user less (under the module's lock)."""
        self.users -= 1
        if self.users == 0:
            _call(self.close_call)


class _Handle:
    """A handle on shared devices, open for the duration of a with block."""

    _devices: _Shared

    def __init__(self) -> None:
        self._open = False

    def open(self: _H) -> _H:
        """Opens the devices unless another handle has; a second open does nothing."""
        with _native.lock:
            if not self._open:
                self._devices.acquire()
                self._open = True
        return self

    def close(self) -> None:
        """Leaves the devices; the last handle closes them."""
        with _native.lock:
            if self._open:
                self._open = False
                self._devices.release()

    def __enter__(self: _H) -> _H:
        return self.open()

    def __exit__(self, *exc: Any) -> None:
        self.close()


class CurrentOutputs(_Handle):
    """The two 4-20 mA outputs (1 and 2): output420_open ... output420_close, shared."""

    _devices = _Shared("output420_open", "output420_close")

    def reset(self) -> None:
        """Resets both converters (output420_reset)."""
        _check("output420_reset")

    def clear(self) -> None:
        """Pulses the converters' clear line (output420_clear)."""
        _check("output420_clear")

    def set_mode(self, output: int, mode: int) -> None:
        """Sets an output's range (OutputMode)."""
        _check("output420_setMode", _integer("output", output), _integer("mode", mode))

    def get_modes(self) -> tuple[OutputMode, OutputMode]:
        """Both outputs' ranges."""
        m1, m2 = c_uint8(), c_uint8()
        _check("output420_getMode", byref(m1), byref(m2))
        return OutputMode(m1.value), OutputMode(m2.value)

    def set_enabled(self, output: int, on: bool) -> None:
        """Enables or disables an output."""
        _check("output420_setOuputEnable", _integer("output", output), 1 if _flag("on", on) else 0)

    def get_enabled(self) -> tuple[bool, bool]:
        """Whether each output is enabled."""
        e1, e2 = c_uint8(), c_uint8()
        _check("output420_getOuputEnable", byref(e1), byref(e2))
        return bool(e1.value), bool(e2.value)

    def set_current(self, output: int, current: float) -> None:
        """Sets one output's current in mA."""
        _check("output420_set", _integer("output", output), _real("current", current))

    def set_currents(self, current1: float, current2: float) -> None:
        """Sets both outputs' currents (mA) in one frame."""
        _check("output420_setAll", _real("current1", current1), _real("current2", current2))

    def get_currents(self) -> tuple[float, float]:
        """Both outputs' currents in mA."""
        i1, i2 = c_float(), c_float()
        _check("output420_getAll", byref(i1), byref(i2))
        return i1.value, i2.value

    def get_status(self) -> tuple[OutputStatus, OutputStatus]:
        """Both outputs' status bits."""
        s1, s2 = c_uint8(), c_uint8()
        _check("output420_getStatus", byref(s1), byref(s2))
        return OutputStatus(s1.value), OutputStatus(s2.value)


class Board(_Handle):
    """The carrier board: initHardware on entering, freeHardware on leaving, shared."""

    _devices = _Shared("initHardware", "freeHardware")

    @property
    def revision(self) -> Optional[str]:
        """'A' or 'B' as the library detected it, None before that."""
        with _native.lock:
            rev = _native.data("brd_rev").value.decode("ascii", "replace")
        return rev if rev in ("A", "B") else None

    # ---- discrete outputs ----

    def set_relay(self, relay: int, on: bool) -> None:
        """Switches relay 0, 1 or 2."""
        _check("setRelayState", _integer("relay", relay), _flag("on", on))

    def get_relay(self, relay: int) -> bool:
        """Whether a relay is active."""
        return self._get_bool("getRelayState", _integer("relay", relay))

    def set_onboard_led(self, led: int, on: bool) -> None:
        """Switches on-board LED 0, 1 or 2."""
        _check("setOnBrdLedState", _integer("led", led), _flag("on", on))

    def get_onboard_led(self, led: int) -> bool:
        """Whether an on-board LED is lit."""
        return self._get_bool("getOnBrdLedState", _integer("led", led))

    def set_heater(self, on: bool) -> None:
        """Switches the heater."""
        _check("setHeaterState", _flag("on", on))

    def get_heater(self) -> bool:
        """Whether the heater is on."""
        return self._get_bool("getHeaterState")

    def set_fan(self, on: bool) -> None:
        """Switches the fan."""
        _check("setFanState", _flag("on", on))

    def get_fan(self) -> bool:
        """Whether the fan is on."""
        return self._get_bool("getFanState")

    @staticmethod
    def _get_bool(name: str, *args: Any) -> bool:
        """A getter's bool result."""
        on = c_bool(False)
        _check(name, *args, byref(on))
        return on.value

    # ---- status LEDs ----

    def set_status_led(self, led: int, state: int) -> None:
        """Sets a status LED (StatusLed) to a state (LedState)."""
        _check("setLEDState", _integer("led", led), _byte("state", state))

    def get_status_leds(self) -> StatusLeds:
        """The three status LEDs' states."""
        system, hydrogen, moisture = c_uint8(), c_uint8(), c_uint8()
        _check("getLEDState", byref(system), byref(hydrogen), byref(moisture))
        return StatusLeds(_led_state(system.value), _led_state(moisture.value), _led_state(hydrogen.value))

    def set_blink_period(self, seconds: float) -> None:
        """The blink period of the blinking LEDs (revision B)."""
        _check("setLEDBlnkPeriod", _real("seconds", seconds))

    def set_duty_cycle(self, percent: float) -> None:
        """The duty cycle of the blinking LEDs in percent (revision B)."""
        _check("setLEDDutyCycle", _real("percent", percent))

    def set_hydrogen_rgb(self, red: int, green: int, blue: int) -> None:
        """Raw PWM values of the hydrogen LED (revision B)."""
        _check("writeTCLRGBH2Color", _byte("red", red), _byte("green", green), _byte("blue", blue))

    def set_moisture_rgb(self, red: int, green: int, blue: int) -> None:
        """Raw PWM values of the moisture LED (revision B)."""
        _check("writeTCLRGBH2OColor", _byte("red", red), _byte("green", green), _byte("blue", blue))

    def reset_led_controller(self) -> None:
        """Software reset of the LED controller (revision B)."""
        _check("resetTLC")

    def write_led_register(self, register: int, value: int) -> None:
        """Writes one LED-controller register (revision B)."""
        _check("writeTLCRegister", _byte("register", register), _byte("value", value))

    def dump_led_registers(self) -> None:
        """Prints the LED controller's registers on standard output (revision B)."""
        with _native.lock:
            code = _call("readTLCRegister")
            _native.flush_c_stdio()
        if code != 0:
            raise Error("readTLCRegister", code)

    def get_led_error_flags(self) -> int:
        """The LED controller's error flags (EFLAG)."""
        flags = c_uint8()
        _check("readTLCErrorFlags", byref(flags))
        return flags.value

    def clear_led_error_flags(self) -> None:
        """Clears the LED controller's error flags."""
        _check("clearTLCErrorFlags")

    # ---- analog inputs ----

    def get_oil_temperature(self) -> float:
        """One thermocouple conversion, degrees Celsius."""
        t = c_float()
        _check("getOilTemperature", byref(t))
        return t.value

    def get_inputs(self) -> tuple[float, float, float]:
        """The three 4-20 mA inputs in mA."""
        v = (c_float(), c_float(), c_float())
        _check("get420Input", *(byref(x) for x in v))
        return v[0].value, v[1].value, v[2].value

    def get_board_temperature(self) -> float:
        """The processor's temperature (thermal zone), degrees Celsius."""
        return read_board_temperature()

    # ---- current outputs ----

    def outputs(self) -> CurrentOutputs:
        """The current outputs, to be opened (a with block)."""
        return CurrentOutputs()

    # ---- report ----

    def report(self) -> dict[str, Any]:
        """What `Norvane -i` shows, as data; a failed read is an error entry."""
        from .report import board_report

        return board_report(self)


_ZONE_TEXT = re.compile(rb"[ \t\n\v\f\r]*[+-]?[0-9]+[ \t\n\r]*")


def read_board_temperature() -> float:
    """The thermal zone's temperature as Norvane reads it (a float in C)."""
    try:
        fd = os.open(THERMAL_ZONE, os.O_RDONLY | os.O_CLOEXEC)
    except OSError as e:
        raise Error("readBoardTemperature", e.errno or errno.EIO) from None
    try:
        # Nine bytes at most; a tenth tells a longer file, which would be cut off.
        text = os.read(fd, 10)
    except OSError as e:
        raise Error("readBoardTemperature", e.errno or errno.EIO) from None
    finally:
        os.close(fd)
    # Decimal thousandths: no octal, no text taken for a number.
    if not 0 < len(text) <= 9 or not _ZONE_TEXT.fullmatch(text):
        raise Error("readBoardTemperature", errno.ENODATA)
    return _float32(_float32(float(int(text))) / 1000.0)
