#!/usr/bin/env python3
"""Signs one executable of the release (Authenticode, SHA-256, with
osslsigncode), and checks that removing the signature gives back the
unsigned bytes: tools/release.sh runs it for each executable before it is
zipped.

    sign.py PKCS12 PASSWORD_FILE TIMESTAMP IN OUT

PASSWORD_FILE holds the password and nothing else (osslsigncode -readpass
reads the whole file: tools/release.sh passes a copy of the first line of
the maker's file). TIMESTAMP is the URL of an RFC 3161 timestamp server
(osslsigncode -ts), or "none" for a signature without a timestamp. OUT is
written only when all is well. Otherwise OUT is not there, and one line
says why, starting "release:": a timestamp server that cannot be reached
or that answers with no timestamp, named with what went wrong; another
failure of osslsigncode; or a signed executable that does not strip back to IN.
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

# An OpenSSL error line: "40B0...:error:8000006F:system library:BIO_connect:
# Connection refused:../crypto/bio/bio_sock2.c:117:calling connect()".
OPENSSL_ERROR = re.compile(r"^[0-9A-F]+:error:[0-9A-F]+:[^:]*:[^:]*:([^:]*):[^:]*:\d+:(.*)$")
# What osslsigncode says when the timestamp, not the signature, failed.
TIMESTAMP_FAILED = re.compile(r"timestamp|HTTP failure|CURL failure", re.I)
# osslsigncode's lines that say nothing of the cause.
VAGUE = re.compile(r"^(Connecting to |Failed$|Succeeded$|Use the \"-t\" option|Unable to set unauthenticated"
                   r"|RFC 3161 timestamping failed|HTTP failure: Failed to get data)")


def cause(output):
    """What went wrong, in a few words, from osslsigncode's and OpenSSL's
    lines: the first OpenSSL error (its reason, and its detail when it has
    one); else osslsigncode's first line that says more than that it failed."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    if any(line.startswith("Failed to convert timestamp reply") for line in lines):
        return "its answer is not a timestamp"
    for line in lines:
        error = OPENSSL_ERROR.match(line)
        if error:
            reason, detail = error.group(1), error.group(2).strip()
            http = re.match(r"code=(\d+), reason=(.*)$", detail)
            if http:
                return "it answered HTTP %s %s" % http.groups()
            if reason == "system lib" and detail:
                return detail
            return reason + (" (%s)" % detail if detail else "")
    said = [line for line in lines if not VAGUE.match(line)]
    return said[0] if said else "osslsigncode failed"


def refuse(message):
    sys.exit("release: " + message)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    p12, password_file, timestamp, unsigned, out = sys.argv[1:]
    out = pathlib.Path(out)
    out.unlink(missing_ok=True)
    with tempfile.TemporaryDirectory(dir=out.parent, prefix=".signing-") as scratch:
        signed = pathlib.Path(scratch, out.name)
        stamp = [] if timestamp == "none" else ["-ts", timestamp]
        run = subprocess.run(["osslsigncode", "sign", "-pkcs12", p12, "-readpass", password_file, "-h", "sha256",
                              "-n", "ct2kestrix"] + stamp + ["-in", unsigned, "-out", str(signed)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        if run.returncode != 0 or not signed.is_file():
            if stamp and TIMESTAMP_FAILED.search(run.stdout):
                refuse("the timestamp server %s failed while signing %s: %s" % (timestamp, unsigned, cause(run.stdout)))
            refuse("osslsigncode could not sign %s: %s" % (unsigned, cause(run.stdout)))
        stripped = pathlib.Path(scratch, "unsigned.exe")
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed), "-out", str(stripped)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not stripped.is_file() or stripped.read_bytes() != pathlib.Path(unsigned).read_bytes():
            refuse("signing changed %s beyond its signature: without the signature it is not the unsigned"
                   " executable" % unsigned)
        os.replace(signed, out)


if __name__ == "__main__":
    main()
