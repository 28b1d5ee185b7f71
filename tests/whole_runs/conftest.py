"""The whole runs' command line, and a failed case's folder kept for a look.

    pytest tests/whole_runs/test_links.py --executable build-all/native/ct2kestrix \
           --marker KXIMPORT [--emulator CMD] [--holder EXE --starter EXE] \
           [--answering EXE] [--kept-dir DIR] [pytest options: -k NAME, -v, ...]

For a Windows executable, --emulator names Wine, and --holder, --starter
and --answering the test programs tests/hold_file.cpp,
tests/start_converter.cpp and tests/answering_converter.cpp, built for
Windows too.
"""
import os
import shutil

import pytest

import whole_run


def pytest_addoption(parser):
    group = parser.getgroup("ct2kestrix", "the executable under test")
    group.addoption("--executable", help="the ct2kestrix (or ct2kestrix.exe) to run (needed)")
    group.addoption("--marker", help="the launch marker it was built with (needed)")
    group.addoption("--emulator", default="", help="the program that runs it: qemu-user, Wine")
    group.addoption("--holder", default="", help="Windows: tests/hold_file.cpp, built for Windows")
    group.addoption("--starter", default="",
                    help="Windows: tests/start_converter.cpp, built for Windows")
    group.addoption("--answering", default="",
                    help="Windows: tests/answering_converter.cpp, built for Windows")
    group.addoption("--kept-dir", default="",
                    help="where each failed case keeps its folder, emptied first "
                         "(default: tests/kept/by-hand beside the executable)")


def pytest_configure(config):
    option = config.option
    if option.help:
        return
    if not option.executable or not option.marker:
        raise pytest.UsageError("give the executable and its marker: --executable EXE --marker MARKER")
    executable = os.path.abspath(option.executable)
    kept = option.kept_dir or os.path.join(os.path.dirname(executable), "tests", "kept", "by-hand")
    whole_run.configure(executable, option.marker, option.emulator, option.holder, option.starter,
                        option.answering, os.path.abspath(kept), os.environ)
    # Only what this run's cases keep.
    shutil.rmtree(whole_run.KEPT, ignore_errors=True)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A case that failed keeps its folder, whose whole path the report says."""
    report = (yield).get_result()
    case = getattr(item, "instance", None)
    if report.when == "call" and report.failed and isinstance(case, whole_run.Case) \
            and hasattr(case, "dir") and case.dir.is_dir():
        report.sections.append(("kept files", "the case's folder is kept as " + case.keep_folder()))
