"""The Norvane carrier board from Python, over libNorvane.so.0.

    with norvane.Board() as board:
        board.set_relay(0, True)
"""

from .board import Board, CurrentOutputs, StatusLeds, read_board_temperature
from .enums import Gpio, GpioDirection, GpioState, LedState, OutputMode, OutputStatus, StatusLed
from .errors import Error

__all__ = [
    "Board", "CurrentOutputs", "Error", "Gpio", "GpioDirection", "GpioState", "LedState",
    "OutputMode", "OutputStatus", "StatusLed", "StatusLeds", "read_board_temperature",
]
