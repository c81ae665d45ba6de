"""The ctypes declarations against norvane.h: every C function with its
result and argument types, the data read, every enumeration value."""

from __future__ import annotations

import ctypes
import re
from ctypes import POINTER

import pytest

from conftest import SOURCE_DIR

from norvane import _native
from norvane.enums import C_ENUMS

HEADER = SOURCE_DIR / "src" / "boardio" / "norvane.h"


def c_view(text: str) -> str:
    """The header as a C compiler reads it: the C++ branches dropped."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    out, stack = [], []
    for line in text.splitlines():
        word = line.strip().split()
        directive = word[0] if word and word[0].startswith("#") else ""
        if directive in ("#ifdef", "#ifndef", "#if"):
            cpp = len(word) > 1 and word[1] == "__cplusplus"
            stack.append(cpp and directive == "#ifndef" or not cpp)
        elif directive == "#else":
            stack[-1] = not stack[-1]
        elif directive == "#endif":
            stack.pop()
        elif not directive and all(stack):
            out.append(line)
    return "\n".join(out)


C = c_view(HEADER.read_text())

# typedef uint8_t NAME; and the enumerations' names.
TYPEDEFS = dict((name, base) for base, name in re.findall(r"typedef\s+(\w+)\s+(\w+)\s*;", C))
ENUMS = {}
for body, name in re.findall(r"typedef\s+enum\s+\w*\s*\{([^}]*)\}\s*(\w+)\s*;", C):
    ENUMS[name] = body
# The one-byte state type: its enumerators follow its typedef.
for name, body in re.findall(r"typedef\s+uint8_t\s+(\w+)\s*;\s*enum\s*\{([^}]*)\}\s*;", C):
    ENUMS[name] = body

BASE = {
    "int": ctypes.c_int, "bool": ctypes.c_bool, "float": ctypes.c_float, "char": ctypes.c_char,
    "uint8_t": ctypes.c_uint8, "unsigned char": ctypes.c_ubyte,
}


def ctype(decl: str):
    """ctypes type of a C type as the header writes it."""
    decl = " ".join(decl.replace("*", " * ").split())
    pointers = decl.count("*")
    base = decl.replace("*", "").replace("const ", "").strip()
    if base == "void" and not pointers:
        return None
    if base in ENUMS and base not in TYPEDEFS:
        t = ctypes.c_int  # a plain enum: int-sized and passed as int
    else:
        t = BASE[TYPEDEFS.get(base, base)]
    for _ in range(pointers):
        t = ctypes.c_char_p if t is ctypes.c_char else POINTER(t)
    return t


def prototypes() -> dict:
    found = {}
    for statement in re.split(r"[;{}]", C):
        m = re.fullmatch(r"\s*([A-Za-z_][\w\s\*]*?)\b(\w+)\s*\(([^()]*)\)\s*", statement)
        if not m:
            continue
        result, name, params = m.groups()
        if result.strip().startswith(("typedef", "extern")):
            continue
        args = []
        params = params.strip()
        if params and params != "void":
            for p in params.split(","):
                p = p.strip()
                m = re.fullmatch(r"(.*?[\s\*])(\w+)", p)
                args.append(ctype(m.group(1)))
        found[name] = (ctype(result), tuple(args))
    return found


PROTOTYPES = prototypes()


def test_the_header_was_read():
    # A parser that found nothing would pass everything below.
    assert len(PROTOTYPES) >= 35
    assert set(ENUMS) == {"gpioID_t", "gpioState_t", "gpioDirection_t", "clientLedID_t", "clientLedState_t"}


def test_every_function_of_the_header_is_declared():
    assert sorted(_native.FUNCTIONS) == sorted(PROTOTYPES)


@pytest.mark.parametrize("name", sorted(PROTOTYPES))
def test_result_and_argument_types_match(name):
    restype, argtypes = _native.FUNCTIONS[name]
    assert (restype, tuple(argtypes)) == PROTOTYPES[name]


@pytest.mark.parametrize("name", sorted(_native.DATA))
def test_data_types_match(name):
    m = re.search(r"extern\s+([\w\s\*]*?)\b" + name + r"\s*(\[(\d+)\])?\s*;", C)
    assert m, name
    t = ctype(m.group(1))
    declared = _native.DATA[name]
    if m.group(3):
        assert issubclass(declared, ctypes.Array)
        assert (declared._type_, declared._length_) == (t, int(m.group(3)))
    else:
        assert declared is t


@pytest.mark.parametrize("c_name", sorted(ENUMS))
def test_enumeration_values_match(c_name):
    header = {}
    for item in ENUMS[c_name].split(","):
        if item.strip():
            key, value = (s.strip() for s in item.split("="))
            header[key] = int(value, 0)
    py_enum, prefix = C_ENUMS[c_name]
    assert {prefix + m.name: m.value for m in py_enum} == header


def test_every_python_enumeration_of_the_library_is_in_the_header():
    assert set(C_ENUMS) == set(ENUMS)


def exported(kind: str) -> dict:
    """The library's exported symbols of a kind (FUNC, OBJECT): name -> size."""
    import subprocess

    from conftest import LIBDIR

    out = subprocess.run(["readelf", "--dyn-syms", "-W", f"{LIBDIR}/libNorvane.so.0"], capture_output=True,
                         text=True, check=True).stdout
    symbols = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 8 and f[3] == kind and f[6] != "UND":
            symbols[f[7].split("@")[0]] = int(f[2], 0)
    return symbols


def test_the_built_library_exports_every_declared_function():
    assert set(_native.FUNCTIONS) <= set(exported("FUNC"))


def test_the_built_library_s_data_has_the_declared_size():
    # Sizes in the library's own architecture: pointers are 4 bytes on the board.
    import subprocess

    from conftest import LIBDIR

    header = subprocess.run(["readelf", "-h", f"{LIBDIR}/libNorvane.so.0"], capture_output=True, text=True).stdout
    pointer = 4 if "ELF32" in header else 8
    objects = exported("OBJECT")
    for name, t in _native.DATA.items():
        size = t._length_ * (pointer if t._type_ is ctypes.c_char_p else ctypes.sizeof(t._type_)) \
            if issubclass(t, ctypes.Array) else ctypes.sizeof(t)
        assert objects[name] == size, name
