#!/usr/bin/env bash
# Builds XARN with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test; then builds the thread tests with ThreadSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"

# The Debian package, which one of the tests installs under a real systemd.
scripts/package.sh

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXARN_SANITIZE=address,undefined
cmake --build build-test -j "$jobs"
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXARN_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target tsan_tests
(cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 600 -L tsan)

# Short fixed runs of the fuzzers for the caller's input, the translation of a
# caller's characters, the content of game archives, the bytes a watched caller
# is sent, an alien server's output, the game files the server reads, a proxy's
# header, the entries of the address lists and the web listener's request head
# and X-Forwarded-For, and the lines of the administrators' SSH key list
# (clang's libFuzzer).
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DXARN_FUZZ=ON -DXARN_BUILD_TESTS=OFF
cmake --build build-fuzz -j "$jobs" --target input_fuzz charset_fuzz archive_fuzz ansi_fuzz alien_fuzz game_files_fuzz \
  proxy_fuzz address_fuzz http_fuzz key_list_fuzz
build-fuzz/bin/input_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1
build-fuzz/bin/charset_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1
build-fuzz/bin/archive_fuzz -max_total_time=30 -max_len=8192 -print_final_stats=1
build-fuzz/bin/ansi_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1
build-fuzz/bin/alien_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1
build-fuzz/bin/game_files_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1
build-fuzz/bin/proxy_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1
build-fuzz/bin/address_fuzz -max_total_time=30 -max_len=256 -print_final_stats=1
build-fuzz/bin/key_list_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1
build-fuzz/bin/http_fuzz -max_total_time=30 -max_len=10000 -print_final_stats=1
