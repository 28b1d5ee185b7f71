"""Where two files first differ, told as a person reads a text file: the line
and the column, both counted from 1, a line ending after its LF, a column
being a byte. The whole runs (tests/whole_runs) and compare_outputs.py say
it when an output is not the expected one."""


def first_difference(actual, expected):
    """None when the two byte strings are the same; otherwise (line, column,
    actual line, expected line): the line of each that holds the first byte
    that differs, its LF kept, b"" for one that ended before that line."""
    if actual == expected:
        return None
    shorter = min(len(actual), len(expected))
    # Whole blocks compared first: an output of a million lines is compared
    # at the speed of bytes, not of a Python loop.
    offset, block = 0, 65536
    while offset + block <= shorter and actual[offset:offset + block] == expected[offset:offset + block]:
        offset += block
    while offset < shorter and actual[offset] == expected[offset]:
        offset += 1
    start = actual.rfind(b"\n", 0, offset) + 1  # the same in both: all before `offset` is

    def line_of(data):
        end = data.find(b"\n", start)
        return data[start:] if end < 0 else data[start:end + 1]
    return actual.count(b"\n", 0, offset) + 1, offset - start + 1, line_of(actual), line_of(expected)


def shown(data):
    """Bytes as text on one line: printable ASCII as it is, a backslash and
    every other byte escaped (\\r, \\n, \\t, \\xNN)."""
    escapes = {0x5C: "\\\\", 0x0D: "\\r", 0x0A: "\\n", 0x09: "\\t"}
    return "".join(escapes.get(b) or (chr(b) if 0x20 <= b < 0x7F else "\\x%02x" % b) for b in data)


def described(actual, expected, actual_name="actual", expected_name="expected", around=120):
    """None when the same; otherwise lines that say where the two differ and
    show both lines there, a caret under the first byte that differs. A line
    longer than `around` bytes on each side of it is cut to them."""
    where = first_difference(actual, expected)
    if where is None:
        return None
    line, column, actual_line, expected_line = where
    first = max(0, column - 1 - around)
    lead = "..." if first else ""
    width = max(len(actual_name), len(expected_name)) + 1
    text = ["first difference at line %d, column %d:" % (line, column)]
    for name, data in ((actual_name, actual_line), (expected_name, expected_line)):
        tail = "..." if len(data) > column - 1 + around else ""
        text.append("  %-*s %s" % (width, name + ":", lead + shown(data[first:column - 1 + around]) + tail
                                   if data else "(the file ends before this line)"))
    # The bytes before the difference are the same in both lines.
    text.append("  %-*s %s^" % (width, "", " " * len(lead + shown(actual_line[first:column - 1]))))
    return "\n".join(text)
