#!/bin/sh
# Installs the build into a staging root and builds the consumer programs
# against it, once with the CMake package and once with pkg-config.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build="$1"
src="$2"
stage="$(mktemp -d /tmp/zoltce_install.XXXXXX)"
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" >/dev/null
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
root="$stage$prefix"
libdir="$(dirname "$(find "$root" -name 'libzoltcontentextract.so' | head -n1)")"
[ -n "$libdir" ] || { echo "library not installed" >&2; exit 1; }
for f in include/zoltce/zoltce.h include/zoltce/common.h; do
  [ -f "$root/$f" ] || { echo "missing $f" >&2; exit 1; }
done

# The Dask driver, beside the command it runs by default.
[ -x "$root/bin/zoltce" ] && "$root/bin/zoltce-dask" --help >/dev/null || { echo "zoltce-dask not installed beside zoltce" >&2; exit 1; }

cmake -S "$src/tests/consumer" -B "$stage/consumer-cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$stage/consumer-cmake" >/dev/null
for program in consumer interface; do
  LD_LIBRARY_PATH="$libdir" "$stage/consumer-cmake/$program"
done

PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --exists zoltcontentextract
# The staged library's run path names the real prefix, so show the linker
# where its own dependencies stand in the staging root.
for program in consumer interface; do
  # shellcheck disable=SC2046
  c++ -std=c++17 -Wall -Wextra -Werror "$src/tests/consumer/$program.cpp" -o "$stage/$program-pc" \
    -Wl,-rpath-link,"$libdir" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zoltcontentextract)
  LD_LIBRARY_PATH="$libdir" "$stage/$program-pc"
done

# The installed daemon, with the installed configuration and plug-ins, serves
# the consumer built against the installed library.
daemon="$(find "$stage" -type f -name zoltcontentextractd | head -n1)"
conf="$(find "$stage" -path '*/zoltce/conf/defaults' | head -n1)"
plugins="$(dirname "$(find "$stage" -name 'text.so' | head -n1)")"
[ -n "$daemon" ] && [ -n "$conf" ] && [ -d "$plugins" ] || { echo "daemon, defaults or plug-ins not installed" >&2; exit 1; }
mkdir "$stage/run" "$stage/ext"
LD_LIBRARY_PATH="$libdir" "$daemon" --socket "$stage/run/d.sock" --pid-file "$stage/run/d.pid" \
  --conf "$conf" --extensions "$stage/ext" --plugins "$plugins" --workers 1 &
daemon_pid=$!
trap 'kill "$daemon_pid" 2>/dev/null || true; rm -rf "$stage"' EXIT
for _ in $(seq 50); do [ -S "$stage/run/d.sock" ] && break; sleep 0.1; done
printf 'hello\n' > "$stage/note.txt"
LD_LIBRARY_PATH="$libdir" "$stage/interface-pc" "$stage/note.txt"
LD_LIBRARY_PATH="$libdir" "$stage/consumer-cmake/consumer" "$stage/run/d.sock" "$stage/note.txt"
kill -TERM "$daemon_pid"
wait "$daemon_pid"
trap 'rm -rf "$stage"' EXIT
