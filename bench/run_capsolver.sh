#!/usr/bin/env bash
# Proof-of-work figures next to OpenSSL's own SHA-256 rates on this machine.
# Usage: bench/run_capsolver.sh [build-dir]   (configured with -DQUORBA_BUILD_BENCH=ON)
#
# Each of the solver's attempts hashes salt (32) + nonce (up to 13 digits):
# one 64-byte SHA-256 block. So the fair OpenSSL figure is one-block hashing,
# `-bytes 16` (16 bytes + padding = one block), in hashes/s; `-bytes 8192`
# gives the raw compression rate, counted here in 64-byte blocks/s (the
# ceiling no per-hash figure reaches). "cpus" is the CPUs this process may
# run on (`nproc` honours taskset/affinity), as the solver's figures use.
set -euo pipefail
build="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
cpus=$(nproc)
# "sha256 ... <n>k" at the given input size: thousands of bytes per second.
per_second() { # $1 = bytes per unit -> "<x>M units/s"
  awk -v unit="$1" '/^sha256/ { v=$NF; sub(/k$/, "", v); printf "%.2fM", v * 1000 / unit / 1e6 }'
}
speed() { # $1 = input bytes, rest = extra options
  local bytes=$1; shift
  openssl speed -seconds 3 "$@" -evp sha256 -bytes "$bytes" 2>/dev/null
}
echo "== CPUs this process may run on: $cpus (online: $(getconf _NPROCESSORS_ONLN))"
echo "== OpenSSL one-block hashing (openssl speed -evp sha256 -bytes 16), one core: $(speed 16 | per_second 16) hashes/s"
echo "== OpenSSL one-block hashing (openssl speed -evp sha256 -bytes 16 -multi $cpus): $(speed 16 -multi "$cpus" | per_second 16) hashes/s in total"
echo "== OpenSSL raw block rate (openssl speed -evp sha256 -bytes 8192), one core: $(speed 8192 | per_second 64) 64-byte blocks/s"
echo "== OpenSSL raw block rate (openssl speed -evp sha256 -bytes 8192 -multi $cpus): $(speed 8192 -multi "$cpus" | per_second 64) 64-byte blocks/s in total"
echo "== solver (hashes_per_core_per_s: one-block attempts per second on each thread)"
"$build/bench/bench_capsolver" --benchmark_counters_tabular=true
