#!/usr/bin/env bash
# Installs those of the named Debian packages that the machine lacks, as
# root, with apt-get; does nothing when all are there. A package of another
# architecture (wine32:i386) has that architecture added to dpkg first. Waits
# up to 10 minutes for another apt-get or dpkg to let go of its locks.
#   install_packages.sh PACKAGE...
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
for p in "${missing[@]}"; do
  arch=${p##*:}
  if [[ $p == *:* && $arch != "$(dpkg --print-architecture)" ]] &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "== adding the $arch architecture"
    dpkg --add-architecture "$arch"
  fi
done
echo "== installing: ${missing[*]}"

# apt-get waits for dpkg's lock (DPkg::Lock::Timeout) but not for the lock of
# its package lists or its download folder: those are retried here.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
apt_get() {  # apt_get ARGS...: apt-get, retried while another one holds a lock
  local deadline=$((SECONDS + 600))
  until DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$errors"; do
    if grep -q "Could not get lock" "$errors" && ((SECONDS < deadline)); then
      echo "== apt-get $1: waiting for another package manager to finish"
      sleep 10
    else
      cat "$errors" >&2
      return 1
    fi
  done
  cat "$errors" >&2
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
