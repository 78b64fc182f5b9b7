#!/bin/sh
# Every strong symbol the library exports lies in its namespace (the
# sanitizer build adds its own instrumentation symbols, which do not count).
# usage: exports_test.sh LIBRARY
set -eu
bad="$(nm -D --defined-only -C "$1" | awk '$2 ~ /^[TDBR]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
  grep -v -E '^((vtable|typeinfo|typeinfo name) for )?ZOLT::CONTENT_EXTRACT::' |
  grep -v -E '^(_init|_fini)$' |
  grep -v -E '^__(odr_)?asan' || true)"
if [ -n "$bad" ]; then
  echo "exported outside ZOLT::CONTENT_EXTRACT:" >&2
  echo "$bad" >&2
  exit 1
fi
