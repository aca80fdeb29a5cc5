#!/usr/bin/env bash
# Exit status 0 when the given clang++ (default: clang++) can build a
# libFuzzer target with the address and undefined-behaviour sanitizers.
set -u
cxx=${1:-clang++}
command -v "$cxx" >/dev/null 2>&1 || exit 1
dir=$(mktemp -d "${TMPDIR:-/tmp}/have-libfuzzer-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cat >"$dir/t.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
CPP
"$cxx" -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1 && "$dir/t" -runs=1 >/dev/null 2>&1
