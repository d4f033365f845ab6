#!/usr/bin/env python3
"""Prints what an arguments class's rows make: each row (its constant, argument name, kind and
other fields, in the order of Rows()) and the getters and setters the rows write for the class's
interface, with the table call behind each.

The accessors come out of several levels of macros (TOVI_ARGUMENT_TABLE over the class's
TOVI_<NAME>_ARGUMENT_ROWS, then one TOVI_ARGUMENT_ACCESSORS_<kind> per row), so grep finds none of
them; this runs the compiler's preprocessor over the class's header, with the include paths of a
configured build, and reads the class as the compiler sees it.

    scripts/show-arguments.py NDVIFunctionArguments
    scripts/show-arguments.py --build build/asan SlopeFunctionArguments
"""
import argparse
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE_FOLDERS = ("model", "functions", "calculator", "dataset")
# Classes of the kit under every table class: their accessors are none of the class's own.
KIT_BASES = {"TableArgumentsClass", "ArgumentsClass"}


def header_of(class_name):
    pattern = re.compile(rf"^\s*class\s+{re.escape(class_name)}\b[^;]*$", re.M)
    for folder in SOURCE_FOLDERS:
        for header in sorted((ROOT / folder).rglob("*.h")):
            if pattern.search(header.read_text(errors="replace")):
                return header
    sys.exit(f"no header under {', '.join(SOURCE_FOLDERS)} defines class {class_name}")


def preprocessor_flags(build):
    commands = ROOT / build / "compile_commands.json"
    if not commands.exists():
        sys.exit(f"{commands} not found: configure a build first (cmake --preset default)")
    for entry in json.loads(commands.read_text()):
        if "/functions/" in entry["file"]:
            words = shlex.split(entry["command"])
            keep = []
            for i, word in enumerate(words):
                if word.startswith(("-I", "-D", "-std=")) or word == "-isystem":
                    keep.append(word)
                elif i > 0 and words[i - 1] == "-isystem":
                    keep.append(word)
            return words[0], keep
    sys.exit(f"{commands} compiles no function source")


def preprocessed(header, build):
    compiler, flags = preprocessor_flags(build)
    source = f'#include "{header.relative_to(ROOT)}"\n'
    result = subprocess.run([compiler, *flags, "-E", "-P", "-x", "c++", "-"], input=source, text=True,
                            capture_output=True, cwd=ROOT)
    if result.returncode != 0:
        sys.exit(result.stderr)
    return result.stdout


def balanced(text, start, opening, closing):
    """The text from start (an opening bracket) to its closing bracket, both included."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == opening:
            depth += 1
        elif text[i] == closing:
            depth -= 1
            if depth == 0:
                return text[start:i + 1]
    return text[start:]


def class_definition(text, class_name):
    """The base list and the body of the definition of class_name (template or not)."""
    for match in re.finditer(rf"\bclass\s+{re.escape(class_name)}\b(\s+final)?\s*(:[^{{;]*)?\{{", text):
        body = balanced(text, match.end() - 1, "{", "}")
        return match.group(2) or "", body
    return None


def base_names(base_list, text):
    """The bases of a class that are not the kit's, an alias of one read as what it names."""
    names = []
    for name in re.findall(r"(?:public|protected|private)\s+(\w+)", base_list):
        alias = re.search(rf"\busing\s+{name}\s*=\s*(\w+)", text)
        name = alias.group(1) if alias else name
        if name not in KIT_BASES:
            names.append(name)
    return names


def fields_of(expression, text):
    """A row's fields; a row made of a shared constant shows that constant's fields after it."""
    expression = " ".join(expression.split())
    shared = re.fullmatch(r"\{\s*([\w:]+)\s*\}", expression)
    if not shared:
        return expression
    name = shared.group(1).split("::")[-1]
    match = re.search(rf"\bArgumentRow\s+{name}\s*\{{", text)
    if not match:
        return expression
    return f"{shared.group(1)} = {' '.join(balanced(text, match.end() - 1, '{', '}').split())}"


ACCESSOR = re.compile(r"HRESULT\s+((?:get|put|putref)_\w+)\s*\(([^)]*)\)\s*override\s*"
                      r"\{\s*return\s+this->(\w+)\(([\w:]+)")


def accessors_of(body):
    return [(f"HRESULT {name}({' '.join(parameters.split())})", f"{call}({row})")
            for name, parameters, call, row in ACCESSOR.findall(body)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("class_name", help="an arguments class, e.g. NDVIFunctionArguments")
    parser.add_argument("--build", default="build/default", help="a configured build (default: build/default)")
    options = parser.parse_args()

    header = header_of(options.class_name)
    text = preprocessed(header, options.build)
    definition = class_definition(text, options.class_name)
    if not definition:
        sys.exit(f"{header.relative_to(ROOT)} holds no definition of {options.class_name}")
    base_list, body = definition
    print(f"{options.class_name} ({header.relative_to(ROOT)})")

    table = re.search(r"static\s+std::span<const\s+ArgumentRow>\s+Rows\(\)\s*\{[^}]*\{([^}]*)\}", body)
    order = [name.strip() for name in table.group(1).split(",") if name.strip()] if table else []
    rows = dict(re.findall(r"static\s+constexpr\s+ArgumentRow\s+(\w+)\s*(\{.*?\});", body))
    print("\nRows, in the order of Rows():" if order else "\nNo table of rows.")
    for position, constant in enumerate(order):
        print(f"  {position:2} {constant}: {fields_of(rows.get(constant, '?'), text)}")

    print("\nAccessors the rows make:")
    found = [(options.class_name, accessors_of(body))]
    for base in base_names(base_list, text):
        base_definition = class_definition(text, base)
        if base_definition:
            found.append((base, accessors_of(base_definition[1])))
    for owner, accessors in found:
        for signature, call in accessors:
            print(f"  {signature:<58} -> {call}" + ("" if owner == options.class_name else f"   [{owner}]"))
    if not any(accessors for _, accessors in found):
        print("  none (the class writes its own)")


if __name__ == "__main__":
    main()
