"""Every failure path raises norvane.Error with the library's code (the
simulator's faults make the devices fail); a wrong Python type raises
TypeError, and a value its C argument cannot hold OverflowError, before
anything reaches the board."""

from __future__ import annotations

import os

import pytest

from norvane.errors import COMBINED


def message(call: str, code: int) -> str:
    text = f"{call}: {os.strerror(code)} ({code})"
    return text + "; the bitwise OR of its steps' codes, so maybe no errno" if call in COMBINED else text


ENXIO, EIO, EBADF, EACCES, ENODEV, ENOENT = 6, 5, 9, 13, 19, 2

# (board, fault made after bring-up or None, expression, call, code)
CALLS = [
    # discrete outputs
    ("B", None, "b.set_relay(3, True)", "setRelayState", EBADF),
    ("B", None, "b.get_relay(-1)", "getRelayState", EBADF),
    ("B", None, "b.set_onboard_led(3, False)", "setOnBrdLedState", EBADF),
    ("B", None, "b.get_onboard_led(7)", "getOnBrdLedState", EBADF),
    ("B", "/sys/class/gpio/gpio68/value readonly", "b.set_relay(0, True)", "setRelayState", EACCES),
    ("B", "/sys/class/gpio/gpio69/value open ENOENT", "b.get_relay(1)", "getRelayState", ENOENT),
    ("B", "/sys/class/gpio/gpio66/value short", "b.set_onboard_led(2, True)", "setOnBrdLedState", ENXIO),
    ("B", "/sys/class/gpio/gpio64/value read EIO", "b.get_onboard_led(0)", "getOnBrdLedState", EIO),
    ("B", "/sys/class/gpio/gpio71/value short", "b.set_heater(True)", "setHeaterState", ENXIO),
    ("B", "/sys/class/gpio/gpio71/value open EACCES", "b.get_heater()", "getHeaterState", EACCES),
    ("B", "/sys/class/gpio/gpio72/value readonly", "b.set_fan(False)", "setFanState", EACCES),
    ("B", "/sys/class/gpio/gpio72/value read EIO", "b.get_fan()", "getFanState", EIO),
    # status LEDs
    ("B", "/dev/i2c-3 nak 0x40", "b.set_status_led(1, 3)", "setLEDState", ENXIO),
    ("B", "/dev/i2c-3 nak 0x40", "b.get_status_leds()", "getLEDState", ENXIO),
    ("B", "/sys/class/gpio/gpio67/value read EIO", "b.get_status_leds()", "getLEDState", EIO),
    ("A", "/dev/i2c-3 nak 0x20", "b.set_status_led(2, 1)", "setLEDState", ENXIO),
    ("A", "/sys/class/gpio/gpio67/value read EIO", "b.get_status_leds()", "getLEDState", EIO),
    ("B", None, "b.set_blink_period(0.04)", "setLEDBlnkPeriod", EBADF),
    ("B", None, "b.set_blink_period(10.7)", "setLEDBlnkPeriod", EBADF),
    ("B", None, "b.set_duty_cycle(100)", "setLEDDutyCycle", EBADF),
    ("B", None, "b.set_duty_cycle(-0.5)", "setLEDDutyCycle", EBADF),
    ("B", "/dev/i2c-3 nak 0x40", "b.set_blink_period(1)", "setLEDBlnkPeriod", ENXIO),
    ("B", "/dev/i2c-3 nak 0x40", "b.set_duty_cycle(50)", "setLEDDutyCycle", ENXIO),
    ("A", None, "b.set_blink_period(1)", "setLEDBlnkPeriod", ENODEV),
    ("B", "/dev/i2c-3 nak 0x40", "b.set_hydrogen_rgb(1, 2, 3)", "writeTCLRGBH2Color", ENXIO),
    ("B", "/dev/i2c-3 nak 0x40", "b.set_moisture_rgb(1, 2, 3)", "writeTCLRGBH2OColor", ENXIO),
    ("B", "/dev/i2c-3 nak 0x4b", "b.reset_led_controller()", "resetTLC", ENXIO),
    ("A", None, "b.reset_led_controller()", "resetTLC", ENODEV),
    ("B", "/dev/i2c-3 nak 0x40", "b.write_led_register(1, 2)", "writeTLCRegister", ENXIO),
    ("A", None, "b.write_led_register(1, 2)", "writeTLCRegister", EBADF),
    ("A", None, "b.dump_led_registers()", "readTLCRegister", EBADF),
    ("B", "/dev/i2c-3 nak 0x40", "b.get_led_error_flags()", "readTLCErrorFlags", ENXIO),
    ("B", "/dev/i2c-3 nak 0x40", "b.clear_led_error_flags()", "clearTLCErrorFlags", ENXIO),
    # analog inputs
    ("B", "/dev/spidev0.2 message EIO", "b.get_oil_temperature()", "getOilTemperature", EIO),
    ("B", "/dev/spidev0.2 message ETIMEDOUT 1", "b.get_oil_temperature()", "getOilTemperature", 110),
    ("B", "/dev/spidev0.1 message EIO", "b.get_inputs()", "get420Input", EIO),
    # the thermal zone, read by the binding itself
    ("B", "/sys/class/thermal/thermal_zone0/temp open EACCES", "b.get_board_temperature()", "readBoardTemperature", EACCES),
    ("B", "/sys/class/thermal/thermal_zone0/temp read EIO", "b.get_board_temperature()", "readBoardTemperature", EIO),
]

# (fault made after the chain was opened, expression, call, code)
OUTPUT_CALLS = [
    ("/dev/spidev1.0 message EIO", "o.reset()", "output420_reset", EIO),
    ("/dev/spidev1.0 message EIO", "o.set_mode(1, 1)", "output420_setMode", EIO),
    ("/dev/spidev1.0 message EIO", "o.get_modes()", "output420_getMode", EIO),
    ("/dev/spidev1.0 message EIO", "o.get_status()", "output420_getStatus", EIO),
    ("/dev/spidev1.0 message EIO", "o.set_current(1, 12.0)", "output420_set", EIO),
    ("/dev/spidev1.0 message EIO", "o.set_currents(12.0, 10.0)", "output420_setAll", EIO),
    ("/dev/spidev1.0 message EIO", "o.get_currents()", "output420_getAll", EIO),
    ("/dev/spidev1.0 message EIO", "o.set_enabled(2, True)", "output420_setOuputEnable", EIO),
    ("/dev/spidev1.0 message EIO", "o.get_enabled()", "output420_getOuputEnable", EIO),
    ("/sys/class/gpio/gpio74/value readonly", "o.clear()", "output420_clear", EACCES),
    (None, "o.set_current(3, 10.0)", "output420_set", EBADF),
    (None, "o.set_enabled(0, True)", "output420_setOuputEnable", EBADF),
]


def expect(out: str, call: str, code: int) -> None:
    # The library's own diagnostics may come first, without a line end.
    lines = out.splitlines()
    assert lines[-1] == message(call, code), out
    assert lines[-2].endswith(str(code)), out


@pytest.mark.parametrize("rev,fault,expr,call,code", CALLS)
def test_a_failed_call_raises_its_code(make_board, rev, fault, expr, call, code):
    board = make_board("--rev", rev)
    out = board.py_ok(f"""
        b = norvane.Board().open()
        {"fault(" + repr(fault) + ")" if fault else ""}
        expect_error({call!r}, lambda: {expr})
    """)
    expect(out, call, code)


@pytest.mark.parametrize("fault,expr,call,code", OUTPUT_CALLS)
def test_a_failed_output_call_raises_its_code(board, fault, expr, call, code):
    out = board.py_ok(f"""
        b = norvane.Board().open()
        o = b.outputs().open()
        {"fault(" + repr(fault) + ")" if fault else ""}
        expect_error({call!r}, lambda: {expr})
    """)
    expect(out, call, code)


def test_a_current_the_library_could_not_convert_raises(board):
    # The data read succeeds, the range read-back of the conversion fails:
    # no current is made up from it.
    out = board.py_ok("""
        b = norvane.Board().open()
        o = b.outputs().open()
        fault("/dev/spidev1.0 message EIO 2")
        expect_error("output420_getAll", o.get_currents)
    """)
    expect(out, "output420_getAll", EIO)


@pytest.mark.parametrize("fault,code", [
    ("/dev/spidev1.0 open ENOENT", ENOENT),
    ("/dev/spidev1.0 open EACCES", ENOENT),  # 2 whatever the system's reason
    ("/dev/spidev1.0 wr-mode", EIO),
    ("/dev/spidev1.0 message EIO", EIO),
])
def test_opening_the_outputs_raises_and_leaves_them_closed(board, fault, code):
    out = board.py_ok(f"""
        b = norvane.Board().open()
        fault({fault!r})
        expect_error("output420_open", b.outputs().open)
        clear_log()
        import pathlib; pathlib.Path(os.environ["BOARDSIM_ROOT"] + "/.boardsim/faults").write_text("")
        # The chain was closed again: a call fails on the closed descriptor.
        expect_error("output420_getMode", norvane.CurrentOutputs().get_modes)
    """)
    lines = out.splitlines()
    assert message("output420_open", code) in lines
    assert lines[-1] == message("output420_getMode", EBADF)
    assert not [l for l in board.log() if "spidev1.0 xfer" in l]


@pytest.mark.parametrize("init_args,code", [
    (["--rev", "none"], EIO),
    (["--fault", "/dev/spidev0.2 open ENOENT"], ENOENT),
    (["--fault", "/dev/spidev0.1 wr-speed"], EIO),
    (["--fault", "/sys/class/gpio/export open EACCES"], ENOENT),
    (["--rev", "none", "--fault", "/dev/spidev0.2 open ENOENT"], EIO | ENOENT),
])
def test_a_failed_bring_up_raises_the_or_of_its_steps(make_board, init_args, code):
    board = make_board(*init_args)
    out = board.py_ok("""
        b = norvane.Board()
        try:
            with b:
                print("entered")
        except norvane.Error as e:
            print(isinstance(e, OSError), e.errno, e.call, b.revision)
            print(e)
    """)
    lines = out.splitlines()
    revision = None if "none" in init_args else "B"
    assert lines[-2:] == [f"True {code} initHardware {revision}", message("initHardware", code)]
    assert "entered" not in lines
    assert "maybe no errno" in lines[-1]


WRONG_TYPES = [
    "b.set_relay('1', True)", "b.set_relay(1, 'off')", "b.set_relay(1, 1)", "b.set_relay(1.0, True)",
    "b.set_relay(True, True)", "b.get_relay(None)", "b.set_heater(None)", "b.set_fan(0)",
    "b.set_onboard_led(0, 'on')", "b.set_status_led(1, 'RED')", "b.set_status_led(None, 1)",
    "b.set_blink_period('1')", "b.set_duty_cycle(None)", "b.set_duty_cycle(True)",
    "b.set_hydrogen_rgb(1, 2, 3.0)", "b.set_moisture_rgb('1', 2, 3)", "b.write_led_register(b'1', 2)",
    "o.set_current(1, '12')", "o.set_mode(1.5, 1)", "o.set_enabled(1, 'on')", "o.set_currents(1, None)",
]

TOO_BIG = [
    "b.set_relay(2**32 + 1, True)", "b.set_relay(-2**31 - 1, True)", "b.write_led_register(0x100, 0)",
    "b.write_led_register(1, -1)", "b.set_hydrogen_rgb(256, 0, 0)", "b.set_status_led(1, 259)",
    "o.set_mode(1, 2**31)", "o.set_enabled(2**32 + 1, True)",
]


@pytest.mark.parametrize("expr,error", [(e, "TypeError") for e in WRONG_TYPES] + [(e, "OverflowError") for e in TOO_BIG])
def test_an_argument_python_cannot_pass_is_refused_before_any_call(board, expr, error):
    out = board.py_ok(f"""
        with norvane.Board() as b, b.outputs() as o:
            clear_log()
            try:
                {expr}
            except Exception as e:
                print(type(e).__name__)
            else:
                print("called")
    """)
    assert out == error + "\n"
    assert board.log() == []


def test_error_is_an_oserror_with_the_code_as_errno(board):
    out = board.py_ok("""
        import errno, pickle
        with norvane.Board() as b:
            try:
                b.set_relay(5, True)
            except OSError as e:
                print(type(e).__name__, e.errno == errno.EBADF, e.strerror, e.call)
                print(pickle.loads(pickle.dumps(e)))
    """)
    assert out == f"Error True {os.strerror(EBADF)} setRelayState\n{message('setRelayState', EBADF)}\n"


HOLDER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("device,expr,call", [
    ("/dev/spidev1.0", "b.outputs().open()", "output420_open"),
    ("/dev/i2c-3", "b.set_status_led(1, 3)", "setLEDState"),
])
def test_a_device_another_process_holds_raises_ebusy(board, device, expr, call):
    import subprocess

    from conftest import PYTHON, RUN_LIMIT_S, SIMRUN, program_env

    # Another program of the board holds the device's lock until its input ends.
    holder = subprocess.Popen([SIMRUN, PYTHON, "-c", HOLDER, device], env=program_env(board.root),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        out = board.py_ok(f"""
            b = norvane.Board().open()
            expect_error({call!r}, lambda: {expr})
        """)
    finally:
        holder.stdin.close()
        try:
            holder.wait(timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()
    expect(out, call, 16)
