#!/usr/bin/python3
"""Checks what Windows reads from ct2kestrix.exe before it runs it: the
processor and the console subsystem, header versions that Windows 7 accepts,
no call into a Windows API that Windows 7 lacks, no link time stamp (the
same sources give the same bytes), the version information (Properties,
Details) with the copyright line of LICENSE, and the application manifest.

    check_windows_exe.py EXE BITS VERSION

BITS is 32 or 64; VERSION is the project's version, "2.0". Prints what it
found and exits non-zero with every fault it saw. Runs on Debian's own
Python, which has Debian's python3-pefile.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

MACHINES = {32: 0x014C, 64: 0x8664}  # IMAGE_FILE_MACHINE_I386, _AMD64
CONSOLE = 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI
WINDOWS_7 = (6, 1)
RT_VERSION = 16
RT_MANIFEST = 24
PROCESS_MANIFEST = 1  # CREATEPROCESS_MANIFEST_RESOURCE_ID

# Functions of Windows' own DLLs that came after Windows 7: an executable
# that imports one does not start there ("procedure entry point not found").
# Newer MinGW-w64 runtimes pull in the first ones on their own.
AFTER_WINDOWS_7 = {
    "GetSystemTimePreciseAsFileTime", "CreateFile2", "CopyFile2",
    "GetCurrentThreadStackLimits", "GetOverlappedResultEx",
    "SetThreadDescription", "GetThreadDescription", "GetTempPath2A", "GetTempPath2W",
    "InitializeSynchronizationBarrier", "EnterSynchronizationBarrier",
    "DeleteSynchronizationBarrier", "SetThreadInformation", "GetThreadInformation",
    "GetProcessInformation", "SetProcessInformation", "PrefetchVirtualMemory",
    "GetFirmwareType", "CreateFileMappingFromApp", "MapViewOfFileFromApp",
    "VirtualAlloc2", "GetSystemCpuSetInformation", "QueryUnbiasedInterruptTimePrecise",
    "SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory",
    "GetCurrentPackageId", "GetCurrentPackageFullName", "GetPackageFamilyName",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def copyright_line():
    """The copyright line of the project's LICENSE."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "LICENSE")
    with open(path, encoding="utf-8") as licence:
        return next(line.strip() for line in licence if line.startswith("Copyright"))


def expected_strings(version):
    return {
        "CompanyName": "ct2kestrix",  # the banner's credit
        "FileDescription": "Convert CT logs to Kestrix!",
        "FileVersion": version,
        "InternalName": "ct2kestrix",
        "LegalCopyright": copyright_line(),
        "OriginalFilename": "ct2kestrix.exe",
        "ProductName": "ct2kestrix",
        "ProductVersion": version,
        "Comments": "Converts CT contest logs (versions 7, 8 and 9) into the file that Kestrix! imports",
    }


def resources(pe, type_id):
    """The data of every resource of one type: [(name id, bytes)]."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found.append((name.id, pe.get_data(entry.OffsetToData, entry.Size)))
    return found


def check_header(pe, bits, faults):
    header = pe.OPTIONAL_HEADER
    if pe.FILE_HEADER.Machine != MACHINES[bits]:
        faults.append("machine 0x%04x, not the %d-bit 0x%04x" % (pe.FILE_HEADER.Machine, bits, MACHINES[bits]))
    print("  link time stamp 0x%08x" % pe.FILE_HEADER.TimeDateStamp)
    if pe.FILE_HEADER.TimeDateStamp != 0:
        faults.append("link time stamp 0x%08x, not 0: the linker was not told --no-insert-timestamp,"
                      " or the executable was stripped after linking" % pe.FILE_HEADER.TimeDateStamp)
    if header.Subsystem != CONSOLE:
        faults.append("subsystem %d, not the console (%d)" % (header.Subsystem, CONSOLE))
    for field, what in (("OperatingSystem", "operating system"), ("Subsystem", "subsystem")):
        version = (getattr(header, "Major%sVersion" % field), getattr(header, "Minor%sVersion" % field))
        print("  %s version %d.%d" % (what, *version))
        if version > WINDOWS_7:
            faults.append("%s version %d.%d: Windows 7 (6.1) refuses it" % (what, *version))
    for dll in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        for function in dll.imports:
            name = (function.name or b"").decode("ascii", "replace")
            if name in AFTER_WINDOWS_7:
                faults.append("imports %s from %s, which Windows 7 lacks"
                              % (name, dll.dll.decode("ascii", "replace")))


def check_version_information(pe, version, faults):
    if len(resources(pe, RT_VERSION)) != 1:
        faults.append("%d version resources, not 1" % len(resources(pe, RT_VERSION)))
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [int(n) for n in version.split(".")] + [0, 0, 0]
    wanted_ms, wanted_ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    for what in ("File", "Product"):
        found = (getattr(fixed, what + "VersionMS"), getattr(fixed, what + "VersionLS"))
        print("  %s version %d.%d.%d.%d" % (what.lower(), found[0] >> 16, found[0] & 0xFFFF,
                                          found[1] >> 16, found[1] & 0xFFFF))
        if found != (wanted_ms, wanted_ls):
            faults.append("fixed %s version is not %s" % (what.lower(), version))
    if fixed.FileType != 1:  # VFT_APP
        faults.append("file type %d, not an application (1)" % fixed.FileType)

    strings, translations = {}, []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                if table.LangID.upper() != b"040904B0":
                    faults.append("string table %s, not US English Unicode (040904B0)" % table.LangID)
                strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.extend(var.entry.values())
    for key, value in sorted(strings.items()):
        print("  %-16s %s" % (key, value))
    if strings != expected_strings(version):
        faults.append("version strings differ: expected %s" % expected_strings(version))
    if [t.lower() for t in translations] != ["0x0409 0x04b0"]:
        faults.append("translation %s, not 0x0409 0x04b0" % translations)


def check_manifest(pe, faults):
    manifests = resources(pe, RT_MANIFEST)
    if [name for name, _ in manifests] != [PROCESS_MANIFEST]:
        faults.append("manifest resources %s, not one with id %d" % ([n for n, _ in manifests], PROCESS_MANIFEST))
        return
    try:
        root = ElementTree.fromstring(manifests[0][1])
    except ElementTree.ParseError as error:
        faults.append("the manifest is not well-formed XML: %s" % error)
        return
    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        faults.append("the manifest's root is %s, not an assembly of version 1.0" % root.tag)
    levels = [(e.get("level"), e.get("uiAccess")) for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    print("  execution level %s" % levels)
    if levels != [("asInvoker", "false")]:
        faults.append("execution level %s, not asInvoker without uiAccess" % levels)
    systems = [e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")]
    print("  supported: %s" % ", ".join(SUPPORTED_OS.get(s, s) for s in systems))
    if sorted(systems) != sorted(SUPPORTED_OS):
        faults.append("supported systems %s, not Windows 7, 8, 8.1, 10 and 11" % systems)
    long_paths = [e.text for e in root.iter(WINDOWS_SETTINGS_2016 + "longPathAware")]
    print("  long paths %s" % long_paths)
    if long_paths != ["true"]:
        faults.append("longPathAware %s, not true" % long_paths)
    # File names go through the wide-character API: no ANSI code page is set.
    if any(root.iter(WINDOWS_SETTINGS_2019 + "activeCodePage")):
        faults.append("the manifest sets an active code page")


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in ("32", "64"):
        sys.exit(__doc__)
    path, bits, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    pe = pefile.PE(path)
    faults = []
    print(path)
    check_header(pe, bits, faults)
    check_version_information(pe, version, faults)
    check_manifest(pe, faults)
    if faults:
        print("\n".join("%s: %s" % (path, f) for f in faults), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
