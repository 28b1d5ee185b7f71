#!/usr/bin/env python3
"""Checks that two 32-bit x86 builds compute doubles alike, on the x87 unit.

    check_x87_arithmetic.py BUILD [BUILD...]

Each BUILD is a configured build folder with a compile_commands.json (the
presets write one). The first is the i686 Linux build that runs under
qemu-i386; the others (the 32-bit Windows build) must compute as it does.
For each, output/bands.cpp, where the band edges are compared, is compiled
again with the build's own command:

- once for the compiler's predefined macros: doubles evaluated in the x87
  extended format (__FLT_EVAL_METHOD__ 2), no SSE arithmetic (__SSE_MATH__
  and __SSE2_MATH__ absent), 4-byte pointers, size_t and long, and a 64-bit
  long double significand; and every macro that describes the processor,
  the arithmetic or the sizes of types the same in every build;
- once to an object, whose frequencyInBand (comparisons) and
  loggedFrequencyMhz (a division) must use x87 instructions (fld, fcom,
  fucomi, fdiv...) and no SSE register.

Exits non-zero, saying what differs, when any of it fails.
"""
import json
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

SOURCE = "output/bands.cpp"
FUNCTIONS = ("frequencyInBand", "loggedFrequencyMhz")

# Macros that describe the processor, its arithmetic and the sizes of types:
# all must be the same in every build. The rest (the system's: __linux__,
# _WIN32, __SIZEOF_WCHAR_T__, __USER_LABEL_PREFIX__...) may differ.
ARITHMETIC = re.compile(
    r"__(FLT|DBL|LDBL|FLT32|FLT64|FLT32X|FLT64X|FLT128)_\w+__"
    r"|__FLT_EVAL_METHOD\w*__|__DEC_EVAL_METHOD__"
    r"|__(SSE|MMX|3dNOW|AVX|FMA|F16C|FXSR|XSAVE)\w*__"
    r"|__SIZEOF_(SHORT|INT|LONG|LONG_LONG|FLOAT|DOUBLE|LONG_DOUBLE|FLOAT80|FLOAT128"
    r"|POINTER|SIZE_T|PTRDIFF_T)__"
    r"|__(i386|i486|i586|i686|pentium\w*|k6|athlon|x86_64|amd64|code_model_\w+|tune_\w+)__"
    r"|__FP_FAST_FMA\w*|__GCC_IEC_559\w*|__FAST_MATH__|__FINITE_MATH_ONLY__"
    r"|__NO_MATH_ERRNO__|__BIGGEST_ALIGNMENT__|__BYTE_ORDER__|__FLOAT_WORD_ORDER__"
    r"|__GCC_ASM_FLAG_OUTPUTS__|__SEG_(FS|GS)")

REQUIRED = {
    "__FLT_EVAL_METHOD__": "2",
    "__SIZEOF_POINTER__": "4",
    "__SIZEOF_SIZE_T__": "4",
    "__SIZEOF_LONG__": "4",
    "__LDBL_MANT_DIG__": "64",
    "__i386__": "1",
}
ABSENT = ("__SSE_MATH__", "__SSE2_MATH__", "__x86_64__")


def compile_command(build):
    """The build's compiler arguments for SOURCE, without -o/-c, and their folder."""
    entries = json.loads((build / "compile_commands.json").read_text())
    for entry in entries:
        if entry["file"].endswith("/" + SOURCE):
            arguments = entry.get("arguments") or shlex.split(entry["command"])
            kept, skip = [], False
            for argument in arguments:
                if skip:
                    skip = False
                elif argument in ("-o", "-MF", "-MT", "-MQ"):
                    skip = True
                elif argument not in ("-c", "-MD", "-MMD"):
                    kept.append(argument)
            return kept, entry["directory"]
    sys.exit("%s: no compile command for %s" % (build, SOURCE))


def macros(command, directory):
    text = subprocess.run(command + ["-dM", "-E"], cwd=directory, check=True,
                          capture_output=True, text=True).stdout
    found = {}
    for line in text.splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[0] == "#define" and "(" not in parts[1]:
            found[parts[1]] = parts[2] if len(parts) == 3 else ""
    return found


def objdump_for(compiler):
    """The objdump beside a cross compiler: i686-linux-gnu-g++ -> i686-linux-gnu-objdump."""
    name = pathlib.Path(compiler).name
    match = re.match(r"(.*-)(g\+\+|c\+\+|gcc|clang\+\+)(-[\w.]+)?$", name)
    return (match.group(1) if match else "") + "objdump"


def function_code(command, directory, work):
    """The x86 instructions of each of FUNCTIONS, by name, compiled by the build's command."""
    obj = work / "bands.o"
    subprocess.run(command + ["-c", "-o", str(obj)], cwd=directory, check=True)
    listing = subprocess.run([objdump_for(command[0]), "-d", "-C", "--no-show-raw-insn", str(obj)],
                             check=True, capture_output=True, text=True).stdout
    code, current = {}, None
    for line in listing.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            current = next((f for f in FUNCTIONS if header.group(1).startswith(f + "(")), None)
            if current:
                code[current] = []
        elif current and "\t" in line:
            code[current].append(line.split("\t", 1)[1].strip())
        elif not line.strip():
            current = None
    return code


def main():
    builds = [pathlib.Path(b).resolve() for b in sys.argv[1:]]
    if not builds:
        sys.exit(__doc__)
    problems, reference = [], None
    for build in builds:
        command, directory = compile_command(build)
        found = macros(command, directory)
        label = "%s (%s)" % (build.name, pathlib.Path(command[0]).name)
        for name, value in REQUIRED.items():
            if found.get(name) != value:
                problems.append("%s: %s is %s, not %s" % (label, name, found.get(name), value))
        for name in ABSENT:
            if name in found:
                problems.append("%s: %s is defined" % (label, name))
        arithmetic = {name: value for name, value in found.items() if ARITHMETIC.fullmatch(name)}
        if reference is None:
            reference = (label, arithmetic)
        else:
            for name in sorted(set(arithmetic) | set(reference[1])):
                if arithmetic.get(name) != reference[1].get(name):
                    problems.append("%s: %s is %s, in %s %s" % (
                        label, name, arithmetic.get(name, "undefined"), reference[0],
                        reference[1].get(name, "undefined")))
        print("%s: %d macros of the arithmetic; __FLT_EVAL_METHOD__ %s, __SSE2_MATH__ %s"
              % (label, len(arithmetic), found.get("__FLT_EVAL_METHOD__"),
                 found.get("__SSE2_MATH__", "undefined")))

        with tempfile.TemporaryDirectory() as work:
            code = function_code(command, directory, pathlib.Path(work))
        for function in FUNCTIONS:
            instructions = code.get(function)
            if not instructions:
                problems.append("%s: no %s in the object" % (label, function))
                continue
            mnemonics = [i.split()[0] for i in instructions]
            x87 = sorted({m for m in mnemonics if m.startswith("f")})
            sse = [i for i in instructions if "%xmm" in i]
            if not x87:
                problems.append("%s: %s has no x87 instruction" % (label, function))
            if sse:
                problems.append("%s: %s uses SSE registers: %s" % (label, function, "; ".join(sse)))
            print("  %s: %d instructions, x87: %s" % (function, len(instructions), " ".join(x87)))
    if problems:
        sys.exit("\n".join(problems))
    print("the same x87 arithmetic in %s" % ", ".join(b.name for b in builds))


if __name__ == "__main__":
    main()
