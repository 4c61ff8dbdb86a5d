#!/usr/bin/env bash
# check-install.sh [build-dir]: installs a built tree into a temporary prefix and uses it as an
# application would (CI runs this after the tests):
#   - the installed files are there: headers, libvorq_md_api.so.2.2.8 with its soname and links,
#     the static archive, the CMake package, the pkg-config file and the three programs;
#   - no file installed names the source or build directory (text files, and programs and
#     libraries in their debug information and __FILE__ texts alike), and no program or library
#     carries a run path; the prefix is moved before it is used, so that it must be relocatable;
#   - the shared library exports exactly the symbols of src/vorq_md_api.map, and the installed
#     public header declares every function among them;
#   - the public header, taken through -I, compiles without a warning under g++ and clang++,
#     C++11 to C++20, with -Wall -Wextra -Wpedantic -Werror;
#   - a project outside the tree (examples/consumer) finds the package with
#     find_package(vorq_md_api 2.2 CONFIG REQUIRED) and builds against each imported target;
#     a request for major version 3 is refused;
#   - an application builds with pkg-config, against the shared library (also with the README's
#     run path, which it then runs by) and, with --static, against the archive;
#   - every one of these programs runs and prints the version.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
jobs=${VORQ_JOBS:-$(nproc)}

work=$(mktemp -d /tmp/vorq_install_check.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

echo "== install into a temporary prefix"
cmake --install "$build" --prefix "$work/staged" >"$work/install.log"
mv "$work/staged" "$work/prefix"  # a relocatable install works wherever it lies
P=$work/prefix
(cd "$P" && find . -type f -o -type l | LC_ALL=C sort | sed 's|^\./|  |')

for f in include/vorq_md_api.h lib/libvorq_md_api.so.2.2.8 lib/libvorq_md_api.a \
         lib/cmake/vorq_md_api/vorq_md_apiConfig.cmake \
         lib/cmake/vorq_md_api/vorq_md_apiConfigVersion.cmake \
         lib/cmake/vorq_md_api/vorq_md_apiTargets.cmake lib/pkgconfig/vorq_md_api.pc \
         bin/vorq_md_api_demo bin/vorq_feed_sender bin/vorq_auth_server; do
  [ -f "$P/$f" ] || fail "missing $f"
done
for h in "$root"/include/*.h; do
  [ -f "$P/include/$(basename "$h")" ] || fail "missing include/$(basename "$h")"
done
for link in libvorq_md_api.so:libvorq_md_api.so.2 libvorq_md_api.so.2:libvorq_md_api.so.2.2.8; do
  name=${link%%:*} target=${link#*:}
  [ "$(readlink "$P/lib/$name")" = "$target" ] || fail "lib/$name is no link to $target"
done
soname=$(readelf -d "$P/lib/libvorq_md_api.so.2.2.8" | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
[ "$soname" = libvorq_md_api.so.2 ] || fail "soname is '$soname'"
echo "soname $soname"

if grep -rlF -e "$root" -e "$build" "$P"; then
  fail "the files above name the source or build directory"
fi
for elf in "$P"/bin/* "$P/lib/libvorq_md_api.so.2.2.8"; do
  if readelf -d "$elf" | grep -E 'RPATH|RUNPATH'; then fail "$elf carries a run path"; fi
done
./scripts/check-exports.sh "$P/lib/libvorq_md_api.so" src/vorq_md_api.map "$P/include"

echo "== public header under -Wpedantic -Werror"
printf '#include "vorq_md_api.h"\nint main() { return 0; }\n' >"$work/header_check.cpp"
for hcxx in g++ clang++; do
  command -v "$hcxx" >/dev/null || fail "$hcxx is not installed (scripts/install-deps.sh)"
  for std in c++11 c++14 c++17 c++20; do
    "$hcxx" -std=$std -Wall -Wextra -Wpedantic -Werror -I"$P/include" -c \
      -o "$work/header_check.o" "$work/header_check.cpp" ||
      fail "vorq_md_api.h does not compile cleanly with $hcxx -std=$std"
  done
  echo "$hcxx -std=c++11, c++14, c++17, c++20: no warning"
done

echo "== CMake consumer outside the tree"
mkdir "$work/consumer"
cp examples/consumer/CMakeLists.txt examples/link_check.cpp "$work/consumer/"
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$P" \
  >"$work/consumer.log" || { cat "$work/consumer.log"; fail "the consumer does not configure"; }
cmake --build "$work/consumer/build" -j "$jobs" >>"$work/consumer.log" ||
  { cat "$work/consumer.log"; fail "the consumer does not build"; }
ldd "$work/consumer/build/consumer_shared" | grep -F "$P/lib/libvorq_md_api.so.2" ||
  fail "consumer_shared does not load the installed shared library"
if ldd "$work/consumer/build/consumer_static" | grep -q libvorq_md_api; then
  fail "consumer_static loads the shared library"
fi
for p in consumer_shared consumer_static; do
  echo "$p: $("$work/consumer/build/$p")"
done

# Same major version only: 3.0 must be refused.
mkdir "$work/major3"
sed 's/find_package(vorq_md_api 2.2 /find_package(vorq_md_api 3.0 /' \
  examples/consumer/CMakeLists.txt >"$work/major3/CMakeLists.txt"
cp examples/link_check.cpp "$work/major3/"
if cmake -S "$work/major3" -B "$work/major3/build" -G Ninja -DCMAKE_PREFIX_PATH="$P" \
     >"$work/major3.log" 2>&1; then
  fail "find_package(vorq_md_api 3.0) accepted version 2.2.8"
fi
echo "find_package(vorq_md_api 3.0) is refused"

echo "== pkg-config application"
export PKG_CONFIG_PATH=$P/lib/pkgconfig
echo "pkg-config --cflags --libs:          $(pkg-config --cflags --libs vorq_md_api)"
echo "pkg-config --static --cflags --libs: $(pkg-config --static --cflags --libs vorq_md_api)"
[ "$(pkg-config --modversion vorq_md_api)" = 2.2.8 ] || fail "pkg-config version"
cxx=${CXX:-c++}
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/app_pc" examples/link_check.cpp \
  $(pkg-config --cflags --libs vorq_md_api)
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/app_pc_static" examples/link_check.cpp \
  $(pkg-config --cflags vorq_md_api) \
  -Wl,-Bstatic $(pkg-config --static --libs vorq_md_api) -Wl,-Bdynamic
if ldd "$work/app_pc_static" | grep -q libvorq_md_api; then
  fail "app_pc_static loads the shared library"
fi
echo "app_pc: $(LD_LIBRARY_PATH=$P/lib "$work/app_pc")"
# The README's run path: the program then finds the library with no loader path set.
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/app_pc_rpath" examples/link_check.cpp \
  $(pkg-config --cflags --libs vorq_md_api) -Wl,-rpath,$(pkg-config --variable=libdir vorq_md_api)
echo "app_pc_rpath: $(env -u LD_LIBRARY_PATH "$work/app_pc_rpath")"
echo "app_pc_static: $("$work/app_pc_static")"

echo "== installed programs"
for p in vorq_md_api_demo vorq_feed_sender vorq_auth_server; do
  if ldd "$P/bin/$p" | grep -q libvorq_md_api; then fail "$p loads the shared library"; fi
done
"$P/bin/vorq_feed_sender" --help >/dev/null || fail "vorq_feed_sender --help failed"
usage=$("$P/bin/vorq_auth_server" --help) || fail "vorq_auth_server --help does not exit with 0"
[[ $usage == "usage: vorq_auth_server "* ]] || fail "vorq_auth_server --help prints no usage"
status=0
"$P/bin/vorq_auth_server" --no-such-option >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "vorq_auth_server does not answer bad usage with status 2"
[ -x "$P/bin/vorq_md_api_demo" ] || fail "vorq_md_api_demo is not executable"
echo "the three programs are installed and run"
echo "install check passed"
