"""ctypes declarations of libNorvane.so.0, loaded once per process.

The tables below are the binding's whole view of norvane.h; a test holds
them against the header so that the two cannot drift apart.
"""

from __future__ import annotations

import ctypes
import threading
from ctypes import POINTER, c_bool, c_char, c_char_p, c_float, c_int, c_uint8
from typing import Any, Optional

SONAME = "libNorvane.so.0"

# C types of the header as ctypes sees them: clientLedID_t is a plain enum
# (int-sized), clientLedState_t one byte, bool the C99 bool.
c_led_id = c_int
c_led_state = c_uint8

# name: (result type, argument types)
FUNCTIONS: dict[str, tuple[Any, tuple[Any, ...]]] = {
    "initHardware": (c_int, ()),
    "freeHardware": (None, ()),
    "setRelayState": (c_int, (c_int, c_bool)),
    "getRelayState": (c_int, (c_int, POINTER(c_bool))),
    "setOnBrdLedState": (c_int, (c_int, c_bool)),
    "getOnBrdLedState": (c_int, (c_int, POINTER(c_bool))),
    "setHeaterState": (c_int, (c_bool,)),
    "getHeaterState": (c_int, (POINTER(c_bool),)),
    "setFanState": (c_int, (c_bool,)),
    "getFanState": (c_int, (POINTER(c_bool),)),
    "setLEDState": (c_int, (c_led_id, c_led_state)),
    "getLEDState": (c_int, (POINTER(c_led_state), POINTER(c_led_state), POINTER(c_led_state))),
    "setLEDBlnkPeriod": (c_int, (c_float,)),
    "setLEDDutyCycle": (c_int, (c_float,)),
    "writeTCLRGBH2Color": (c_int, (c_uint8, c_uint8, c_uint8)),
    "writeTCLRGBH2OColor": (c_int, (c_uint8, c_uint8, c_uint8)),
    "resetTLC": (c_int, ()),
    "writeTLCRegister": (c_int, (c_uint8, c_uint8)),
    "readTLCRegister": (c_int, ()),
    "readTLCErrorFlags": (c_int, (POINTER(c_uint8),)),
    "clearTLCErrorFlags": (c_int, ()),
    "getOilTemperature": (c_int, (POINTER(c_float),)),
    "get420Input": (c_int, (POINTER(c_float), POINTER(c_float), POINTER(c_float))),
    "output420_open": (c_int, ()),
    "output420_close": (None, ()),
    "output420_reset": (c_int, ()),
    "output420_clear": (c_int, ()),
    "output420_setMode": (c_int, (c_int, c_int)),
    "output420_getMode": (c_int, (POINTER(c_uint8), POINTER(c_uint8))),
    "output420_getStatus": (c_int, (POINTER(c_uint8), POINTER(c_uint8))),
    "output420_set": (c_int, (c_int, c_float)),
    "output420_setAll": (c_int, (c_float, c_float)),
    "output420_getAll": (c_int, (POINTER(c_float), POINTER(c_float))),
    "output420_setOuputEnable": (c_int, (c_int, c_int)),
    "output420_getOuputEnable": (c_int, (POINTER(c_uint8), POINTER(c_uint8))),
}

# Exported data the binding reads: name: ctypes type.
DATA: dict[str, Any] = {
    "brd_rev": c_char,
    "clientLedEnumStr": c_char_p * 10,
}

# The library keeps process-wide state without locks: one lock for every
# call from this process's threads.
lock = threading.RLock()

_lib: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library with every function declared (loaded on first use)."""
    global _lib
    with lock:
        if _lib is None:
            lib = ctypes.CDLL(SONAME)
            for name, (restype, argtypes) in FUNCTIONS.items():
                fn = getattr(lib, name)
                fn.restype = restype
                fn.argtypes = list(argtypes)
            _lib = lib
        return _lib


def data(name: str) -> Any:
    """An exported data object of the library."""
    return DATA[name].in_dll(library(), name)


_libc: Optional[ctypes.CDLL] = None


def flush_c_stdio() -> None:
    """fflush(NULL): pushes out what the library printed through C stdio."""
    global _libc
    with lock:
        if _libc is None:
            _libc = ctypes.CDLL(None)
            _libc.fflush.restype = c_int
            _libc.fflush.argtypes = [ctypes.c_void_p]
        _libc.fflush(None)
