#!/usr/bin/env bash
# Proof-of-work figures next to OpenSSL's own SHA-256 rate on this machine.
# Usage: bench/run_capsolver.sh [build-dir]   (configured with -DQUORBA_BUILD_BENCH=ON)
set -euo pipefail
build="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
cores=$(nproc)
rate() { # "sha256  <n>k" (thousands of bytes/s at 64-byte inputs) -> hashes/s
  awk '/^sha256/ { v=$2; sub(/k$/, "", v); printf "%.2fM hashes/s", v * 1000 / 64 / 1e6 }'
}
echo "== openssl speed -evp sha256 -bytes 64, one core:  $(openssl speed -seconds 3 -evp sha256 -bytes 64 2>/dev/null | rate)"
echo "== openssl speed -evp sha256 -bytes 64 -multi $cores: $(openssl speed -seconds 3 -multi "$cores" -evp sha256 -bytes 64 2>/dev/null | rate) in total"
echo "== solver"
"$build/bench/bench_capsolver" --benchmark_counters_tabular=true
