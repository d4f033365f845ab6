#!/usr/bin/env python3
"""Finds identifiers given to two things. The compiler catches a name declared twice but not one
GUID under two names: an interface that answered for another, or a class made in place of another,
would only show at run time. Every interface and class identifier is read from its declaration
(TOVI_DECLARE_IID, TOVI_DECLARE_CLSID, the rows of interfaces/ServedClasses.def); a class the
platform declares as well as its row names one GUID twice under one name, which is no clash.
Prints each GUID held by two names and exits 1; needs nothing built. (Resource string ids are
checked by the compiler, in runtime/ResourceStrings.cpp; class identifiers served twice by the
component table's test.)

    scripts/check-ids.py [source root]
"""
import re
import sys
from collections import defaultdict
from pathlib import Path

DECLARATION = re.compile(
    r'\b(TOVI_DECLARE_IID|TOVI_DECLARE_CLSID|TOVI_CLASS|TOVI_PLATFORM_MADE_CLASS)\(\s*(\w+),\s*"([0-9A-Fa-f-]{36})"')
FOLDERS = ("platform", "interfaces", "runtime", "model", "dataset", "calculator", "functions")


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    names = defaultdict(set)
    where = defaultdict(list)
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".def", ".cpp"):
                continue
            for match in DECLARATION.finditer(path.read_text(errors="replace")):
                kind, name, guid = match.groups()
                label = ("IID_" if kind == "TOVI_DECLARE_IID" else "CLSID_") + name
                names[guid.upper()].add(label)
                where[guid.upper()].append(f"{path.relative_to(root)}: {label}")
    clashes = {guid: places for guid, places in where.items() if len(names[guid]) > 1}
    for guid, places in sorted(clashes.items()):
        print(f"{guid} names {len(names[guid])} things:")
        for place in places:
            print(f"  {place}")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
