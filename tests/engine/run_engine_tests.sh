#!/bin/sh
# Builds and runs the engine unit tests on their own, without the plug-in build:
#   tests/engine/run_engine_tests.sh [gtest arguments]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${TMPDIR:-/tmp}/tq_engine_tests
nice g++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wsign-conversion -Wfloat-equal \
    -I"$root" -I"$root/plugin" -I"$root/tests/engine" \
    "$root"/plugin/engine/*.cpp "$root"/tests/engine/*.cpp \
    -lgtest -lgtest_main -pthread -o "$out"
"$out" "$@"
