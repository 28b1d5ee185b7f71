#!/usr/bin/env bash
# Checks the release (tools/release.sh) and that it is reproducible: built
# here, then again from a clone of the same commit in another folder
# (build-all/release-check/elsewhere/ct2kestrix), under another umask, time
# zone, HOME and user name (the user nobody, when run as root), both must
# give the same dist/SHA256SUMS; otherwise it names each file that differs.
# Uncommitted changes of this checkout are carried over to the clone, so
# both build the same files.
#
# It also checks what the release holds: the checksums, each ZIP's entries
# (names, order, times, permissions, contents), the executables' headers and
# version information (tools/check_windows_exe.py), the banner's date and
# time (the commit's, in UTC), the launch marker they were built with, and
# no build folder's path in the executables. A marker given as
# CT2KESTRIX_MARKER is used for both builds. Installs what the machine lacks
# (as root, with apt-get).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$top/build-all/release-check
other=$work/elsewhere/ct2kestrix
marker=${CT2KESTRIX_MARKER:-KXIMPORT}
given_epoch=${SOURCE_DATE_EPOCH:-}
start=$SECONDS
step_label=release
source tools/steps.sh

step "packages" bash tools/install_packages.sh git binutils python3 python3-pefile cmake \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix

# --- The first build, here.
step "release here" env TZ=UTC bash -c 'umask 022 && bash tools/release.sh'

# --- What it holds.
source tools/source_date.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-all/release-win64/CMakeCache.txt)
checksums() {
  (cd dist && sha256sum --strict -c SHA256SUMS)
  [[ $(LC_ALL=C ls dist) == $'SHA256SUMS\nct2kestrix-'$version$'-win32.zip\nct2kestrix-'$version$'-win64.zip' ]] ||
    { echo "dist/ holds $(ls dist | tr '\n' ' ')" >&2; return 1; }
}
step "checksums" checksums

zips() {
  python3 - "$version" "$SOURCE_DATE_EPOCH" <<'EOF'
import pathlib, sys, time, zipfile

version, epoch = sys.argv[1], int(sys.argv[2])
when = time.gmtime(epoch)[:5] + (time.gmtime(epoch)[5] // 2 * 2,)  # even seconds
faults = []
for bits in (32, 64):
    name = "ct2kestrix-%s-win%d" % (version, bits)
    sources = {"CHANGELOG.md": pathlib.Path("CHANGELOG.md"), "LICENSE": pathlib.Path("LICENSE"),
               "README.md": pathlib.Path("README.md"),
               "ct2kestrix.exe": pathlib.Path("build-all/release-win%d/ct2kestrix.exe" % bits)}
    with zipfile.ZipFile("dist/%s.zip" % name) as archive:
        entries = archive.infolist()
        names = [e.filename for e in entries]
        if names != [name + "/" + n for n in sources]:
            faults.append("%s.zip holds %s" % (name, names))
            continue
        for entry, (short, source) in zip(entries, sources.items()):
            mode = 0o100755 if short.endswith(".exe") else 0o100644
            for what, found, wanted in (
                    ("time", entry.date_time, when),
                    ("permissions", oct(entry.external_attr >> 16), oct(mode)),
                    ("system", entry.create_system, 3),
                    ("compression", entry.compress_type, zipfile.ZIP_DEFLATED),
                    ("contents", archive.read(entry) == source.read_bytes(), True)):
                if found != wanted:
                    faults.append("%s: %s %s, not %s" % (entry.filename, what, found, wanted))
    print("%s.zip: %s" % (name, ", ".join(sources)))
if faults:
    sys.exit("\n".join(faults))
EOF
}
step "zip entries" zips

banner_date=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%b %e %Y')
banner_time=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%H:%M:%S')
executables() {
  local bits exe built_with text status=0
  for bits in 64 32; do
    exe=build-all/release-win$bits/ct2kestrix.exe
    /usr/bin/python3 tools/check_windows_exe.py "$exe" "$bits" "$version" >/dev/null || status=1
    # The marker may be compiled into the code rather than stored as text.
    built_with=$(sed -n 's/^CT2KESTRIX_MARKER:STRING=//p' "build-all/release-win$bits/CMakeCache.txt")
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

# A marker that the build would refuse is refused before anything is built
# or removed.
bad_marker() {
  local said status=0
  said=$(CT2KESTRIX_MARKER='KX IMPORT' bash tools/release.sh 2>&1) || status=$?
  ((status != 0)) && grep -q 'CT2KESTRIX_MARKER must be 8 printable characters' <<<"$said" &&
    ! grep -q 'release: the' <<<"$said" && (cd dist && sha256sum --quiet -c SHA256SUMS) ||
    { echo "a marker with a blank: exit $status, then: $said" >&2; return 1; }
  echo "a marker with a blank: exit $status, $said"
}
step "bad marker" bad_marker

# --- The second build: a clone of the same commit elsewhere, with this
# checkout's uncommitted changes.
clone() {
  rm -rf "$work"
  mkdir -p "$(dirname "$other")" "$work/home"
  git clone -q --no-hardlinks "$top" "$other"
  git -C "$other" checkout -q --detach "$(git rev-parse HEAD)"
  if ! git diff --quiet HEAD; then
    echo "carrying over the uncommitted changes"
    git diff --binary HEAD | git -C "$other" apply
  fi
  git ls-files -z --others --exclude-standard | xargs -0 -r cp --parents -t "$other"
}
step "clone" clone

# Run as nobody when we are root and nobody can reach the clone.
as_other=()
other_user="the same user"
if ((EUID == 0)) && id nobody >/dev/null 2>&1; then
  chown -R nobody: "$work"
  if setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups test -w "$other/CMakeLists.txt"; then
    as_other=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    other_user="the user nobody"
  fi
fi
elsewhere() {
  echo "umask 077, time zone UTC+13:45, HOME=$work/home, $other_user"
  (cd "$other" && env -i PATH="$PATH" HOME="$work/home" USER=someone LOGNAME=someone TZ=XYZ-13:45 \
     LANG=C.UTF-8 CT2KESTRIX_MARKER="$marker" ${given_epoch:+SOURCE_DATE_EPOCH=$given_epoch} \
     "${as_other[@]}" bash -c 'umask 077 && bash tools/release.sh')
}
step "release elsewhere" elsewhere

# --- The same bytes, or which differ.
compare() {
  if cmp -s dist/SHA256SUMS "$other/dist/SHA256SUMS"; then
    echo "both builds give the same bytes:"
    cat dist/SHA256SUMS
    return 0
  fi
  echo "the two builds differ:" >&2
  diff dist/SHA256SUMS "$other/dist/SHA256SUMS" >&2 || true
  local bits
  for bits in 64 32; do
    cmp "build-all/release-win$bits/ct2kestrix.exe" "$other/build-all/release-win$bits/ct2kestrix.exe" >&2 ||
      true
  done
  python3 - "$other" <<'EOF' >&2
import pathlib, sys, zipfile
for here in sorted(pathlib.Path("dist").glob("*.zip")):
    there = pathlib.Path(sys.argv[1], "dist", here.name)
    with zipfile.ZipFile(here) as a, zipfile.ZipFile(there) as b:
        entries = {e.filename: e for e in a.infolist()}, {e.filename: e for e in b.infolist()}
        for name in sorted(set(entries[0]) | set(entries[1])):
            ea, eb = entries[0].get(name), entries[1].get(name)
            if ea is None or eb is None:
                print("%s: %s only in one" % (here.name, name))
                continue
            for what in ("date_time", "external_attr", "create_system", "compress_type"):
                if getattr(ea, what) != getattr(eb, what):
                    print("%s: %s: %s %s, elsewhere %s" % (here.name, name, what,
                                                         getattr(ea, what), getattr(eb, what)))
            if a.read(ea) != b.read(eb):
                print("%s: %s: contents differ" % (here.name, name))
EOF
  return 1
}
step "same bytes" compare

echo "== release: passed in $((SECONDS - start)) s"
print_step_times
