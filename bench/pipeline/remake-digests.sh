#!/usr/bin/env bash
# Makes tests/stream/ByteIdentityDigests.inc again after an intended change of the output
# (a new built-in printer profile, screen or colour conversion, proven by the colour and tone
# tests): the working tree is copied, its filter is built and the byte-identity test prints
# its digests. From then on the test holds every later change to those streams.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The tracked files as they are in the working tree (resources and test included).
(cd "$ROOT" && git ls-files -z | tar --null -T - -cf -) | tar -x -C "$WORK"
cmake -S "$WORK" -B "$WORK/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSAIC_BUILD_TESTS=ON >/dev/null
cmake --build "$WORK/build" -j2 --target mosaicPrint stream_byte_identity_test >/dev/null
MOSAIC_FILTER="$WORK/build/filter/mosaicPrint" MOSAIC_PRINT_DIGESTS=1 \
  "$WORK/build/tests/stream/stream_byte_identity_test" --gtest_filter='*Streams*' | grep '^    {' \
  >"$ROOT/tests/stream/ByteIdentityDigests.inc"
echo "wrote $(grep -c . "$ROOT/tests/stream/ByteIdentityDigests.inc") digests to tests/stream/ByteIdentityDigests.inc"
