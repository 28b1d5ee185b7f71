# shellcheck shell=bash
# The time a build records of itself (the banner's date and time, the ZIP
# entries' times), so that the same sources give the same bytes. Sourced
# from the project's root by the scripts that build or package; it exports
# SOURCE_DATE_EPOCH (seconds since 1970, UTC), which GCC reads for
# __DATE__ and __TIME__, and sets source_date_origin to where it came from:
#
#   - SOURCE_DATE_EPOCH as it was given, when it is set;
#   - else the time of the commit checked out here (git log -1 --format=%ct);
#   - else, outside a git checkout, the newest modification time of the
#     tree's files (build folders, dist/ and Python's caches aside). A tree
#     exported with `git archive`, as git hosts' source archives are, gives
#     every file the commit's time, so a release built from it matches one
#     built from the checkout.
# shellcheck disable=SC2034 # source_date_origin is for the script that sources this file
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  source_date_origin="SOURCE_DATE_EPOCH as given"
# A checkout has .git at its root (a folder, or a file in a worktree); a
# tree unpacked inside another project's checkout is not that project's
# commit.
elif [[ -e .git ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) ||
    { echo "git cannot read the commit checked out in $PWD" >&2; return 1; }
  source_date_origin="the commit's, $(git rev-parse --short HEAD)"
else
  SOURCE_DATE_EPOCH=$(find . \( -path './build*' -o -path ./dist -o -name __pycache__ \) -prune -o \
                        -type f -printf '%T@\n' | sort -n | tail -1)
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH%.*}
  source_date_origin="the newest file's, not a git checkout"
fi
export SOURCE_DATE_EPOCH
