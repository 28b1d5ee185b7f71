#!/usr/bin/env python3
"""Checks that THIRD-PARTY-NOTICES.txt covers every library file that an
executable took code from, read from the GNU linker's map of its link
(-Wl,-Map=FILE):

    check_notices.py NOTICES MAP...

A file that contributed code is an archive with at least one member in the
map's list "Archive member included to satisfy reference by file", or an
object file that the map LOADs (the start-up code, crtbegin.o, ...). Files
named by a relative path are the build's own (the project's libraries and
objects, in the build folder) and are covered by LICENSE; every file named
by an absolute path comes from the compiler or its runtime and must be
named, by its file name, on a "Covers:" line of the notices file.

Some archive members carry a licence of their own, other than their
archive's: licensed_objects.py, beside this file, lists them. Each such
member that the link took must be named too, as ARCHIVE(MEMBER) on a
"Covers:" line (libstdc++.a(floating_to_chars.o)).

A licence of ct2kestrix's own (LicenseRef-ct2kestrix-NAME in
components.py or licensed_objects.py), and a listed one whose text the
notices give because its words differ from SPDX's, is named on a line
"Licence identifier: ID" right above its text (an indented block), once:
the SBOM carries that text under that identifier, so that a reader finds
each identifier in both places. Each such line must name an identifier
that the tables use.

Prints one line for each file or member that no "Covers:" line names and
exits 1; prints what each map took, and from where, and exits 0 when all
are covered.
"""
import pathlib
import posixpath
import re
import sys
import textwrap

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from components import COMPONENTS  # noqa: E402
from licensed_objects import OBJECTS  # noqa: E402

# (archive file name, member) -> licence
LICENSED = {(archive, member): licence for archive, member, licence, _ in OBJECTS}

ARCHIVE_MEMBER = re.compile(r"^(\S[^()]*)\(([^()]*)\)")
IDENTIFIER_LINE = re.compile(r"^Licence identifier: (\S+)$")
# The memory map's lines (ld -Map): an input section with the file it came
# from, on its line or, after a long section name, on the next; and a
# symbol defined in it.
INPUT_SECTION = re.compile(r"^ (\S+)(?:\s+0x[0-9a-f]+\s+0x[0-9a-f]+ (\S.*))?$")
PLACED = re.compile(r"^\s+0x[0-9a-f]+\s+0x[0-9a-f]+ (\S.*)$")
SYMBOL = re.compile(r"^ {16}0x[0-9a-f]+ {2,}(\S.*)$")


def covered_names(notices_text):
    """The file names on the notices' "Covers:" lines."""
    names = set()
    for line in notices_text.splitlines():
        if line.startswith("Covers:"):
            names.update(line[len("Covers:"):].split())
    return names


def licence_identifiers(notices_text):
    """(identifier, its text or None) for each "Licence identifier:" line
    of the notices, in order: the text is the indented block that follows
    the line (blank lines before it aside), without its indent, its
    paragraphs apart as they are."""
    lines = notices_text.splitlines()
    found = []
    for i, line in enumerate(lines):
        match = IDENTIFIER_LINE.match(line.rstrip())
        if not match:
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        block = []
        while j < len(lines) and (lines[j][:1] == " " or not lines[j].strip()):
            block.append(lines[j].rstrip())
            j += 1
        text = textwrap.dedent("\n".join(block)).strip("\n")
        found.append((match.group(1), text or None))
    return found


def table_licences():
    """The SPDX expressions that components.py and licensed_objects.py give."""
    return ([row["licence"] for row in COMPONENTS if "licence" in row] +
            [licence.split(": ", 1)[1] for _, _, licence, _ in OBJECTS])


def identifier_faults(notices_text):
    """What keeps a reader from finding each identifier in both places:
    a LicenseRef- of the tables that no "Licence identifier:" line names,
    or names twice, or without a text under it; a line whose identifier the
    tables do not use."""
    named = licence_identifiers(notices_text)
    used = {term for expression in table_licences() for term in re.findall(r"[A-Za-z0-9.+-]+", expression)}
    faults = []
    for ref in sorted(term for term in used if term.startswith("LicenseRef-")):
        if not any(identifier == ref for identifier, _ in named):
            faults.append("%s, a licence of the tables, is named on no \"Licence identifier:\" line" % ref)
    seen = set()
    for identifier, text in named:
        if identifier in seen:
            faults.append("%s is named on two \"Licence identifier:\" lines" % identifier)
        seen.add(identifier)
        if identifier not in used:
            faults.append("\"Licence identifier: %s\" names a licence that no row of components.py or "
                          "licensed_objects.py has" % identifier)
        elif text is None:
            faults.append("\"Licence identifier: %s\" has no indented text under it" % identifier)
    return faults


def inclusions(map_text):
    """The archive members that the link took, in the order the map names
    them, each as (archive, member, referrer): the file whose reference
    pulled it in, as the map names it (ARCHIVE(MEMBER), or an object file),
    or None when it was taken for no reference (--whole-archive). The map
    names only the first reference to each member."""
    found = []
    in_members = False
    waiting = None  # a member whose referrer is on the next line
    for line in map_text.splitlines():
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if not in_members:
            continue
        if line and not line[0].isspace():
            match = ARCHIVE_MEMBER.match(line)
            if not match:
                break  # the next part of the map
            waiting = [match.group(1), match.group(2), None]
            found.append(waiting)
            line = line[match.end():]
        if waiting is not None and line.strip():
            referrer = line.split()[0]
            waiting[2] = None if referrer.startswith("(") else referrer
            waiting = None
    return [tuple(entry) for entry in found]


def read_map(map_text):
    """The archive members that the link took, as (archive, member) pairs,
    and the object files that it loaded, each in the order the map names
    them."""
    members = [(archive, member) for archive, member, _ in inclusions(map_text)]
    objects = [line[len("LOAD "):].strip() for line in map_text.splitlines()
               if line.startswith("LOAD ") and re.search(r"\.(o|obj)$", line)]
    return members, objects


def cross_references(map_text):
    """The map's cross reference table (ld --cref), as (symbol, files):
    every file that defines or refers to each global symbol, as the map
    names them; [] when the map has none. A symbol's line ends in its first
    file; the others follow, one a line, indented."""
    start = map_text.find("\nCross Reference Table\n")
    if start < 0:
        return []
    found = []
    for line in map_text[start:].splitlines()[2:]:
        if not line.strip() or line.startswith("Symbol "):
            continue
        symbol, _, file = line.rstrip().rpartition(" ")
        if line[0] != " ":
            found.append((symbol.strip(), [file]))
        elif found:
            found[-1][1].append(file)
    return found


def kept_definitions(map_text):
    """Each global symbol that the link placed, and the file whose
    definition it kept (of several copies of an inline function, the one
    placed), from the map's memory map: its symbols under the input
    section of their file. Symbols that the linker script defines are no
    file's."""
    start = map_text.find("\nLinker script and memory map\n")
    end = map_text.find("\nCross Reference Table\n")
    if start < 0:
        return {}
    kept, file, named = {}, None, False
    for line in map_text[start:end if end > start else len(map_text)].splitlines():
        placed = PLACED.match(line)
        if placed:
            if named:
                file, named = placed.group(1), False
            continue
        symbol = SYMBOL.match(line)
        if symbol:
            if file is not None and " = " not in symbol.group(1) and not symbol.group(1).startswith("PROVIDE"):
                kept.setdefault(symbol.group(1), file)
            continue
        section = INPUT_SECTION.match(line)
        if section and not section.group(1).startswith("*"):
            file, named = section.group(2), section.group(2) is None
        elif line and not line[0].isspace():
            file, named = None, False
    return kept


def contributing_files(map_text):
    """The third-party files (absolute paths) that gave code to the link,
    each with one member or reason, in the order the map names them."""
    members, objects = read_map(map_text)
    files = {}
    for archive, member in members:
        files.setdefault(archive, "member " + member)
    for path in objects:
        files.setdefault(path, "object file")
    return {path: why for path, why in files.items() if posixpath.isabs(path)}


def uncovered(map_text, notices_text):
    covered = covered_names(notices_text)
    return [(path, why) for path, why in contributing_files(map_text).items()
            if posixpath.basename(path) not in covered]


def member_name(archive, member):
    """How a "Covers:" line names an archive's member."""
    return "%s(%s)" % (posixpath.basename(archive), member)


def licensed_members(map_text):
    """The third-party archive members that the link took and that carry a
    licence of their own: (archive path, member, licence)."""
    members, _ = read_map(map_text)
    found = []
    for archive, member in members:
        licence = LICENSED.get((posixpath.basename(archive), member))
        if posixpath.isabs(archive) and licence and (archive, member, licence) not in found:
            found.append((archive, member, licence))
    return found


def unnamed_members(map_text, notices_text):
    covered = covered_names(notices_text)
    return [(archive, member, licence) for archive, member, licence in licensed_members(map_text)
            if member_name(archive, member) not in covered]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    notices = pathlib.Path(sys.argv[1])
    notices_text = notices.read_text(encoding="utf-8")
    faults = 0
    for fault in identifier_faults(notices_text):
        print("%s: %s" % (notices, fault))
        faults += 1
    for map_path in sys.argv[2:]:
        map_text = pathlib.Path(map_path).read_text(encoding="utf-8", errors="replace")
        files = contributing_files(map_text)
        before = faults
        if not files:
            print("%s: no library file in it: not a linker map of a static link?" % map_path)
            faults += 1
        for path, why in uncovered(map_text, notices_text):
            print("%s: %s gave code (%s) but no \"Covers:\" line of %s names %s"
                  % (map_path, posixpath.normpath(path), why, notices, posixpath.basename(path)))
            faults += 1
        for archive, member, licence in unnamed_members(map_text, notices_text):
            print("%s: %s(%s) gave code under its own licence (%s) but no \"Covers:\" line of %s "
                  "names %s" % (map_path, posixpath.normpath(archive), member, licence, notices,
                                member_name(archive, member)))
            faults += 1
        if files and faults == before:
            names = sorted({posixpath.basename(p) for p in files})
            names += sorted({member_name(a, m) for a, m, _ in licensed_members(map_text)})
            print("%s: %s: all in %s" % (map_path, " ".join(names), notices))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
