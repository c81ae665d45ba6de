"""The library's enumerations as IntEnums, and the output flags."""

from __future__ import annotations

import enum


class Gpio(enum.IntEnum):
    """GPIO line identifiers (gpioID_t)."""

    ONBRD_LED0 = 0
    ONBRD_LED1 = 1
    ONBRD_LED2 = 2
    SYS_LED_YELLOW = 3
    RELAY0 = 4
    RELAY1 = 5
    RELAY2 = 6
    HEATER = 7
    FAN = 8
    OUT420_CLEAR = 9
    SPARE_IN = 10


class GpioState(enum.IntEnum):
    """GPIO levels (gpioState_t)."""

    LOW = 1
    HIGH = 2


class GpioDirection(enum.IntEnum):
    """GPIO directions (gpioDirection_t)."""

    OUT = 1
    IN = 2


class StatusLed(enum.IntEnum):
    """Status LED identifiers (clientLedID_t)."""

    SYSTEM = 1
    H2O = 2
    H2 = 3
    MOISTURE = 2
    HYDROGEN = 3


class LedState(enum.IntEnum):
    """Status LED states (clientLedState_t)."""

    OFF = 0
    GREEN = 1
    YELLOW = 2
    RED = 3
    BLUE = 4
    GREEN_BLINK = 5
    YELLOW_BLINK = 6
    RED_BLINK = 7
    BLUE_BLINK = 8
    NOT_SUPPORTED = 9


class OutputMode(enum.IntEnum):
    """Ranges of the current outputs (the library's mode codes)."""

    NOT_SET = 0
    MA_4_20 = 1
    MA_0_20 = 2
    MA_0_24 = 3


class OutputStatus(enum.IntFlag):
    """Status bits of a current output."""

    OVER_TEMPERATURE = 0x01
    SLEW_RATE_ACTIVE = 0x02
    IOUT_FAULT = 0x04


# C enumeration of norvane.h: (Python enum, prefix of its C enumerators).
C_ENUMS: dict[str, tuple[type[enum.IntEnum], str]] = {
    "gpioID_t": (Gpio, "GPIO_"),
    "gpioState_t": (GpioState, "GPIO_"),
    "gpioDirection_t": (GpioDirection, "GPIO_DIR_"),
    "clientLedID_t": (StatusLed, "CLIENT_LED_"),
    "clientLedState_t": (LedState, "LED_"),
}
