"""The package as CMake installs it (component Python): Debian's layout,
the modules alone, and importable from there on the board."""

from __future__ import annotations

import os
import subprocess

from conftest import PYTHON


def install(tmp_path):
    dest = tmp_path / "root"
    env = dict(os.environ, DESTDIR=str(dest))
    subprocess.run([os.environ["NORVANE_CMAKE"], "--install", os.environ["NORVANE_BUILD_DIR"], "--prefix", "/usr",
                    "--component", "Python"], env=env, check=True, capture_output=True, timeout=120)
    return dest


def test_the_component_installs_the_package_into_dist_packages(tmp_path):
    dest = install(tmp_path)
    files = sorted(str(p.relative_to(dest)) for p in dest.rglob("*") if p.is_file())
    package = "usr/lib/python3/dist-packages/norvane/"
    assert files == sorted(package + f for f in (
        "__init__.py", "__main__.py", "_native.py", "board.py", "enums.py", "errors.py", "py.typed", "report.py"))


def test_the_installed_package_drives_the_board(board, tmp_path):
    dest = install(tmp_path)
    r = board.run([PYTHON, "-c", "import norvane, sys\n"
                   "print(norvane.__file__.startswith(sys.argv[1]))\n"
                   "with norvane.Board() as b: b.set_relay(0, True)\n",
                   str(dest)], extra_env={"PYTHONPATH": str(dest / "usr/lib/python3/dist-packages")})
    assert (r.returncode, r.stdout) == (0, "True\n"), r.stderr
    assert board.state()["relay 0"] == "on"
