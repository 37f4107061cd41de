"""What a Windows plug-in file exports and imports, read from its PE headers
with the toolchain's objdump.

    plugin_exports.py OBJDUMP FORMAT HOST PLUGIN...

HOST names the host's DLLs and which functions each may supply, as
"libmx.dll=^mx[A-Z],libmex.dll=^mex[A-Z]" (MATLAB's split) or
"libBackdropHost.dll=.". Each plug-in must be a DLL of FORMAT (pei-x86-64 or
pei-i386), export mexFunction and nothing else, take every host function
from the DLL that keeps it, and import nothing else but from the system's
own DLLs: its C and C++ runtime are linked in, so a user copies one file.
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def headers(objdump, path):
    return subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout


def exported_names(text):
    # One "[   0] name" line per export after the name table's heading.
    match = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s*\[\s*\d+\] \S+\n)*)", text)
    return re.findall(r"\]\s+(\S+)", match.group(1)) if match else []


def imports(text):
    """{dll: [function, ...]} from the import tables."""
    found = {}
    for block in re.split(r"\n\s*DLL Name: ", text)[1:]:
        dll, _, rest = block.partition("\n")
        names = []
        for line in rest.split("\n")[1:]:
            fields = line.split()
            if len(fields) != 3 or not re.fullmatch(r"[0-9a-f]+", fields[0]):
                break
            names.append(fields[2])
        found[dll.strip().lower()] = names
    return found


def problems(objdump, fmt, hosts, path):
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
    taken = imports(text)
    for dll, names in sorted(taken.items()):
        if dll in hosts:
            wrong = [n for n in names if not re.match(hosts[dll], n)]
            if wrong:
                found.append(f"takes {wrong} from {dll}")
        elif dll not in SYSTEM_DLLS:
            found.append(f"imports from {dll}")
    if not set(taken) & set(hosts):
        found.append(f"imports from none of {sorted(hosts)}")
    return found


def main(argv):
    objdump, fmt, host_spec, plugins = argv[1], argv[2], argv[3], argv[4:]
    hosts = dict(item.split("=", 1) for item in host_spec.split(","))
    hosts = {dll.lower(): pattern for dll, pattern in hosts.items()}
    if not plugins:
        print("no plug-in files given")
        return 1
    failed = 0
    for path in plugins:
        found = problems(objdump, fmt, hosts, path)
        print(f"{'FAIL' if found else 'ok  '} {path}" + "".join(f"\n     {p}" for p in found))
        failed += bool(found)
    print(f"{len(plugins) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
