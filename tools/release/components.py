"""The components that an executable is made of, for its SBOM
(tools/release/make_sbom.py): each library file or archive member that the
linker's map shows was linked belongs to one of them.

A row: its bom-ref (also how the tools name it), its name, what it is, its
licence as an SPDX expression, who wrote it, the library files it covers by
file name (as THIRD-PARTY-NOTICES.txt names them on its "Covers:" lines), the
archive members it covers, its parent (a component inside another: Ryu's
and the demangler's objects sit inside libstdc++.a), whether a CPE names it
and, when none does, why.

- "own": the converter's own code, the files of the build folder (the map
  names them by relative paths), under the MIT licence of LICENSE: a
  logical component, with no file of its own in the release.
- "files": library files by name; a row's files must all come from one
  Debian package, whose name and version the component takes. The row is a
  logical component (a library, not a file), and each of its files that a
  link took is a component of its own nested in it, under the terms of its
  licence that the notices covering that file state.
- "members": ARCHIVE(MEMBER) objects with a licence of their own, each a
  row of licensed_objects.py, whose licence (after "NAME: ") the component
  takes: one fact, one place. The component is the object, nested in its
  archive's.
- "effective": the licence that the release takes the component under,
  where its licence offers a choice (BSI's effective licence).

A row is a fact about the toolchain, whether or not a link takes it today:
an SBOM lists the components whose files a link took.

Licences by SPDX identifier where SPDX lists the licence: its text is
SPDX's, names, years and list markers aside (SPDX's matching guidelines),
or differs by a slip, and THIRD-PARTY-NOTICES.txt then gives the text as
it is, which the SBOM keeps. Where SPDX lists none, an identifier with the
prefix of its maker, ct2kestrix, LicenseRef-ct2kestrix-NAME (NAME as
Debian's copyright file of mingw-w64-common names the licence); its text
is the one that THIRD-PARTY-NOTICES.txt gives under its "Licence
identifier:" line, and it is a term of its own between ANDs:
- GPL-3.0-or-later WITH GCC-exception-3.1: libstdc++ and libgcc, as
  THIRD-PARTY-NOTICES.txt sections 5 and 8 say.
- GPL-2.0-or-later WITH GCC-exception-2.0: the demangler. SPDX's
  GCC-exception-2.0 is the permission "to link the compiled version of this
  file into combinations with other programs, and to distribute those
  combinations without any restriction coming from the use of this file"
  that libiberty/cp-demangle.c's header gives.
- Apache-2.0 OR BSL-1.0: Ryu, as the header of each of its files says; the
  notices rely on the Boost licence (section 6), its effective licence.
- ZPL-2.1, MIT: MinGW-w64's runtime and winpthreads (Debian: ZPL-2.1, expat).
- BSD-3-Clause: winpthreads' pthread.h (Lockless Inc.). Compared word by
  word with SPDX's text (SPDX License List 3.28.0), it differs in the
  copyright line, the list markers and the holder's name in clause 3, which
  SPDX's template leaves free, and in one word of the disclaimer, '"AS IS"
  AN ANY' for '"AS IS" AND ANY': SPDX's identifier, with its own text kept.
- LicenseRef-ct2kestrix-public-domain: the runtime's files "placed in the
  Public Domain".
- LicenseRef-ct2kestrix-Lucent, LicenseRef-ct2kestrix-David-Gay: gdtoa's
  two permission notices (Lucent's, and David M. Gay's for qnan.c and
  strtodnrp.c). The nearest listed texts, SMLNJ and HPND, differ in what
  they ask (the warranty disclaimer in supporting documentation; no
  "makes no representations" sentence), not only in names.
- LicenseRef-ct2kestrix-Keith-Marshall: MinGW-w64's printf, "without
  restriction of copyright".
"""

GCC, MINGW = "the GCC project", "the mingw-w64 project"
GCC_CPE = "cpe:2.3:a:gnu:gcc:{upstream}:*:*:*:*:*:*:*"
NO_CPE_MINGW = ("no CPE of MinGW-w64 was found that this project could confirm in NVD's dictionary; "
                "the purl names the Debian package that built it")

COMPONENTS = [
    {"ref": "ct2kestrix", "name": "ct2kestrix", "own": True,
     "description": "The converter's own code: its libraries and main, linked into ct2kestrix.exe.",
     "licence": "MIT",
     "no_cpe": "ct2kestrix is in no package registry and has no CPE"},
    {"ref": "libstdc++", "name": "libstdc++",
     "description": "GCC's C++ standard library, with its language support library libsupc++ "
                    "(part of GCC's runtime), linked in.",
     "licence": "GPL-3.0-or-later WITH GCC-exception-3.1", "manufacturer": GCC,
     "files": ["libstdc++.a", "libsupc++.a"], "cpe": GCC_CPE},
    {"ref": "ryu", "name": "Ryu", "parent": "libstdc++",
     "description": "Ulf Adams's Ryu, which writes floating-point numbers as text (std::to_chars): "
                    "GCC compiles it into libstdc++'s floating_to_chars.o.",
     "manufacturer": GCC, "authors": ["Ulf Adams"], "members": [("libstdc++.a", "floating_to_chars.o")],
     "effective": "BSL-1.0", "cpe": GCC_CPE},
    {"ref": "fast_float", "name": "fast_float", "parent": "libstdc++",
     "description": "fast_float, which reads floating-point numbers from text (std::from_chars): "
                    "GCC compiles it into libstdc++'s floating_from_chars.o.",
     "manufacturer": GCC, "authors": ["The fast_float authors"], "members": [("libstdc++.a", "floating_from_chars.o")],
     "cpe": GCC_CPE},
    {"ref": "demangler", "name": "libiberty demangler", "parent": "libstdc++",
     "description": "The demangler of GCC's libiberty (__cxa_demangle), which GCC compiles from "
                    "libiberty/cp-demangle.c into cp-demangle.o of libstdc++ and libsupc++.",
     "manufacturer": GCC, "authors": ["Ian Lance Taylor <ian@wasabisystems.com>"],
     "members": [("libstdc++.a", "cp-demangle.o"), ("libsupc++.a", "cp-demangle.o")], "cpe": GCC_CPE},
    {"ref": "libgcc", "name": "libgcc",
     "description": "GCC's low-level runtime (part of GCC's runtime): helper routines, the "
                    "exception unwinder libgcc_eh, and the start and end code of static "
                    "constructors, linked in.",
     "licence": "GPL-3.0-or-later WITH GCC-exception-3.1", "manufacturer": GCC,
     "files": ["libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o"], "cpe": GCC_CPE},
    {"ref": "mingw-w64-runtime", "name": "MinGW-w64 runtime",
     "description": "MinGW-w64's C runtime: the start-up code, libmingwex (with David M. Gay's "
                    "gdtoa and Keith Marshall's printf) and the import libraries of Windows' DLLs, "
                    "linked in.",
     "licence": "ZPL-2.1 AND LicenseRef-ct2kestrix-public-domain AND LicenseRef-ct2kestrix-Lucent "
                "AND LicenseRef-ct2kestrix-David-Gay AND LicenseRef-ct2kestrix-Keith-Marshall",
     "manufacturer": MINGW,
     "files": ["crt2.o", "crt2u.o", "libmingw32.a", "libmingwex.a", "libmsvcrt.a", "libmoldname.a",
               "libkernel32.a", "libuser32.a", "libgdi32.a", "libwinspool.a", "libshell32.a",
               "libole32.a", "liboleaut32.a", "libuuid.a", "libcomdlg32.a", "libadvapi32.a"],
     "no_cpe": NO_CPE_MINGW},
    {"ref": "winpthreads", "name": "winpthreads",
     "description": "MinGW-w64's POSIX threads on Windows' own, which libstdc++ of the posix "
                    "thread model calls for its locks, linked in.",
     "licence": "MIT AND BSD-3-Clause", "manufacturer": MINGW,
     "files": ["libpthread.a", "libwinpthread.a"], "no_cpe": NO_CPE_MINGW},
]

# Words that a notice section stating a licence holds (compared with runs
# of blanks and line ends as one blank): the release fails when a
# component's licence is in no section that covers the component.
LICENCE_TEXTS = {
    "MIT": "Permission is hereby granted, free of charge, to any person obtaining a copy",
    "GPL-3.0-or-later": "GNU General Public License, version 3 or any later version",
    "GCC-exception-3.1": "version 3.1 of the GCC Runtime Library Exception",
    "GPL-2.0-or-later": "GNU General Public License, version 2 or any later version",
    "GCC-exception-2.0": "unlimited permission to link the compiled version of this file into "
                         "combinations with other programs",
    "Apache-2.0": "Apache License 2.0",
    "BSL-1.0": "Boost Software License 1.0",
    "ZPL-2.1": "Zope Public License (ZPL) version 2.1",
    "BSD-3-Clause": "Neither the name of Lockless Inc. nor the names of its contributors",
    "LicenseRef-ct2kestrix-public-domain": "placed in the Public Domain",
    "LicenseRef-ct2kestrix-Lucent": "the name of Lucent or any of its entities not be used in advertising",
    "LicenseRef-ct2kestrix-David-Gay": "the name of the author or any of his current or former employers not be used",
    "LicenseRef-ct2kestrix-Keith-Marshall": "without restriction of copyright",
}

# Who wrote the converter: the creator of its own code and of the
# executable (their contact is the release's setting CT2KESTRIX_AUTHORS_URL).
AUTHORS = "the ct2kestrix authors"

# The creator of the Windows DLLs that an executable imports, components
# that the SBOM identifies and the release does not deliver.
WINDOWS = {"name": "Microsoft Corporation", "url": ["https://www.microsoft.com/"]}
