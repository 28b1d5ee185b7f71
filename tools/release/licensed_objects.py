"""Objects inside the toolchain's archives that carry a licence of their own,
other than the main licence of the archive they sit in. When a link takes
one of them, tools/release/check_notices.py wants it named on a "Covers:"
line of THIRD-PARTY-NOTICES.txt as ARCHIVE(MEMBER), e.g.
libstdc++.a(floating_to_chars.o), besides its archive.

One row per object: the archive's file name, the member's name as the
linker's map shows it, the licence (what it is, then its SPDX expression:
tools/release/make_sbom.py gives the object's component that licence), and
where each fact comes from.
"gcc-12.2.0/..." is a file of gcc-12.2.0-dfsg.tar.xz in Debian's package
gcc-12-source 12.2.0-14+deb12u1, the source that Debian 12's MinGW-w64
GCC (gcc-mingw-w64 12.2.0-14+deb12u1+25.2) is built from; "the object" is
the member as `ar x` takes it out of the archives of
/usr/lib/gcc/{x86_64,i686}-w64-mingw32/12-posix/ (the same facts for both).

A row is facts about the toolchain, true whether or not the converter
links the object today: an object that no executable links needs no
notice, and the check wants one the day a link takes it.
"""

# archive, member, licence, then its copyright and where each fact comes from
OBJECTS = [
    ("libstdc++.a", "floating_to_chars.o", "Ryu: Apache-2.0 OR BSL-1.0",
     "Copyright 2018 Ulf Adams (the rest of the object is GCC's, under libstdc++'s licence). "
     "gcc-12.2.0/libstdc++-v3/src/c++17/floating_to_chars.cc lines 96-122: the ryu/*.c and "
     "ryu/*.h files are #included inside namespace ryu; the 12 files of "
     "gcc-12.2.0/libstdc++-v3/src/c++17/ryu/ share one licence header, lines 1-16. The "
     "object: its assertion strings name .../src/c++17/ryu/d2s.c, d2fixed.c, common.h, "
     "generic_128.h, d2s_intrinsics.h and f2s_intrinsics.h; its symbols lie in "
     "(anonymous namespace)::ryu."),
    ("libstdc++.a", "floating_from_chars.o", "fast_float: MIT",
     "Copyright (c) 2021 The fast_float authors (the rest of the object is GCC's). "
     "gcc-12.2.0/libstdc++-v3/src/c++17/floating_from_chars.cc lines 64-79: "
     "USE_LIB_FAST_FLOAT and the #include of fast_float/fast_float.h; "
     "gcc-12.2.0/libstdc++-v3/src/c++17/fast_float/fast_float.h lines 1-40: the authors and "
     "the MIT licence. The object: its symbols lie in (anonymous namespace)::fast_float."),
    ("libstdc++.a", "cp-demangle.o",
     "libiberty's demangler: GPL-2.0-or-later WITH GCC-exception-2.0",
     "Copyright (C) 2003-2022 Free Software Foundation, Inc., written by Ian Lance Taylor. "
     "gcc-12.2.0/libiberty/cp-demangle.c lines 1-28 (the exception: lines 12-19; "
     "__cxa_demangle: line 6580); gcc-12.2.0/libstdc++-v3/libsupc++/Makefile.am lines "
     "123-129: cp-demangle.o is built from libiberty's file, with -DIN_GLIBCPP_V3. The "
     "object: its global symbols are __cxa_demangle and __gcclibcxx_demangle_callback "
     "(cp-demangle.c lines 6580, 6665) and it holds the demangler's strings "
     "\"{default arg#\" (line 4864), \"transaction clone for \" (line 5164) and "
     "\"java resource \" (line 5821)."),
    ("libsupc++.a", "cp-demangle.o",
     "libiberty's demangler: GPL-2.0-or-later WITH GCC-exception-2.0",
     "As libstdc++.a(cp-demangle.o): the two archives' members have the same bytes; "
     "gcc-12.2.0/libstdc++-v3/libsupc++/Makefile.am lines 123-129 build it into libsupc++."),
]
