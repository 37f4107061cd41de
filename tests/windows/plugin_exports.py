"""What a Windows plug-in file exports and imports, read from its PE headers
with the toolchain's objdump.

    plugin_exports.py OBJDUMP FORMAT HOST_DLL PLUGIN...

Each plug-in must be a DLL of FORMAT (pei-x86-64 or pei-i386), export
mexFunction and nothing else, and import only from the embedded host's DLL
and the system's own DLLs (its C and C++ runtime are linked in, so a user
copies the one file).
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def headers(objdump, path):
    return subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout


def exported_names(text):
    # The name table follows the "[Ordinal/Name Pointer] Table" line, one
    # "[   0] name" line per export, up to the first blank line.
    match = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s*\[\s*\d+\] \S+\n)*)", text)
    if not match:
        return []
    return re.findall(r"\]\s+(\S+)", match.group(1))


def imported_dlls(text):
    return [name.lower() for name in re.findall(r"DLL Name: (\S+)", text)]


def problems(objdump, fmt, host_dll, path):
    text = headers(objdump, path)
    found = []
    if f"file format {fmt}" not in text:
        found.append(f"not a {fmt} file")
    flags = re.search(r"^Characteristics .*\n((?:\t.*\n)*)", text, re.MULTILINE)
    if not flags or "DLL" not in flags.group(1).split():
        found.append("not a DLL")
    exports = exported_names(text)
    if exports != ["mexFunction"]:
        found.append(f"exports {exports}, expected ['mexFunction']")
    extra = sorted(set(imported_dlls(text)) - SYSTEM_DLLS - {host_dll.lower()})
    if extra:
        found.append(f"imports from {extra}")
    if host_dll.lower() not in imported_dlls(text):
        found.append(f"does not link against {host_dll}")
    return found


def main(argv):
    objdump, fmt, host_dll, plugins = argv[1], argv[2], argv[3], argv[4:]
    if not plugins:
        print("no plug-in files given")
        return 1
    failed = 0
    for path in plugins:
        found = problems(objdump, fmt, host_dll, path)
        print(f"{'FAIL' if found else 'ok  '} {path}" + "".join(f"\n     {p}" for p in found))
        failed += bool(found)
    print(f"{len(plugins) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
