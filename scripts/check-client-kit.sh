#!/usr/bin/env bash
# The client kit as a client developer meets it: installs a build into a new prefix, compiles
# every installed header alone as C++17 with no include path but the installed one, builds
# examples/ as a project of its own against the installed package, registers the server in a
# registry file of this run, runs the example client (objects by CLSID and ProgID, no library
# path), unregisters, and checks that creation then fails with REGDB_E_CLASSNOTREG (0x80040154).
#
#     scripts/check-client-kit.sh <build folder>
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
include=$prefix/include/toviVelloset
while IFS= read -r header; do
  if ! printf '#include "%s"\n' "$header" | c++ -std=c++17 -fsyntax-only -x c++ -I"$include" -; then
    echo "check-client-kit: $header does not compile alone as C++17" >&2
    exit 1
  fi
done < <(cd "$include" && find . -name '*.h' -printf '%P\n' | sort)
# What a client of the sensor functions names: key properties, and the variables of
# multidimensional files with the items of their metadata.
c++ -std=c++17 -fsyntax-only -x c++ -I"$include" - <<'EOF'
#include "interfaces/multidimensional.h"
#include "platform/raster/KeyProperties.h"
static_assert(RasterDB::c_name_SunElevation[0] == L'S' && RasterDB::c_name_RadianceGain[0] == L'R');
static_assert(Multidimensional::c_variableSeparator == L':' && Multidimensional::c_itemSeparator == L'#');
static_assert(Multidimensional::c_item_LongitudeSubdataset[0] == L'l');
EOF

cmake -S "$source_dir/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null

export TOVI_REGISTRY_FILE=$work/registry
server=$(find "$prefix" -name 'libtoviVelloset.so' -print -quit)
run_example() {
  "$work/examples/arithmetic_chain" "$source_dir/examples/data/elevation.tif" \
    "$source_dir/examples/data/correction.tif" "$work/output"
}
"$prefix/bin/tovi-register" "$server"
run_example
"$prefix/bin/tovi-register" --unregister "$server"
if output=$(run_example 2>&1); then
  echo "check-client-kit: the example still created its objects after unregistration" >&2
  exit 1
fi
if ! grep -q "0x80040154" <<<"$output"; then
  echo "check-client-kit: creation after unregistration failed otherwise: $output" >&2
  exit 1
fi
echo "after unregistration: $output"
echo "check-client-kit: passed"
