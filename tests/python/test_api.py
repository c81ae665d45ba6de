"""Each group of the API through Python, checked against the simulated
board's state (`boardsim show`) and its transaction log."""

from __future__ import annotations

import os
import subprocess

import pytest

# ---- discrete outputs ----------------------------------------------------------

SWITCHES = [
    # (setter call, board item, getter call)
    ("b.set_relay(0, {on})", "relay 0", "b.get_relay(0)"),
    ("b.set_relay(1, {on})", "relay 1", "b.get_relay(1)"),
    ("b.set_relay(2, {on})", "relay 2", "b.get_relay(2)"),
    ("b.set_onboard_led(0, {on})", "on-board LED 0", "b.get_onboard_led(0)"),
    ("b.set_onboard_led(1, {on})", "on-board LED 1", "b.get_onboard_led(1)"),
    ("b.set_onboard_led(2, {on})", "on-board LED 2", "b.get_onboard_led(2)"),
    ("b.set_heater({on})", "heater", "b.get_heater()"),
    ("b.set_fan({on})", "fan", "b.get_fan()"),
]


@pytest.mark.parametrize("setter,item,getter", SWITCHES)
def test_a_switched_load_follows_and_reads_back(board, setter, item, getter):
    board.py_ok(f"with norvane.Board() as b: {setter.format(on=True)}")
    state = board.state()
    assert state[item] == "on"
    # Nothing else switched on.
    assert [k for k, v in state.items() if v == "on"] == [item]
    assert board.py_ok(f"with norvane.Board() as b: print({getter})") == "True\n"

    board.py_ok(f"with norvane.Board() as b: {setter.format(on=False)}")
    assert board.state()[item] == "off"
    assert board.py_ok(f"with norvane.Board() as b: print({getter})") == "False\n"


def test_a_getter_reads_the_line_the_board_has(board):
    # Relay 2 switched by the board's own sysfs, not by the binding.
    r = board.norvane("-r", "rel2=on")
    assert r.returncode == 0, r.stdout + r.stderr
    assert board.state()["relay 2"] == "on"
    assert board.py_ok("with norvane.Board() as b: print([b.get_relay(r) for r in range(3)])") == \
        "[False, False, True]\n"


# ---- status LEDs -----------------------------------------------------------------

LEDS = [
    # (led, state, board item, what the board shows)
    ("SYSTEM", "GREEN", "system LED", "green"),
    ("SYSTEM", "RED", "system LED", "red"),
    ("SYSTEM", "YELLOW", "system LED", "yellow"),
    ("SYSTEM", "RED_BLINK", "system LED", "red, blinking every 1000 ms, lit 50.0 %"),
    ("MOISTURE", "YELLOW_BLINK", "moisture LED", "yellow, blinking every 1000 ms, lit 50.0 %"),
    ("MOISTURE", "BLUE", "moisture LED", "blue"),
    ("HYDROGEN", "GREEN", "hydrogen LED", "green"),
    ("HYDROGEN", "BLUE_BLINK", "hydrogen LED", "blue, blinking every 1000 ms, lit 50.0 %"),
]


@pytest.mark.parametrize("led,state,item,shown", LEDS)
def test_a_status_led_shows_its_state(board, led, state, item, shown):
    out = board.py_ok(f"""
        with norvane.Board() as b:
            b.set_status_led(norvane.StatusLed.{led}, norvane.LedState.{state})
            print(b.get_status_leds())
    """)
    assert board.state()[item] == shown
    # The tuple names each LED (the C call returns them system, hydrogen, moisture).
    field = {"SYSTEM": "system", "MOISTURE": "moisture", "HYDROGEN": "hydrogen"}[led]
    assert f"{field}=<LedState.{state}: " in out


def test_status_leds_read_back_as_the_board_shows_them(board):
    board.norvane("-l", "sys=g,h2o=r,h2=y")
    state = board.state()
    assert (state["system LED"], state["moisture LED"], state["hydrogen LED"]) == ("green", "red", "yellow")
    assert board.py_ok("with norvane.Board() as b: print(tuple(s.name for s in b.get_status_leds()))") == \
        "('GREEN', 'RED', 'YELLOW')\n"


def test_revision_a_status_leds(make_board):
    b = make_board("--rev", "A")
    out = b.py_ok("""
        with norvane.Board() as b:
            print(b.revision)
            b.set_status_led(norvane.StatusLed.HYDROGEN, norvane.LedState.RED)
            print(b.get_status_leds().hydrogen.name)
    """)
    assert out == "A\nRED\n"
    assert b.state()["hydrogen LED"] == "red"


@pytest.mark.parametrize("call,frames", [
    ("b.set_blink_period(2.0)", ["i2c-3 w40 0B 2F"]),
    ("b.set_duty_cycle(50)", ["i2c-3 w40 0A 80"]),
    # One transfer of three messages: no other process lands between them.
    ("b.set_hydrogen_rgb(1, 2, 3)", ["i2c-3 w40 05 01 | w40 04 02 | w40 06 03"]),
    ("b.set_moisture_rgb(4, 5, 6)", ["i2c-3 w40 07 04 | w40 08 05 | w40 09 06"]),
    ("b.write_led_register(0x0A, 0x40)", ["i2c-3 w40 0A 40"]),
    ("b.clear_led_error_flags()", ["i2c-3 w40 01 | r40 20", "i2c-3 w40 01 A0 | w40 01 20"]),
    ("print(b.get_led_error_flags())", ["i2c-3 w40 13 | r40 00"]),
])
def test_led_controller_calls_send_their_frames(board, call, frames):
    board.py_ok(f"""
        with norvane.Board() as b:
            clear_log()
            {call}
    """)
    assert board.log() == frames


def test_led_controller_reset_is_the_chip_s_reset_call(board):
    board.py_ok("""
        with norvane.Board() as b:
            clear_log()
            b.reset_led_controller()
    """)
    assert board.log()[0].startswith("i2c-3 w4B")


def test_error_flags_read_what_the_chip_latched(make_board):
    b = make_board("--set", "tlc59108.eflag=0x05")
    assert b.py_ok("with norvane.Board() as b: print(hex(b.get_led_error_flags()))") == "0x5\n"


def test_register_dump_is_printed_in_order_with_python_s_output(board):
    out = board.py_ok("""
        with norvane.Board() as b:
            print("before", flush=True)
            b.dump_led_registers()
            print("after")
    """)
    lines = out.splitlines()
    assert lines[:2] == ["before", "Dump"] and lines[2].startswith("MODE1: 00=")
    assert "GRPFREQ: 0B=17, (Duty cycle: 1.000)" in lines
    assert lines[-2:] == ["EFLAG: 13=00", "after"]


# ---- analog inputs ---------------------------------------------------------------

@pytest.mark.parametrize("rev,code,expected", [
    ("B", 1000, 8.38232), ("A", 1000, 7.54708), ("B", 0, 3.19666), ("B", 4095, 24.4319),
])
def test_input_0_in_milliamperes(make_board, rev, code, expected):
    b = make_board("--rev", rev, "--set", f"adc124s021.ch0={code}", "--set", "adc124s021.ch2=2048")
    out = b.py_ok("with norvane.Board() as b: print(*b.get_inputs())")
    in0, in1, in2 = (float(x) for x in out.split())
    assert in0 == pytest.approx(expected, abs=1e-4)
    assert in1 == pytest.approx(3.19666, abs=1e-5)
    assert in2 == pytest.approx(3.19666 + 2048 * 0.00518566, abs=1e-4)


@pytest.mark.parametrize("code,celsius", [(21845, 0.0), (0, -200.0), (65535, 400.0), (0x8000, 32768 * 3 / 327.675 - 200)])
def test_oil_temperature(make_board, code, celsius):
    b = make_board("--set", f"ad7788.code={code}")
    out = b.py_ok("with norvane.Board() as b: print(repr(b.get_oil_temperature()))")
    assert float(out) == pytest.approx(celsius, abs=1e-3)


@pytest.mark.parametrize("text,expected", [("45123\n", "45.12300109863281"), ("-5000", "-5.0"), ("0", "0.0")])
def test_board_temperature_from_the_thermal_zone(board, text, expected):
    board.write("/sys/class/thermal/thermal_zone0/temp", text)
    assert board.py_ok("with norvane.Board() as b: print(repr(b.get_board_temperature()))") == expected + "\n"


# ---- current outputs ---------------------------------------------------------------

def test_current_outputs_reach_the_converters(board):
    out = board.py_ok("""
        M = norvane.OutputMode
        with norvane.Board() as b, b.outputs() as o:
            o.set_mode(1, M.MA_4_20)
            o.set_mode(2, M.MA_0_24)
            o.set_enabled(1, True)
            o.set_enabled(2, True)
            clear_log()
            o.set_current(1, 12.0)
            o.set_current(2, 6.0)
    """)
    assert out == ""
    state = board.state()
    assert state["current output 1"] == "12.000 mA (4-20 mA)"
    value, _, rest = state["current output 2"].partition(" mA ")
    assert float(value) == pytest.approx(6.0, abs=0.001) and rest == "(0-24 mA)"
    frames = [l.split(" out ")[1].split(" in ")[0] for l in board.log() if l.startswith("/dev/spidev1.0 xfer")]
    assert "00 00 00 01 80 00" in frames


def test_current_outputs_read_back_what_the_converters_hold(board):
    # Set up by the program, read by the binding.
    r = board.norvane("-o", "mod1=420,out1=on,cur1=12", "-o", "mod2=020,cur2=10")
    assert r.returncode == 0, r.stdout + r.stderr
    state = board.state()
    assert state["current output 1"] == "12.000 mA (4-20 mA)"
    out = board.py_ok("""
        with norvane.Board() as b, b.outputs() as o:
            print(o.get_currents())
            print(o.get_modes())
            print(o.get_enabled())
            print(o.get_status())
    """)
    assert out.splitlines() == [
        "(12.0, 10.0)",
        "(<OutputMode.MA_4_20: 1>, <OutputMode.MA_0_20: 2>)",
        "(True, False)",
        "(<OutputStatus: 0>, <OutputStatus: 0>)",
    ]


def test_set_currents_changes_both_outputs_in_one_frame(board):
    board.py_ok("""
        with norvane.Board() as b, b.outputs() as o:
            o.set_mode(1, norvane.OutputMode.MA_4_20)
            o.set_mode(2, norvane.OutputMode.MA_0_20)
            clear_log()
            o.set_currents(12.0, 10.0)
    """)
    writes = [l for l in board.log() if " out 01 " in l]
    assert len(writes) == 1 and " out 01 80 00 01 80 00 " in writes[0]


def test_an_open_loop_shows_in_the_status(make_board):
    b = make_board("--set", "ad5420.load1=open")
    out = b.py_ok("""
        with norvane.Board() as b, b.outputs() as o:
            o.set_mode(1, norvane.OutputMode.MA_4_20)
            o.set_enabled(1, True)
            o.set_current(1, 10.0)
            s1, s2 = o.get_status()
            print(norvane.OutputStatus.IOUT_FAULT in s1, int(s2))
    """)
    assert out == "True 0\n"


def test_clear_and_reset_pulse_and_reset_the_converters(board):
    board.py_ok("""
        with norvane.Board() as b, b.outputs() as o:
            clear_log()
            o.clear()
            o.reset()
    """)
    log = board.log()
    assert log[:2] == ["gpio 74 value 1", "gpio 74 value 0"]
    assert any(" out 56 00 01 56 00 01 " in l for l in log)


def test_the_outputs_context_closes_the_chain(board):
    # A second open in the same process works only if the first was closed.
    out = board.py_ok("""
        with norvane.Board() as b:
            with b.outputs() as o:
                pass
            try:
                o.get_modes()
            except norvane.Error as e:
                print(e.errno)
    """)
    # A closed descriptor: EBADF, after the library's own message.
    assert out == "Error on sending data to SPI: 9" + "9\n"


# ---- board life cycle and threads ------------------------------------------------------

@pytest.mark.parametrize("rev", ["A", "B"])
def test_revision_as_the_library_detected_it(make_board, rev):
    b = make_board("--rev", rev)
    out = b.py_ok("""
        b = norvane.Board()
        print(b.revision)
        with b:
            print(b.revision)
    """)
    assert out == f"None\n{rev}\n"
    assert (b.root / "tmp" / "brdrev").read_text() == f"{rev}\n"


def test_threads_never_see_a_half_made_led_state(board):
    # setLEDState writes a colour's channels one after the other and
    # getLEDState reads the controller in several transfers: the module's
    # lock keeps one thread's call from landing between another's.
    out = board.py_ok("""
        import threading
        S, L = norvane.LedState, norvane.StatusLed
        seen = set()
        with norvane.Board() as b:
            done = threading.Event()
            def writer():
                for _ in range(150):
                    b.set_status_led(L.SYSTEM, S.RED)
                    b.set_status_led(L.SYSTEM, S.GREEN_BLINK)
                done.set()
            def reader():
                while not done.is_set():
                    seen.add(b.get_status_leds().system.name)
            threads = [threading.Thread(target=writer)] + [threading.Thread(target=reader) for _ in range(2)]
            for t in threads: t.start()
            for t in threads: t.join()
            print(sorted(seen - {"OFF"}))
            print(b.get_status_leds().system.name)
    """)
    assert out.splitlines()[0] in ("['GREEN_BLINK', 'RED']", "['GREEN_BLINK']", "['RED']")
    assert out.splitlines()[1] == "GREEN_BLINK"
    assert board.state()["system LED"] == "green, blinking every 1000 ms, lit 50.0 %"


def test_no_two_threads_are_ever_inside_the_library_at_once(board):
    # Every library function is wrapped (after the bring-up, which reads the
    # library's data) by one that counts the threads inside and lingers: any
    # call made outside the module's lock would meet another one there.
    out = board.py_ok("""
        import threading, time
        from norvane import _native
        S, L = norvane.LedState, norvane.StatusLed
        with norvane.Board() as b:
            real = _native.library()
            guard = threading.Lock()
            inside, most = [0], [0]
            class Watched:
                def __getattr__(self, name):
                    fn = getattr(real, name)
                    def call(*args):
                        with guard:
                            inside[0] += 1
                            most[0] = max(most[0], inside[0])
                        time.sleep(0.002)
                        try:
                            return fn(*args)
                        finally:
                            with guard:
                                inside[0] -= 1
                    return call
            _native._lib = Watched()
            def work(state):
                for _ in range(20):
                    b.set_status_led(L.H2, state)
                    b.get_status_leds()
                    b.get_relay(1)
            threads = [threading.Thread(target=work, args=(s,)) for s in (S.RED, S.GREEN, S.YELLOW, S.OFF)]
            for t in threads: t.start()
            for t in threads: t.join()
            _native._lib = real
            print(most[0])
    """)
    assert out == "1\n"


def test_the_build_s_library_is_loaded(board):
    # Under the sanitizers that is the sanitized library, its runtime first.
    from conftest import LIBDIR, PRELOAD_FIRST

    out = board.py_ok("""
        with norvane.Board() as b:
            maps = [l.split()[-1] for l in open("/proc/self/maps") if "/" in l]
            print([m for m in maps if "libNorvane" in m][0])
            print(any("libasan" in m for m in maps))
    """)
    path, asan = out.splitlines()
    assert os.path.dirname(path) == LIBDIR
    assert asan == str(bool(PRELOAD_FIRST))
    if PRELOAD_FIRST:
        needed = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
        assert "libasan" in needed


def test_a_board_closed_inside_another_leaves_the_devices_to_it(board):
    # A helper's own with block inside the station's: its end must not
    # close the devices the outer Board still uses.
    out = board.py_ok("""
        with norvane.Board() as outer:
            with norvane.Board() as inner:
                inner.set_relay(0, True)
            outer.set_relay(1, True)
            print(outer.get_inputs() is not None)
        try:
            outer.get_inputs()
        except norvane.Error as e:
            print(e.errno)
    """)
    # The devices are closed by the last Board only: the inputs' device then fails.
    assert out == "True\n9\n"
    state = board.state()
    assert (state["relay 0"], state["relay 1"]) == ("on", "on")


def test_a_report_inside_an_outputs_block_leaves_them_open(board):
    # board.report() opens and closes the outputs itself: the station's own
    # block must keep its chain, and the converters keep what it set.
    out = board.py_ok("""
        with norvane.Board() as b:
            with b.outputs() as out:
                out.set_mode(1, norvane.OutputMode.MA_4_20)
                out.set_enabled(1, True)
                out.set_current(1, 12.0)
                print(b.report()["outputs"]["current"])
                out.set_current(1, 8.0)
                print(out.get_currents())
    """)
    assert out == "[12.0, 0.0]\n(8.0, 0.0)\n"
    assert "current output 1: 8.000 mA (4-20 mA)" in board.show()
