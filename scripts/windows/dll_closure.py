#!/usr/bin/env python3
"""Copies the DLLs that Windows programs load, and the DLLs those load in turn, from the given
search folders into a package folder. A DLL found in none of the folders is the system's own
(KERNEL32.dll, USER32.dll, ...) and is left out, so the package holds exactly what it needs."""
import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

DLL_NAME = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$", re.MULTILINE)


def imports(objdump, path):
    out = subprocess.run([objdump, "-p", str(path)], check=True, capture_output=True, text=True).stdout
    return DLL_NAME.findall(out)


def find(name, folders):
    for folder in folders:
        for candidate in folder.iterdir():
            if candidate.name.lower() == name.lower():
                return candidate
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--search", nargs="+", type=Path, required=True)
    ap.add_argument("--into", type=Path, required=True)
    ap.add_argument("binaries", nargs="+", type=Path)
    args = ap.parse_args()

    pending = list(args.binaries)
    copied = set()
    while pending:
        for name in imports(args.objdump, pending.pop()):
            if name.lower() in copied:
                continue
            found = find(name, args.search)
            if found is None:
                continue
            copied.add(name.lower())
            target = args.into / found.name
            shutil.copy2(found, target)
            pending.append(target)
    for name in sorted(copied):
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
