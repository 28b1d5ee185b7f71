#!/usr/bin/env bash
# The release suite: tools/release.sh, what it makes, what it refuses, and
# that the same commit gives the same bytes. Every release here is a test
# build (CT2KESTRIX_NOT_A_RELEASE=1) in the suite's own folders under
# build-all/release-check/, but where a row asks for a release; dist/ at the
# project's root is never written. docs/developing.md (Tests) says more. In
# the order it runs:
#
#  1. packages; throwaway signing and timestamping certificates, and bad
#     PKCS#12 and password files, in build-all/release-signer/;
#  2. the release here, signed with no timestamp, started from another
#     folder with relative names: its last line names the certificate's end;
#  3. checksums: SHA256SUMS of the ZIPs, SBOMs and unpacked executables;
#  4. zip entries: names, order, times, permissions, contents, CRLF, ASCII,
#     BUILDINFO.txt's lines;
#  5. buildinfo.py --compare: nothing against its own BUILDINFO.txt, one
#     line for another tool, commit or release;
#  6. the executables: headers, version information, banner date and time,
#     launch marker, no build path;
#  7. both signatures verify, not a day after the certificate's end, and
#     strip back to the unsigned executables;
#  8. the notices cover every file the linker's maps show, and the map
#     leaves the bytes alone;
#  9. the SBOMs: the generator's and checker's tests, two validators (npm
#     ci into build-all/sbom-validator/): the CycloneDX library's strict one
#     and ajv with CycloneDX's schema and every format check; and
#     check_sbom.py (BSI's fields, every hash again, the signing time);
# 10. refused before anything is built, one line each: a bad marker, an
#     SBOM party that is no address, a download folder that is no URL
#     ending in /, each bad signing input;
# 11. tools/release/sign.py alone: timestamped by a server here, verifying
#     after the certificate's end; a failing server and a changed byte
#     refused;
# 12. what makes a release, in a scratch clone one version up: undated,
#     refused; dated but not committed, refused; committed, released; then
#     uncommitted and untracked files (counted or not), a release's
#     missing SBOM settings (with CT2KESTRIX_NOT_A_RELEASE=0 too), changes
#     after the cut (refused, naming the cut and
#     the files, or not counted), a shallow clone and a tree that is no
#     checkout, refused; the clone's BUILDINFO.txt each time;
# 13. a clone elsewhere (core.autocrlf=true, CRLF documents), released
#     unsigned under another umask, time zone, HOME and user;
# 14. the same bytes: executables, ZIPs, SBOMs and SHA256SUMS, here's made
#     again unsigned against the clone's; the signed ZIPs but for their
#     executables' signatures;
# 15. a second Debian architecture (a dpkg-query stand-in with i386):
#     BUILDINFO.txt, the ZIPs and the SBOMs made again, the same bytes;
# 16. a link that takes a file that no SBOM component covers (the scratch
#     clone, 64-bit build): one line naming the file, dist/ as it was;
# 17. a timestamp server that is down, met after the 64-bit build: one
#     line, no signed executable of either build left;
# 18. dist/ at the project's root as it was before the suite.
#
# Installs what the machine lacks (as root, with apt-get).
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
work=$top/build-all/release-check
here=$work/here
other=$work/elsewhere/ct2kestrix
# Every release.sh run here builds in the suite's folder and is a test
# build; the clone elsewhere is told the latter alone, and so writes its own
# build-all/ and dist/.
export CT2KESTRIX_RELEASE_DIR=$here CT2KESTRIX_NOT_A_RELEASE=1
marker=${CT2KESTRIX_MARKER:-KXIMPORT}
# The SBOMs' parties, for every build: the maker (the SBOMs' creator) and
# the converter's authors; and the folder that the ZIPs are downloaded from.
export CT2KESTRIX_CREATOR=${CT2KESTRIX_CREATOR:-https://kestrix.example/}
export CT2KESTRIX_CREATOR_NAME=${CT2KESTRIX_CREATOR_NAME:-Kestrix test maker}
export CT2KESTRIX_AUTHORS_URL=${CT2KESTRIX_AUTHORS_URL:-https://git.example/ct2kestrix}
export CT2KESTRIX_DOWNLOAD_URL=${CT2KESTRIX_DOWNLOAD_URL:-https://kestrix.example/download/ct2kestrix/}
given_epoch=${SOURCE_DATE_EPOCH:-}
start=$SECONDS
step_label=release
source tools/ci/steps.sh

# Each file of a folder, with its checksum, or that it is not there.
folder_state() {
  if [[ -e $1 ]]; then
    (cd "$1" && find . -printf '%y %p\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z |
       xargs -0 -r sha256sum)
  else
    echo "no $1"
  fi
}
# dist/ is a person's: as it is now, it must be at the end.
dist_before=$(folder_state "$top/dist")

step "packages" bash tools/ci/install_packages.sh git binutils python3 python3-pefile cmake \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix openssl osslsigncode python3-cryptography unzip

# --- A throwaway code-signing certificate (RSA, 2 days), its PKCS#12 file
# and password file, and PKCS#12 files that must be refused.
signer=$top/build-all/release-signer
signers() {
  rm -rf "$signer"
  mkdir -p "$signer"
  (
    cd "$signer"
    umask 077
    openssl rand -hex 16 >password
    cp password password.again  # openssl reads -passin and -passout from separate files
    openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=ct2kestrix throwaway test signer" \
      -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
      -keyout key.pem -passout file:password -out certificate.pem 2>/dev/null
    openssl pkcs12 -export -name "ct2kestrix test" -inkey key.pem -passin file:password -in certificate.pem \
      -passout file:password.again -out signer.p12
    rm key.pem password.again
    /usr/bin/python3 - "$signer" password <<'EOF'
import datetime, pathlib, sys
from cryptography import x509
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import pkcs12

folder = pathlib.Path(sys.argv[1])
password = pathlib.Path(folder, sys.argv[2]).read_text().splitlines()[0].encode()
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)


def certificate(key, name, usages, start, end, key_usage=None):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.ExtendedKeyUsage(usages), critical=False))
    if key_usage:
        flags = dict.fromkeys(("digital_signature", "content_commitment", "key_encipherment",
                               "data_encipherment", "key_agreement", "key_cert_sign", "crl_sign",
                               "encipher_only", "decipher_only"), False)
        builder = builder.add_extension(x509.KeyUsage(**dict(flags, **{key_usage: True})), critical=True)
    return builder.sign(key, hashes.SHA256())


def p12(name, key, cert, others=None):
    data = pkcs12.serialize_key_and_certificates(name.encode(), key, cert, others,
                                                 serialization.BestAvailableEncryption(password))
    (folder / (name + ".p12")).write_bytes(data)


key, other = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
code = [ExtendedKeyUsageOID.CODE_SIGNING]
p12("no-code-signing", key, certificate(key, "server only", [ExtendedKeyUsageOID.SERVER_AUTH], now - day, now + day))
p12("expired", key, certificate(key, "expired", code, now - 3 * day, now - day))
p12("not-yet-valid", key, certificate(key, "not yet valid", code, now + day, now + 3 * day))
# Code signing by its extended key usage, but a key usage that may not sign.
p12("key-encipherment", key, certificate(key, "key encipherment only", code, now - day, now + day,
                                         "key_encipherment"))
# One key, beside the certificate of another key.
p12("other-key", key, None, [certificate(other, "another key's", code, now - day, now + day)])
EOF
    echo not-the-password >wrong-password
    : >empty-password
    printf '\n%s\n' "$(cat password)" >password-on-line-2
    printf '\r\n%s\r\n' "$(cat password)" >password-on-line-2-windows
    : >empty.p12
    # As Notepad saves it: CR LF, and a second line that is not the password.
    printf '%s\r\nthe first line is the password\r\n' "$(cat password)" >password-windows
    # A timestamp server's throwaway certificate, and what openssl ts needs.
    mkdir tsa
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=ct2kestrix throwaway timestamp server" \
      -addext "extendedKeyUsage=critical,timeStamping" -addext keyUsage=digitalSignature \
      -keyout tsa/key.pem -out tsa/certificate.pem 2>/dev/null
    echo 01 >tsa/serial
    # osslsigncode, then a byte of the signed file changed.
    mkdir tampering
    cat >tampering/osslsigncode <<EOF
#!/usr/bin/env bash
set -euo pipefail
$(command -v osslsigncode) "\$@"
[[ \$1 == sign ]] || exit 0
while ((\$#)) && [[ \$1 != -out ]]; do shift; done
/usr/bin/python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(4096)
    byte = f.read(1)[0]
    f.seek(4096)
    f.write(bytes([byte ^ 0xff]))' "\$2"
EOF
    chmod +x tampering/osslsigncode
    printf '%s\n' "[tsa]" "default_tsa = here" "[here]" "serial = $signer/tsa/serial" \
      "signer_cert = $signer/tsa/certificate.pem" "signer_key = $signer/tsa/key.pem" "signer_digest = sha256" \
      "default_policy = 1.2.3.4.1" "digests = sha256, sha384, sha512" "ess_cert_id_alg = sha256" >tsa/openssl.cnf
  )
  echo "in $signer: $(openssl x509 -noout -subject -enddate -in "$signer/certificate.pem" | tr '\n' ' ')"
}
step "signing certificates" signers

# --- The first build, here, in the suite's folder, which starts empty: no
# file of an earlier run may pass a check below. It is started in
# build-all/release-check, and the names it is given are relative, to be
# taken from there: CT2KESTRIX_RELEASE_DIR=here, and the signer's files.
# Signed without a timestamp (the suite needs no network), which its last
# line must say, with the certificate's end; the password file as Windows
# saves it (CR LF, and a second line); and a TMPDIR of its own, which the
# private copy of the password must have left empty.
release_here() {
  local end wanted last
  rm -rf "$work"
  mkdir -p "$work/tmp"
  (cd "$work" && env TZ=UTC TMPDIR="$work/tmp" CT2KESTRIX_RELEASE_DIR=here \
     CT2KESTRIX_SIGN_PKCS12=../release-signer/signer.p12 \
     CT2KESTRIX_SIGN_PASSWORD_FILE=../release-signer/password-windows CT2KESTRIX_SIGN_TIMESTAMP_URL=none \
     bash -c 'umask 022 && bash "$0"' "$top/tools/release.sh") | tee "$work/release-here.log"
  [[ -d $here/dist && -d $here/release-win64 ]] ||
    { echo "no release in $here, where CT2KESTRIX_RELEASE_DIR=here names from $work" >&2; return 1; }
  end=$(openssl x509 -noout -enddate -in "$signer/certificate.pem")
  wanted="release: warning: the signatures have no timestamp (CT2KESTRIX_SIGN_TIMESTAMP_URL=none):"
  wanted+=" they verify only until the certificate expires, $(date -u -d "${end#notAfter=}" +%F)"
  last=$(tail -1 "$work/release-here.log")
  [[ $last == "$wanted" ]] || { echo "the last line is not '$wanted'" >&2; return 1; }
  [[ -z $(ls -A "$work/tmp") ]] || { echo "$work/tmp: left behind: $(ls -A "$work/tmp")" >&2; return 1; }
}
step "release here, signed" release_here

# --- What it holds.
source tools/release/source_date.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$here/release-win64/CMakeCache.txt")
# The commit line of BUILDINFO.txt, from git here: changes to tracked
# files, or untracked files outside the folders that the release never
# reads, make it a checkout with changes.
commit_line=$(git rev-parse HEAD)
if ! git diff --quiet HEAD -- ||
   [[ -n $(git ls-files --others --exclude-standard -- . ':!tests/' ':!fuzz/' ':!bench/' ':!samples/' \
             ':!tools/testdata/') ]]; then
  commit_line+=", with uncommitted changes (git status)"
fi
checksums() {
  local zip=ct2kestrix-$version-win
  [[ $(LC_ALL=C ls "$here/dist") == "SHA256SUMS"$'\n'"${zip}32.zip"$'\n'"${zip}32.zip.cdx.json"$'\n'"${zip}64.zip"$'\n'"${zip}64.zip.cdx.json" ]] ||
    { echo "$here/dist holds $(ls "$here/dist" | tr '\n' ' ')" >&2; return 1; }
  # The ZIPs and SBOMs where they lie; all six lines once the ZIPs are unpacked.
  (cd "$here/dist" && sha256sum --strict -c --ignore-missing SHA256SUMS)
  rm -rf "$work/unpacked"
  cp -r "$here/dist" "$work/unpacked"
  (cd "$work/unpacked" && unzip -q '*.zip' && sha256sum --strict -c SHA256SUMS)
  [[ $(wc -l <"$here/dist/SHA256SUMS") == 6 ]] || { echo "$here/dist/SHA256SUMS has not 6 lines" >&2; return 1; }
}
step "checksums" checksums

zips() {
  python3 - "$version" "$SOURCE_DATE_EPOCH" "$marker" "$commit_line" "$here" <<'EOF'
import pathlib, sys, time, zipfile

version, epoch, marker, commit, here = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
when = time.gmtime(epoch)[:5] + (time.gmtime(epoch)[5] // 2 * 2,)  # even seconds
faults = []
for bits in (32, 64):
    name = "ct2kestrix-%s-win%d" % (version, bits)
    build = pathlib.Path(here, "release-win%d" % bits)
    # Each entry and its source (None: checked below); the .txt files are
    # their sources with CRLF line ends; the executable is the signed one.
    sources = {"BUILDINFO.txt": None, "CHANGELOG.txt": pathlib.Path("CHANGELOG.md"),
               "LICENSE.txt": pathlib.Path("LICENSE"), "README.txt": pathlib.Path("docs/hosting.md"),
               "THIRD-PARTY-NOTICES.txt": pathlib.Path("THIRD-PARTY-NOTICES.txt"),
               "ct2kestrix.exe": build / "signed/ct2kestrix.exe"}
    with zipfile.ZipFile(pathlib.Path(here, "dist", name + ".zip")) as archive:
        entries = archive.infolist()
        names = [e.filename for e in entries]
        if names != [name + "/" + n for n in sources]:
            faults.append("%s.zip holds %s" % (name, names))
            continue
        for entry, (short, source) in zip(entries, sources.items()):
            data = archive.read(entry)
            if short.endswith(".txt"):
                if data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
                    faults.append("%s: a line end that is not CRLF" % entry.filename)
                # ASCII reads the same in every code page, and Notepad before
                # Windows 10 1903 may take UTF-8 without a byte order mark for one.
                if not data.isascii():
                    faults.append("%s: a byte that is not ASCII" % entry.filename)
                if source is not None:
                    data = data.replace(b"\r\n", b"\n")
            mode = 0o100755 if short.endswith(".exe") else 0o100644
            for what, found, wanted in (
                    ("time", entry.date_time, when),
                    ("permissions", oct(entry.external_attr >> 16), oct(mode)),
                    ("system", entry.create_system, 3),
                    ("compression", entry.compress_type, zipfile.ZIP_DEFLATED),
                    ("contents", source is None or data == source.read_bytes(), True)):
                if found != wanted:
                    faults.append("%s: %s %s, not %s" % (entry.filename, what, found, wanted))
        info = archive.read(name + "/BUILDINFO.txt").decode().replace("\r\n", "\n").splitlines()
        # Whole lines, then the tools' lines by their start.
        for line in ("Version:            " + version,
                     "Release:            not a release: a test build (CT2KESTRIX_NOT_A_RELEASE=1)",
                     "Commit:             " + commit, "Launch marker:      " + marker,
                     "SOURCE_DATE_EPOCH:  %d (%s UTC)" % (epoch, time.strftime("%Y-%m-%d %H:%M:%S",
                                                                               time.gmtime(epoch)))):
            if line not in info:
                faults.append("%s/BUILDINFO.txt: no line '%s' in it" % (name, line))
        for start in ("  mingw-w64-common ", "  binutils-mingw-w64-", "  gcc-mingw-w64-", "  zlib1g "):
            if not any(line.startswith(start) for line in info):
                faults.append("%s/BUILDINFO.txt: no line starting '%s' in it" % (name, start))
    print("%s.zip: %s" % (name, ", ".join(sources)))
if faults:
    sys.exit("\n".join(faults))
EOF
}
step "zip entries" zips

# A rebuild given the release's BUILDINFO.txt (CT2KESTRIX_BUILDINFO) finds
# nothing to warn of here, and names what differs in a copy changed by one
# line: a tool's version, the commit, or the release of a dated version.
buildinfo_compare() {
  local given=$signer/BUILDINFO.txt changed=$signer/BUILDINFO-changed.txt said status=0 c name edit wanted
  local other_commit=0123456789abcdef0123456789abcdef01234567
  local cases=(
    # what | sed command on the copy | the one warning line wanted
    "another binutils|s/^\(  binutils-mingw-w64-x86-64 *\)\S*/\10.0-older/|binutils-mingw-w64-x86-64 is * here, 0.0-older in $changed"
    "another commit|s/^\(Commit: *\).*/\1$other_commit/|commit is $commit_line here, $other_commit in $changed"
    "a release|s/^\(Release: *\).*/\1$version, dated 2025-06-01 in CHANGELOG.md/|release is not a release: a test build (CT2KESTRIX_NOT_A_RELEASE=1) here, $version, dated 2025-06-01 in CHANGELOG.md in $changed"
  )
  unzip -p "$here/dist/ct2kestrix-$version-win64.zip" "ct2kestrix-$version-win64/BUILDINFO.txt" >"$given"
  said=$(/usr/bin/python3 tools/release/buildinfo.py --compare "$given" "$marker")
  [[ -z $said ]] || { echo "the release's own BUILDINFO.txt: $said" >&2; return 1; }
  echo "its own BUILDINFO.txt: no warning"
  for c in "${cases[@]}"; do
    IFS='|' read -r name edit wanted <<<"$c"
    sed "$edit" "$given" >"$changed"
    said=$(/usr/bin/python3 tools/release/buildinfo.py --compare "$changed" "$marker")
    # shellcheck disable=SC2053  # the wanted line may hold a * for any version here
    if [[ $said == $wanted ]]; then
      echo "$name: $said"
    else
      echo "$name: not the one line '$wanted': '$said'" >&2
      status=1
    fi
  done
  return $status
}
step "buildinfo compare" buildinfo_compare

banner_date=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%b %e %Y')
banner_time=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%H:%M:%S')
executables() {
  local bits exe built_with text status=0
  for bits in 64 32; do
    exe=$here/release-win$bits/ct2kestrix.exe
    /usr/bin/python3 tools/release/check_windows_exe.py "$exe" "$bits" "$version" >/dev/null || status=1
    # The marker may be compiled into the code rather than stored as text.
    built_with=$(sed -n 's/^CT2KESTRIX_MARKER:STRING=//p' "$here/release-win$bits/CMakeCache.txt")
    [[ $built_with == "$marker" ]] || { echo "$exe: built with the marker '$built_with'" >&2; status=1; }
    text=$(strings -a "$exe")
    for wanted in "$banner_date" "$banner_time"; do
      grep -qF -- "$wanted" <<<"$text" || { echo "$exe: no '$wanted' in it" >&2; status=1; }
    done
    # The build folders' paths, absolute or from the project's root.
    if grep -F -e "$top" -e "$work" -e build-all -e release-win <<<"$text" >&2; then
      echo "$exe: holds a build path (above)" >&2
      status=1
    fi
    echo "$exe: banner date $banner_date $banner_time, marker $marker, no build path"
  done
  return $status
}
step "executables" executables

# Both signatures check out against the throwaway certificate, and removing
# them gives back the unsigned executables of the build folders. Made
# without a timestamp, they no longer verify a day after the certificate's
# end, as the release's last line said.
signatures() {
  local bits signed status=0 unpacked=$work/unpacked end late
  end=$(openssl x509 -noout -enddate -in "$signer/certificate.pem")
  late=$(($(date -d "${end#notAfter=}" +%s) + 86400))
  for bits in 64 32; do
    signed=$unpacked/ct2kestrix-$version-win$bits/ct2kestrix.exe
    osslsigncode verify -CAfile "$signer/certificate.pem" -in "$signed" >"$signer/verify-$bits.log" 2>&1 ||
      { cat "$signer/verify-$bits.log" >&2; echo "$signed: its signature does not verify" >&2; status=1; }
    if osslsigncode verify -CAfile "$signer/certificate.pem" -time "$late" -in "$signed" >/dev/null 2>&1; then
      echo "$signed: no timestamp, yet it verifies a day after the certificate's end" >&2
      status=1
    fi
    rm -f "$signer/stripped-$bits.exe"
    osslsigncode remove-signature -in "$signed" -out "$signer/stripped-$bits.exe" >/dev/null
    if cmp "$signer/stripped-$bits.exe" "$here/release-win$bits/ct2kestrix.exe"; then
      echo "win$bits: signature verified; without it, the unsigned executable byte for byte"
    else
      echo "$signed without its signature is not $here/release-win$bits/ct2kestrix.exe" >&2
      status=1
    fi
  done
  return $status
}
step "signatures" signatures

# THIRD-PARTY-NOTICES.txt covers every library file that each executable
# took code from (the linker's map), and the map leaves the bytes alone.
notices() {
  local bits status=0
  python3 tools/release/check_notices_test.py 2>&1 | tail -1 | sed 's/^/tools\/release\/check_notices_test.py: /'
  python3 tools/release/check_notices.py THIRD-PARTY-NOTICES.txt "$here"/release-win{64,32}/ct2kestrix.map || status=1
  # Both links at once: most of their time is spent waiting for the disk.
  python3 tools/release/link_without_map.py "$here/release-win64" "$signer/no-map-64.exe" &
  python3 tools/release/link_without_map.py "$here/release-win32" "$signer/no-map-32.exe" || status=1
  wait $! || status=1
  for bits in 64 32; do
    if cmp "$signer/no-map-$bits.exe" "$here/release-win$bits/ct2kestrix.exe"; then
      echo "win$bits: linked without the map, the same bytes"
    else
      echo "win$bits: the linker map changes the executable" >&2
      status=1
    fi
  done
  return $status
}
step "notices" notices

# Each ZIP's SBOM: the generator's and the checker's tests, the two
# validators of tools/release/sbom/validate.js (npm ci into
# build-all/sbom-validator/, again only when the lock file changes; Node.js
# and npm from Debian when missing), and each of BSI's fields and hashes,
# and the time that the signed executable's signature holds
# (tools/release/check_sbom.py).
validator=$top/build-all/sbom-validator
sbom() {
  local bits status=0 test tests
  for test in tools/release/make_sbom_test.py tools/release/check_sbom_test.py; do
    tests=$(python3 "$test" 2>&1) || { echo "$tests" >&2; return 1; }
    echo "$test: $(grep '^Ran ' <<<"$tests"), $(tail -1 <<<"$tests")"
  done
  command -v node >/dev/null && command -v npm >/dev/null || bash tools/ci/install_packages.sh nodejs npm
  if ! cmp -s tools/release/sbom/package-lock.json "$validator/package-lock.json" ||
     [[ ! -e $validator/node_modules/.installed ]]; then
    rm -rf "$validator"
    mkdir -p "$validator"
    cp tools/release/sbom/package.json tools/release/sbom/package-lock.json "$validator"
    (cd "$validator" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund \
       --cache "$top/build-all/npm-cache") || return 1
    touch "$validator/node_modules/.installed"
  fi
  echo "node $(node --version), @cyclonedx/cyclonedx-library" \
       "$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$validator/node_modules/@cyclonedx/cyclonedx-library/package.json")"
  NODE_PATH=$validator/node_modules node tools/release/sbom/validate.js "$here"/dist/*.cdx.json || status=1
  for bits in 64 32; do
    python3 tools/release/check_sbom.py "$here/dist/ct2kestrix-$version-win$bits.zip.cdx.json" \
      "$here/release-win$bits" || status=1
  done
  return $status
}
step "sbom" sbom

# --- What is refused: each with one `release:` line on standard error and
# a failing exit, leaving the suite's dist/ and the real one as they were.
here_before=$(folder_state "$here/dist")
built=$(stat -c '%i %Y' "$here/release-win64/ct2kestrix.exe")
faults=0
run_bad() {  # run_bad [--after-build] NAME WANTED COMMAND...: refused with one line saying WANTED
  local after_build=no name wanted err status=0
  [[ $1 != --after-build ]] || { after_build=yes; shift; }
  name=$1 wanted=$2
  shift 2
  err=$("$@" 2>&1 >"$work/refused.out") || status=$?
  # Nothing that looks finished: no half-made dist/, and after a build no
  # signed executable, of this run or an earlier one.
  if ((status != 0)) && [[ $(wc -l <<<"$err") == 1 && $err == *"$wanted"* && $err == release:* ]] &&
     [[ $(folder_state "$here/dist") == "$here_before" && $(folder_state "$top/dist") == "$dist_before" ]] &&
     [[ ! -e $here/release-dist ]] &&
     [[ ($after_build == yes && ! -e $here/release-win64/signed/ct2kestrix.exe &&
         ! -e $here/release-win32/signed/ct2kestrix.exe) ||
        $(stat -c '%i %Y' "$here/release-win64/ct2kestrix.exe") == "$built" ]]; then
    printf '  %-36s refused: %s\n' "$name" "$err"
  else
    echo "$name: exit $status, not refused with one line saying '$wanted', or a dist/ changed: $err" >&2
    faults=$((faults + 1))
  fi
}
refused() {  # refused FUNCTION: the function's rows, and whether all were refused
  faults=0
  "$1"
  ((faults == 0))
}

# A marker that the build would refuse, and an SBOM party that is no
# address or name, even in a test build.
bad_marker() {
  run_bad "a marker with a blank" "CT2KESTRIX_MARKER must be 8 printable characters" \
    env CT2KESTRIX_MARKER='KX IMPORT' bash tools/release.sh
  run_bad "a creator that is no address" "CT2KESTRIX_CREATOR must be a URL" \
    env CT2KESTRIX_CREATOR='kestrix.example' bash tools/release.sh
  run_bad "an authors' contact that is no address" "CT2KESTRIX_AUTHORS_URL must be a URL" \
    env CT2KESTRIX_AUTHORS_URL='git.example/ct2kestrix' bash tools/release.sh
  run_bad "a maker's name on two lines" "CT2KESTRIX_CREATOR_NAME must be a name without a control character" \
    env CT2KESTRIX_CREATOR_NAME=$'Kestrix\nLtd' bash tools/release.sh
  run_bad "a download folder, not ending in /" "CT2KESTRIX_DOWNLOAD_URL must be a URL (http:// or https://) ending in /" \
    env CT2KESTRIX_DOWNLOAD_URL='https://kestrix.example/download' bash tools/release.sh
}
step "bad marker" refused bad_marker

# Bad signing input, before anything is built.
bad_signing() {
  local c name p12 pass wanted
  local cases=(
    # name | PKCS#12 file | password file | what the line must say
    "missing file|$signer/none.p12|$signer/password|is not a file that can be read"
    "a folder as the file|$signer|$signer/password|is not a file that can be read"
    "missing password file|$signer/signer.p12|$signer/none|is not a file that can be read"
    "no password file|$signer/signer.p12||CT2KESTRIX_SIGN_PASSWORD_FILE must name"
    "a password file, no PKCS#12 file||$signer/password|CT2KESTRIX_SIGN_PKCS12 is not"
    "empty PKCS#12 file|$signer/empty.p12|$signer/password|'$signer/empty.p12' is empty"
    "empty password file|$signer/signer.p12|$signer/empty-password|'$signer/empty-password' is empty"
    "the password on the second line|$signer/signer.p12|$signer/password-on-line-2|begins with an empty line"
    "the same, saved on Windows|$signer/signer.p12|$signer/password-on-line-2-windows|begins with an empty line"
    "wrong password|$signer/signer.p12|$signer/wrong-password|wrong password"
    "no codeSigning usage|$signer/no-code-signing.p12|$signer/password|has no codeSigning"
    "keyEncipherment only|$signer/key-encipherment.p12|$signer/password|has no digitalSignature"
    "expired|$signer/expired.p12|$signer/password|has expired"
    "not yet valid|$signer/not-yet-valid.p12|$signer/password|is not valid yet"
    "another key's certificate|$signer/other-key.p12|$signer/password|is not the key of its certificate"
    "not a PKCS#12 file|$signer/certificate.pem|$signer/password|cannot be read as a PKCS#12 file"
    # All else right, but no word on the timestamp.
    "no timestamp URL|$signer/signer.p12|$signer/password|CT2KESTRIX_SIGN_TIMESTAMP_URL is not set"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name p12 pass wanted <<<"$c"
    run_bad "$name" "$wanted" env CT2KESTRIX_SIGN_PKCS12="$p12" CT2KESTRIX_SIGN_PASSWORD_FILE="$pass" \
      bash tools/release.sh
  done
  run_bad "a timestamp URL that is not one" "must be an http:// or https:// URL, or none" \
    env CT2KESTRIX_SIGN_PKCS12="$signer/signer.p12" CT2KESTRIX_SIGN_PASSWORD_FILE="$signer/password" \
    CT2KESTRIX_SIGN_TIMESTAMP_URL="timestamp.example" bash tools/release.sh
  run_bad "no timestamp, but no PKCS#12 file" "CT2KESTRIX_SIGN_PKCS12 is not" \
    env CT2KESTRIX_SIGN_TIMESTAMP_URL=none bash tools/release.sh
  # A file that only its owner may read, as another user, whose git trusts
  # this checkout (safe.directory).
  if ((EUID == 0)) && id nobody >/dev/null 2>&1 &&
     setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups test -r tools/release.sh; then
    mkdir -p "$work/home-nobody"
    printf '[safe]\n\tdirectory = *\n' >"$work/home-nobody/.gitconfig"
    chmod -R a+rX "$work/home-nobody"
    run_bad "unreadable, as nobody" "is not a file that can be read" \
      setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME="$work/home-nobody" \
      CT2KESTRIX_SIGN_PKCS12="$signer/signer.p12" CT2KESTRIX_SIGN_PASSWORD_FILE="$signer/password" \
      bash tools/release.sh
  fi
}
step "bad signing input" refused bad_signing

# One executable signed by tools/release/sign.py, as tools/release.sh signs
# each (here's 64-bit one, unsigned), with no build. With a timestamp from a
# server on this machine (openssl ts behind Python's HTTP server, with the
# throwaway timestamping certificate): it must verify with its timestamp,
# even a day after the signer's certificate has expired. Refused, with one
# line and no signed file left: a timestamp server that cannot be reached,
# one that answers HTTP 500, one whose answer is no timestamp, and an
# osslsigncode that changes a byte of what it signed.
sign_one() {
  local server=$signer/tsa/server.py pid status=0
  cat >"$server" <<'EOF'
import http.server, pathlib, subprocess, sys, tempfile

config = pathlib.Path(sys.argv[1], "openssl.cnf")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/status-500":
            self.send_response(500)
            self.end_headers()
            return
        reply = b"not a timestamp"
        if self.path == "/":
            with tempfile.TemporaryDirectory() as scratch:
                pathlib.Path(scratch, "query").write_bytes(query)
                subprocess.run(["openssl", "ts", "-reply", "-config", str(config), "-queryfile",
                                scratch + "/query", "-out", scratch + "/reply"], check=True, capture_output=True)
                reply = pathlib.Path(scratch, "reply").read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.handle_error = lambda request, address: None  # a client that hangs up early
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
  rm -f "$signer/tsa/port"
  /usr/bin/python3 "$server" "$signer/tsa" >"$signer/tsa/port" &
  pid=$!
  sign_one_with "http://127.0.0.1" || status=1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  return $status
}
sign_one_with() {  # sign_one_with SERVER: the rows, with the timestamp server at SERVER:port
  local out=$signer/sign-one unsigned=$here/release-win64/ct2kestrix.exe port closed end late said verified=0
  local tries=0
  until [[ -s $signer/tsa/port ]] || ((++tries > 100)); do sleep 0.1; done
  port=$(cat "$signer/tsa/port")
  [[ -n $port ]] || { echo "the timestamp server did not start" >&2; return 1; }
  # A port that nothing listens on: one that was free a moment ago.
  closed=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  signed_nothing() {  # signed_nothing URL [VAR=VALUE...]: signed into an empty folder, which must stay empty
    local status=0
    rm -rf "$out"
    mkdir -p "$out"
    env "${@:2}" /usr/bin/python3 tools/release/sign.py "$signer/signer.p12" "$signer/password" "$1" \
      "$unsigned" "$out/ct2kestrix.exe" || status=$?
    [[ -z $(ls -A "$out") ]] || echo "left in $out: $(ls -A "$out")" >&2
    return $status
  }
  faults=0
  run_bad "a server that cannot be reached" \
    "the timestamp server $1:$closed/ failed while signing $unsigned: Connection refused" \
    signed_nothing "$1:$closed/"
  run_bad "a server that answers HTTP 500" \
    "the timestamp server $1:$port/status-500 failed while signing $unsigned: it answered HTTP 500" \
    signed_nothing "$1:$port/status-500"
  run_bad "a server that answers no timestamp" \
    "the timestamp server $1:$port/not-a-timestamp failed while signing $unsigned: its answer is not a timestamp" \
    signed_nothing "$1:$port/not-a-timestamp"
  run_bad "a byte changed after signing" "signing changed $unsigned beyond its signature" \
    signed_nothing none PATH="$signer/tampering:$PATH"
  rm -rf "$out"
  mkdir -p "$out"
  /usr/bin/python3 tools/release/sign.py "$signer/signer.p12" "$signer/password" "$1:$port/" "$unsigned" \
    "$out/ct2kestrix.exe" || return 1
  end=$(openssl x509 -noout -enddate -in "$signer/certificate.pem")
  late=$(($(date -d "${end#notAfter=}" +%s) + 86400))
  said=$(osslsigncode verify -CAfile "$signer/certificate.pem" -TSA-CAfile "$signer/tsa/certificate.pem" \
           -time "$late" -in "$out/ct2kestrix.exe" 2>&1) || verified=$?
  if ((verified == 0)) && [[ $said == *"Timestamp Server Signature verification: ok"* &&
                             $said == *"Signature verification: ok"* ]]; then
    printf '  %-36s %s\n' "timestamped by $1:$port/" "verifies, a day after the certificate's end too"
  else
    echo "$said" >&2
    echo "signed with a timestamp by $1:$port/: it does not verify with its timestamp" >&2
    faults=$((faults + 1))
  fi
  ((faults == 0))
}
step "signing one executable" sign_one

# A clone of this commit, with this checkout's uncommitted changes.
clone_here() {  # clone_here FOLDER [GIT CLONE OPTION...]
  local folder=$1
  shift
  git clone -q --no-hardlinks "$@" "$top" "$folder"
  git -C "$folder" checkout -q --detach "$(git rev-parse HEAD)"
  if ! git diff --quiet HEAD; then
    echo "$folder: carrying over the uncommitted changes"
    git diff --binary HEAD | git -C "$folder" apply
  fi
  git ls-files -z --others --exclude-standard | xargs -0 -r cp --parents -t "$folder"
}

# What makes a release, in a scratch clone of this checkout (its changes
# committed there) whose version is one higher, each refused before
# anything is built:
# - a version that CHANGELOG.md does not date, whatever
#   CT2KESTRIX_NOT_A_RELEASE says but 1;
# - once dated, a checkout that differs from its commit, named in the line,
#   while a test build of it goes on;
# - once committed, the commit that cut it is the release, and goes on (to
#   a missing PKCS#12 file, refused), but without one of the SBOM's
#   parties; a test build goes on without them;
# - untracked files count (under tools/release/ too), but where the
#   release never reads and where git ignores them; a staged file is named
#   added;
# - a commit after the cut that changes what a release is made of: the
#   line names the cut and the first files (added, changed, removed); a
#   change to the tests, the developers' guides or the suites, or one
#   undone again, is no change; a test build goes on;
# - a shallow clone whose history stops at the cut, and a tree exported
#   with git archive, neither of which can tell the cut.
# The clone's BUILDINFO.txt, made from a copy of here's CMake cache pointed
# at the clone, says each time which release it is, and whether the
# checkout has changes.
unreleased() {
  local scratch=$work/scratch/ct2kestrix cache=$work/scratch/build next info status=0 setting head
  local c name files named file
  local git=(git -C "$scratch" -c user.name=release-check -c user.email=release-check@example.invalid
             -c commit.gpgsign=false)
  rm -rf "$work/scratch"
  clone_here "$scratch" --shared
  next=${version%.*}.$((${version##*.} + 1))
  sed -i "s/^project(ct2kestrix VERSION $version\\b/project(ct2kestrix VERSION $next/" "$scratch/CMakeLists.txt"
  "${git[@]}" add -A
  "${git[@]}" commit -q -m "Version $next, with the changes of $top"
  mkdir -p "$cache"
  sed -e "s|^\\(CMAKE_HOME_DIRECTORY:INTERNAL=\\).*|\\1$scratch|" \
      -e "s|^\\(CMAKE_PROJECT_VERSION:STATIC=\\).*|\\1$next|" \
      -e "s|^\\(CT2KESTRIX_PACKAGE_NAME:INTERNAL=\\).*|\\1ct2kestrix-$next-win64|" \
      "$here/release-win64/CMakeCache.txt" >"$cache/CMakeCache.txt"
  buildinfo_has() {  # buildinfo_has [SETTING] LINE...: the clone's BUILDINFO.txt, with SETTING, has each
    local line
    info=$(env -u CT2KESTRIX_NOT_A_RELEASE ${1:+"$1"} /usr/bin/python3 tools/release/buildinfo.py "$cache")
    for line in "${@:2}"; do
      grep -qxF -- "$line" <<<"$info" || { echo "the scratch clone's BUILDINFO.txt: no line '$line'" >&2; status=1; }
    done
  }
  release_scratch() {  # release_scratch NAME WANTED [SETTING...]: the clone's release.sh, refused
    run_bad "$1" "$2" env -u CT2KESTRIX_NOT_A_RELEASE "${@:3}" CT2KESTRIX_SIGN_PKCS12="$signer/none.p12" \
      CT2KESTRIX_SIGN_PASSWORD_FILE="$signer/password" bash "$scratch/tools/release.sh"
  }
  local no_p12="CT2KESTRIX_SIGN_PKCS12: '$signer/none.p12' is not a file"
  faults=0
  for setting in "" CT2KESTRIX_NOT_A_RELEASE=0; do
    release_scratch "$next, not dated${setting:+, $setting}" \
      "CHANGELOG.md has no entry '## [$next] - YYYY-MM-DD'" ${setting:+"$setting"}
    buildinfo_has "$setting" "Release:            not a release: CHANGELOG.md has no dated entry for $next"
  done

  sed -i "0,/^## \\[/s//## [$next] - 2025-06-01\\n\\n&/" "$scratch/CHANGELOG.md"
  for setting in "" CT2KESTRIX_NOT_A_RELEASE=0; do
    release_scratch "dated, not committed${setting:+, $setting}" \
      "release: the checkout differs from its commit: CHANGELOG.md (changed); a release is built only" \
      ${setting:+"$setting"}
  done
  release_scratch "the same, as a test build" "$no_p12" CT2KESTRIX_NOT_A_RELEASE=1
  grep -qxF "release: warning: the checkout differs from its commit (CHANGELOG.md (changed)): a test build of it, and BUILDINFO.txt says so" \
    "$work/refused.out" || { echo "a test build with changes: no warning of them: $(cat "$work/refused.out")" >&2; status=1; }
  buildinfo_has CT2KESTRIX_NOT_A_RELEASE=1 "Release:            not a release: a test build (CT2KESTRIX_NOT_A_RELEASE=1)" \
    "Commit:             $("${git[@]}" rev-parse HEAD), with uncommitted changes (git status)"

  "${git[@]}" commit -q -am "Cut $next"
  head=$("${git[@]}" rev-parse HEAD)
  local cut="$next was cut at ${head:0:12}, the commit that dated its entry 2025-06-01 in CHANGELOG.md"
  release_scratch "dated and committed" "$no_p12"
  for line in "release: the release of $next, dated 2025-06-01 in CHANGELOG.md" "release: $cut: this commit"; do
    grep -qxF "$line" "$work/refused.out" ||
      { echo "$next, dated: not taken as its release ('$line'): $(cat "$work/refused.out")" >&2; status=1; }
  done
  buildinfo_has "" "Release:            $next, dated 2025-06-01 in CHANGELOG.md" "Commit:             $head"
  # The SBOM's settings: each required in a release, whatever
  # CT2KESTRIX_NOT_A_RELEASE says but 1; none in a test build.
  for setting in CT2KESTRIX_CREATOR CT2KESTRIX_CREATOR_NAME CT2KESTRIX_AUTHORS_URL CT2KESTRIX_DOWNLOAD_URL; do
    release_scratch "dated and committed, no $setting" "release: $setting is not set: a release names" -u "$setting"
  done
  release_scratch "the same, CT2KESTRIX_NOT_A_RELEASE=0, no CT2KESTRIX_CREATOR" \
    "release: CT2KESTRIX_CREATOR is not set: a release names" -u CT2KESTRIX_CREATOR CT2KESTRIX_NOT_A_RELEASE=0
  release_scratch "none of them, in a test build" "$no_p12" -u CT2KESTRIX_CREATOR -u CT2KESTRIX_CREATOR_NAME \
    -u CT2KESTRIX_AUTHORS_URL -u CT2KESTRIX_DOWNLOAD_URL CT2KESTRIX_NOT_A_RELEASE=1

  local cases=(
    # name | the files (+: added to git's index) | what the line names, or nothing: not counted
    "a header beside the code|ctlog/stray.h|ctlog/stray.h (untracked)"
    "a file in the root, an include folder|string|string (untracked)"
    "a new file, added but not committed|+driver/extra.cpp|driver/extra.cpp (added)"
    "a file beside the release's tools|tools/release/stray.py|tools/release/stray.py (untracked)"
    "five|output/a.h output/b.h output/c.h output/d.h output/e.h|output/a.h (untracked), output/b.h (untracked), output/c.h (untracked) and 2 more"
    "where the release never reads|tests/new_test.cpp fuzz/new.cpp bench/new.cpp samples/NEW.BIN tools/testdata/new.py|"
    "ignored by git|driver/stray.c2k build-stray/stray.h|"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name files named <<<"$c"
    for file in $files; do
      mkdir -p "$scratch/$(dirname "${file#+}")"
      echo "// stray" >"$scratch/${file#+}"
      [[ $file != +* ]] || "${git[@]}" add -- "${file#+}"
    done
    if [[ -n $named ]]; then
      release_scratch "$name" "release: the checkout differs from its commit: $named; a release is built only"
    else
      release_scratch "$name" "$no_p12"
      buildinfo_has "" "Commit:             $head"
    fi
    "${git[@]}" reset -q
    "${git[@]}" clean -q -fdx
  done

  # Commits after the cut.
  local after=(
    # name | the files changed (+: added, -: removed), committed | what the line names, or nothing: no change
    "the converter's code|driver/main.cpp|driver/main.cpp (changed)"
    "a file added, one removed|+output/new.cpp -output/bands.h|output/bands.h (removed), output/new.cpp (added)"
    "how it is built|cmake/mingw-w64-common.cmake|cmake/mingw-w64-common.cmake (changed)"
    "the host's guide|docs/hosting.md|docs/hosting.md (changed)"
    "the release's own tools|tools/release/make_zip.py|tools/release/make_zip.py (changed)"
    "four, the code named first|CHANGELOG.md LICENSE tools/release.sh ctlog/records.h|ctlog/records.h (changed), LICENSE (changed), CHANGELOG.md (changed) and 1 more"
    "tests, guides for developers, suites|ctlog/records_test.cpp tools/release/make_sbom_test.py tests/new.cpp docs/developing.md docs/releasing.md README.md tools/ci/steps.sh|"
  )
  for c in "${after[@]}"; do
    IFS='|' read -r name files named <<<"$c"
    for file in $files; do
      case $file in
        -*) "${git[@]}" rm -q -- "${file#-}" ;;
        *)
          mkdir -p "$scratch/$(dirname "${file#+}")"
          echo "# changed after the cut" >>"$scratch/${file#+}"
          "${git[@]}" add -- "${file#+}" ;;
      esac
    done
    "${git[@]}" commit -q -m "After the cut: $name"
    if [[ -n $named ]]; then
      release_scratch "after the cut: $name" \
        "release: $cut, and what a release is made of has changed since: $named; a version is released only"
      release_scratch "the same, as a test build" "$no_p12" CT2KESTRIX_NOT_A_RELEASE=1
    else
      release_scratch "after the cut: $name" "$no_p12"
      grep -qxF "release: $cut; nothing that a release is made of has changed since" "$work/refused.out" ||
        { echo "after the cut: $name: not said to be the cut's: $(cat "$work/refused.out")" >&2; status=1; }
    fi
    "${git[@]}" reset -q --hard "$head"
  done
  # A change undone again: the product is the cut's.
  echo "// for a while" >>"$scratch/driver/main.cpp"
  "${git[@]}" commit -q -am "A change after the cut"
  "${git[@]}" revert --no-edit HEAD >/dev/null
  release_scratch "a change after the cut, undone" "$no_p12"
  "${git[@]}" reset -q --hard "$head"

  # Where the history cannot tell the cut: a shallow clone that stops at it,
  # and the tree that git archive exports.
  rm -rf "$work/scratch/shallow" "$work/scratch/exported"
  git -c advice.detachedHead=false clone -q --depth 1 "file://$scratch" "$work/scratch/shallow"
  run_bad "a shallow clone" "release: this clone's history is shallow and stops at ${head:0:12}, so it cannot tell" \
    env -u CT2KESTRIX_NOT_A_RELEASE CT2KESTRIX_SIGN_PKCS12="$signer/none.p12" \
    CT2KESTRIX_SIGN_PASSWORD_FILE="$signer/password" bash "$work/scratch/shallow/tools/release.sh"
  mkdir -p "$work/scratch/exported"
  "${git[@]}" archive HEAD | tar -x -C "$work/scratch/exported"
  run_bad "a tree that git archive exported" "$work/scratch/exported is no git checkout: a release is made from one" \
    env -u CT2KESTRIX_NOT_A_RELEASE CT2KESTRIX_SIGN_PKCS12="$signer/none.p12" \
    CT2KESTRIX_SIGN_PASSWORD_FILE="$signer/password" bash "$work/scratch/exported/tools/release.sh"
  ((status == 0 && faults == 0)) &&
    echo "  BUILDINFO.txt: the release once dated and committed; the commit, with changes or not, as above"
}
step "what makes a release" unreleased

# --- The second build: a clone of the same commit elsewhere, with this
# checkout's uncommitted changes, checked out as on Windows with
# core.autocrlf=true. .gitattributes keeps every text file LF even so (the
# executables' manifest and resource script must be); the documents that
# the ZIPs carry as .txt are then turned to CRLF, as an editor or a copy
# may turn them, so that the ZIPs' CRLF step meets CRLF sources (git add:
# git sees the same contents, and so does BUILDINFO.txt).
documents=(docs/hosting.md LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.txt)
clone() {
  rm -rf "${work:?}/elsewhere" "${work:?}/home"
  mkdir -p "$(dirname "$other")" "$work/home"
  clone_here "$other" -c core.autocrlf=true
  sed -i 's/\r*$/\r/' "${documents[@]/#/$other/}"
  git -C "$other" add -- "${documents[@]}" 2>/dev/null
  echo "core.autocrlf=true; with CRLF line ends: ${documents[*]}"
}
step "clone" clone

# Run as nobody when we are root and nobody can reach the clone.
as_other=()
other_user="the same user"
if ((EUID == 0)) && id nobody >/dev/null 2>&1; then
  chown -R nobody: "$work/elsewhere" "$work/home"
  if setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups test -w "$other/CMakeLists.txt"; then
    as_other=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    other_user="the user nobody"
  fi
fi
elsewhere() {
  echo "umask 077, time zone UTC+13:45, HOME=$work/home, $other_user"
  (cd "$other" && env -i PATH="$PATH" HOME="$work/home" USER=someone LOGNAME=someone TZ=XYZ-13:45 \
     LANG=C.UTF-8 CT2KESTRIX_MARKER="$marker" CT2KESTRIX_CREATOR="$CT2KESTRIX_CREATOR" \
     CT2KESTRIX_CREATOR_NAME="$CT2KESTRIX_CREATOR_NAME" CT2KESTRIX_AUTHORS_URL="$CT2KESTRIX_AUTHORS_URL" \
     CT2KESTRIX_DOWNLOAD_URL="$CT2KESTRIX_DOWNLOAD_URL" CT2KESTRIX_NOT_A_RELEASE=1 \
     ${given_epoch:+SOURCE_DATE_EPOCH=$given_epoch} "${as_other[@]}" bash -c 'umask 077 && bash tools/release.sh')
}
step "release elsewhere" elsewhere

# --- The same bytes, or which differ. The unsigned executables of both
# build folders; here's build folders zipped again without signatures, with
# their SBOMs, against the clone's unsigned release, ZIPs, SBOMs and
# SHA256SUMS; here's signed ZIPs against the clone's: the same entries, the
# same files but the executables, and those the same once their signatures
# are removed.
compare() {
  local bits status=0 unsigned=$work/unsigned-here
  for bits in 64 32; do
    cmp "$here/release-win$bits/ct2kestrix.exe" "$other/build-all/release-win$bits/ct2kestrix.exe" >&2 ||
      status=1
  done
  rm -rf "$unsigned"
  mkdir -p "$unsigned"
  for bits in 64 32; do
    /usr/bin/python3 tools/release/make_zip.py "$here/release-win$bits" "$unsigned" >/dev/null
    /usr/bin/python3 tools/release/make_sbom.py "$here/release-win$bits" "$unsigned" >/dev/null
  done
  /usr/bin/python3 tools/release/sha256sums.py "$unsigned"
  if cmp -s "$unsigned/SHA256SUMS" "$other/dist/SHA256SUMS"; then
    echo "both builds, unsigned, give the same bytes:"
    cat "$other/dist/SHA256SUMS"
  else
    echo "the two builds differ, unsigned:" >&2
    diff "$unsigned/SHA256SUMS" "$other/dist/SHA256SUMS" >&2 || true
    status=1
  fi
  python3 - "$here/dist" "$other/dist" "$signer" <<'EOF' >&2 || status=1
import pathlib, sys, zipfile
faults = []
for here in sorted(pathlib.Path(sys.argv[1]).glob("*.zip")):
    there = pathlib.Path(sys.argv[2], here.name)
    bits = here.stem[-2:]
    with zipfile.ZipFile(here) as a, zipfile.ZipFile(there) as b:
        names = [e.filename for e in a.infolist()], [e.filename for e in b.infolist()]
        if names[0] != names[1]:
            faults.append("%s: entries %s, elsewhere %s" % (here.name, names[0], names[1]))
            continue
        for ea, eb in zip(a.infolist(), b.infolist()):
            for what in ("date_time", "external_attr", "create_system", "compress_type"):
                if getattr(ea, what) != getattr(eb, what):
                    faults.append("%s: %s: %s %s, elsewhere %s" % (here.name, ea.filename, what,
                                                                getattr(ea, what), getattr(eb, what)))
            mine = a.read(ea)
            if ea.filename.endswith(".exe"):
                mine = pathlib.Path(sys.argv[3], "stripped-%s.exe" % bits).read_bytes()
            if mine != b.read(eb):
                faults.append("%s: %s: contents differ%s" % (here.name, ea.filename,
                              " (signature removed)" if ea.filename.endswith(".exe") else ""))
for fault in faults:
    print(fault)
print("signed here, unsigned elsewhere: %s" % ("differ" if faults else
      "the same entries, the same files, the executables the same without their signatures"))
sys.exit(1 if faults else 0)
EOF
  return $status
}
step "same bytes" compare

# A machine with a second Debian architecture, as one with i386 for 32-bit
# Wine: a dpkg-query first on PATH that answers as dpkg does there, every
# installed package that may be installed for both (Multi-Arch: same, as
# zlib1g) installed for i386 too, at the same version (listed first). Made
# again from here's build folders with it, BUILDINFO.txt, the ZIPs and the
# SBOMs are the same bytes as without it, and buildinfo.py --compare finds
# nothing against here's BUILDINFO.txt.
second_architecture() {
  local standin=$work/multiarch/bin out=$work/multiarch/dist bits said given=$work/multiarch/BUILDINFO.txt
  rm -rf "$work/multiarch"
  mkdir -p "$standin" "$out"
  cat >"$standin/dpkg-query" <<'STANDIN'
#!/usr/bin/python3
import os, subprocess, sys

REAL, FOREIGN = "/usr/bin/dpkg-query", "i386"
with open(os.path.join(os.path.dirname(__file__), "calls"), "a") as calls:
    calls.write(" ".join(sys.argv[1:]) + "\n")
args = sys.argv[1:]
if "-W" not in args and "--show" not in args:
    sys.exit(subprocess.run([REAL] + args).returncode)
form, names, rest = "${binary:Package}\t${Version}\n", [], iter(args)
for arg in rest:
    if arg in ("-f", "--showformat"):
        form = next(rest)
    elif arg.startswith(("-f=", "--showformat=")):
        form = arg.split("=", 1)[1]
    elif not arg.startswith("-"):
        names.append(arg)
status = 0
for name in names:
    base, _, arch = name.partition(":")
    same = subprocess.run([REAL, "-W", "-f=${Multi-Arch}\n", base], capture_output=True,
                          text=True).stdout.split("\n")[0] == "same"
    # A machine that has the second architecture already shows it itself.
    shown = subprocess.run([REAL, "-W", "-f=${Architecture}\n", base], capture_output=True,
                           text=True).stdout.split()
    if same and FOREIGN not in shown and arch in ("", FOREIGN):
        foreign = form.replace("${Architecture}", FOREIGN).replace("${binary:Package}", base + ":" + FOREIGN)
        sys.stdout.write(subprocess.run([REAL, "-W", "-f=" + foreign, base], capture_output=True, text=True).stdout)
    if arch != FOREIGN or not same:
        own = subprocess.run([REAL, "-W", "-f=" + form, name], capture_output=True, text=True)
        sys.stdout.write(own.stdout)
        sys.stderr.write(own.stderr)
        status = status or own.returncode
sys.stdout.flush()
sys.exit(status)
STANDIN
  chmod +x "$standin/dpkg-query"
  # The machine as the stand-in shows it: zlib1g for its own architecture
  # and for i386 (as it is, on a machine that has i386 already: 32-bit Wine
  # needs it).
  said=$(PATH="$standin:$PATH" dpkg-query -W -f='${Architecture} ${Version}\n' zlib1g | sort)
  [[ $(cut -d' ' -f1 <<<"$said" | uniq | tr '\n' ' ') == "$(dpkg --print-architecture) i386 " ]] ||
    { echo "the stand-in does not show zlib1g for both architectures: '$said'" >&2; return 1; }
  for bits in 64 32; do
    PATH="$standin:$PATH" /usr/bin/python3 tools/release/make_zip.py "$here/release-win$bits" "$out" >/dev/null
    PATH="$standin:$PATH" /usr/bin/python3 tools/release/make_sbom.py "$here/release-win$bits" "$out" >/dev/null
  done
  /usr/bin/python3 tools/release/sha256sums.py "$out"
  grep -q -- '-W -f=.* zlib1g$' "$standin/calls" ||
    { echo "BUILDINFO.txt was made without asking the stand-in for zlib1g" >&2; return 1; }
  if ! cmp -s "$out/SHA256SUMS" "$work/unsigned-here/SHA256SUMS"; then
    echo "with a second architecture, other bytes:" >&2
    diff "$work/unsigned-here/SHA256SUMS" "$out/SHA256SUMS" >&2
    diff <(unzip -p "$work/unsigned-here/ct2kestrix-$version-win64.zip" '*/BUILDINFO.txt') \
      <(unzip -p "$out/ct2kestrix-$version-win64.zip" '*/BUILDINFO.txt') >&2
    return 1
  fi
  unzip -p "$work/unsigned-here/ct2kestrix-$version-win64.zip" '*/BUILDINFO.txt' >"$given"
  said=$(PATH="$standin:$PATH" /usr/bin/python3 tools/release/buildinfo.py --compare "$given" "$marker")
  [[ -z $said ]] || { echo "buildinfo.py --compare with a second architecture: $said" >&2; return 1; }
  echo "zlib1g for amd64 and i386: BUILDINFO.txt, the ZIPs and the SBOMs the same bytes, nothing to compare"
}
step "second architecture" second_architecture

# A link that takes a file that no component of the SBOM covers: the
# scratch clone (step "what makes a release"), its executable linked with
# Windows' sockets too (ws2_32, which no component covers), released as a
# test build in a folder of its own whose dist/ holds an earlier release.
# The 64-bit SBOM fails: one "release:" line naming the file, a failing
# exit, dist/ as it was and no half-made one.
uncovered_link() {
  local scratch=$work/scratch/ct2kestrix folder=$work/uncovered before next
  [[ -d $scratch ]] || { echo "no scratch clone in $scratch" >&2; return 1; }
  next=$(sed -n 's/^project(ct2kestrix VERSION \([0-9.]*\).*/\1/p' "$scratch/CMakeLists.txt")
  printf '%s\n' "" "# A library that no component of the SBOM covers." \
    'target_link_libraries(ct2kestrix PRIVATE "-Wl,--undefined=WSAGetLastError" ws2_32)' >>"$scratch/CMakeLists.txt"
  rm -rf "$folder"
  mkdir -p "$folder/dist"
  echo "an earlier release" >"$folder/dist/SHA256SUMS"
  before=$(folder_state "$folder/dist")
  faults=0
  run_bad "a link that takes libws2_32.a" \
    "release: no SBOM of the 64-bit build, so no release (dist/ is left as it was): ct2kestrix-$next-win64: /usr/x86_64-w64-mingw32/lib/libws2_32.a gave code" \
    env CT2KESTRIX_RELEASE_DIR="$folder" bash "$scratch/tools/release.sh"
  git -C "$scratch" checkout -q -- CMakeLists.txt
  [[ $(folder_state "$folder/dist") == "$before" && ! -e $folder/release-dist ]] ||
    { echo "$folder/dist was changed, or a half-made one left" >&2; faults=$((faults + 1)); }
  ((faults == 0))
}
step "a link no component covers" uncovered_link

# A timestamp server that cannot be reached, met while signing the 64-bit
# executable once it is built: this rebuilds here's 64-bit folder (which
# the steps above are done with), and must end in one line, with neither
# dist/ changed nor a signed executable or half-made dist/ left: not even
# the signed 32-bit one of the release here.
timestamp_down() {
  local closed
  closed=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  run_bad --after-build "a timestamp server that is down" \
    "the timestamp server http://127.0.0.1:$closed/ failed while signing $here/release-win64/ct2kestrix.exe" \
    env CT2KESTRIX_SIGN_PKCS12="$signer/signer.p12" CT2KESTRIX_SIGN_PASSWORD_FILE="$signer/password" \
    CT2KESTRIX_SIGN_TIMESTAMP_URL="http://127.0.0.1:$closed/" bash tools/release.sh
}
step "timestamp server down" refused timestamp_down

# dist/ at the project's root, as it was before the suite.
untouched() {
  [[ $(folder_state "$top/dist") == "$dist_before" ]] || { echo "dist/ was changed" >&2; return 1; }
  echo "dist/: $(if [[ -e dist ]]; then find dist -type f | wc -l; else echo no; fi) files, as before"
}
step "dist untouched" untouched

echo "== release: passed in $((SECONDS - start)) s"
print_step_times
