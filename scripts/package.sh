#!/usr/bin/env bash
# The Debian packages: builds them with CPack (cmake/package.cmake) from a
# build for prefix /usr, checks them with lintian (no errors), unpacks them
# with dpkg -x into a scratch folder (nothing is installed: this machine's
# /usr stays as it is) and builds C, C++ and Fortran consumers against that
# folder alone:
#   - the CMake consumer project of the install test (find_package(kestrin)
#     from the unpacked tree; C, C++ with LAPACK, a host loading the module),
#   - with pkg-config (PKG_CONFIG_SYSROOT_DIR at the scratch folder): the C
#     client, whose trace must equal the one of the same client built in the
#     tree, the Fortran client, whose trace must equal the C one, and the C++
#     example, whose output must equal the tree's example's (time aside).
# The packages are left in build-package/packages.
# Usage: scripts/package.sh      Environment: JOBS (default min(nproc, 8)).
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
src=$PWD
dir=build-package
for tool in cpack lintian dpkg-deb dpkg-shlibdeps pkg-config gfortran; do
  command -v "$tool" >/dev/null || { echo "package: $tool not found (scripts/install-deps.sh package)" >&2; exit 2; }
done

echo "package: build for /usr"
mkdir -p "$dir"
{ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_SKIP_INSTALL_RPATH=ON -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_PYTHON=OFF \
    -DKESTRIN_BUILD_BENCH=OFF && cmake --build "$dir" -j"$JOBS"; } >"$dir/build.log" 2>&1 ||
  { cat "$dir/build.log"; exit 1; }
rm -rf "$dir/packages" "$dir/_CPack_Packages"
(cd "$dir" && cpack -G DEB -B "$PWD/packages" >cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }
rm -rf "$dir/packages/_CPack_Packages"
debs=("$dir"/packages/*.deb)
echo "package: ${#debs[@]} packages: $(cd "$dir/packages" && echo ./*.deb | sed 's|\./||g')"

echo "package: lintian"
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$dir/lintian.txt" 2>&1 || lintian_status=$?
grep -v "^running with root privileges" "$dir/lintian.txt" || true
[ $lintian_status -eq 0 ] || { echo "package: lintian reports errors (status $lintian_status)" >&2; exit 1; }

root=$src/$dir/unpacked
rm -rf "$root"
for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
multiarch=$(gcc -print-multiarch)
libdir=$root/usr/lib/$multiarch
[ -f "$libdir/libkestrin.so.0" ] || { echo "package: no libkestrin.so.0 in $libdir" >&2; exit 1; }
# The packaged libraries have no RUNPATH (Debian's rule): programs built
# here find them through the loader's path, as they would in /usr.
export LD_LIBRARY_PATH=$libdir
work=$src/$dir/consumers
rm -rf "$work"
mkdir -p "$work"

echo "package: CMake consumer (find_package(kestrin) from the unpacked packages)"
cmake -S tests/install/consumer -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DKESTRIN_EXPECTED_VERSION="$(
    sed -n 's/^Version: \([0-9.]*\)$/\1/p' "$libdir/pkgconfig/kestrin.pc")" >"$work/cmake.log"
grep -q "kestrin .* from $libdir/cmake/kestrin" "$work/cmake.log" ||
  { echo "package: find_package(kestrin) took another kestrin:" >&2; cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/cmake" -j"$JOBS" >/dev/null
for program in consumer kestrin_then_lapack lapack_then_kestrin module_host cpp_then_lapack; do
  out=$("$work/cmake/$program")
  grep -q ": solved" <<<"$out" || { echo "package: $program printed: $out" >&2; exit 1; }
  # Bound to the unpacked libraries, not to any other kestrin.
  if [ "$program" != module_host ]; then
    ldd "$work/cmake/$program" | grep "libkestrin.so.0 => $libdir/" >/dev/null ||
      { echo "package: $program is not bound to $libdir:" >&2; ldd "$work/cmake/$program" >&2; exit 1; }
  fi
done

echo "package: pkg-config consumers (C, Fortran, C++)"
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
read -r -a pc_c <<<"$(pkg-config --cflags --libs kestrin)"
read -r -a pc_cpp <<<"$(pkg-config --cflags --libs kestrin-cpp)"
read -r -a fp <<<"$(pkg-config --variable=reproducible_cflags kestrin)"
gcc -Wall "${fp[@]}" clients/linked_client.c clients/box_rosenbrock.c clients/hex_print.c \
  -Iclients "${pc_c[@]}" -o "$work/c_client"
# The client uses the module kestrin_constants, compiled from the packaged
# source as a Fortran user compiles it.
gfortran "${fp[@]}" -J"$work" "$root/usr/include/kestrin_constants.f90" clients/fortran_client.f90 \
  clients/fortran_print.f90 "${pc_c[@]}" -o "$work/fortran_client"
g++ "${fp[@]}" examples/minimize_rosenbrock.cpp "${pc_cpp[@]}" -o "$work/cpp_example"
# The C client built against the packages traces exactly what the tree's
# build of it traces; the Fortran client what the C one does.
cmake -DMODE=twins -DFIRST="$work/c_client" -DSECOND="$dir/clients/kestrin_linked_client" \
  -DOUT="$work/twins" -P clients/compare_traces.cmake
cmake -DMODE=fortran -DFIRST="$work/fortran_client" -DSECOND="$work/c_client" \
  -DOUT="$work/fortran" -P clients/compare_traces.cmake
mask_time() { sed -E 's/^( +[0-9]+ .*) +[0-9]+\.[0-9]{3}$/\1 TIME/; s/^ *[0-9]+\.[0-9]+ s: .*/TIME/'; }
"$work/cpp_example" | mask_time >"$work/cpp_example.txt"
"$dir/examples/minimize_rosenbrock" | mask_time >"$work/tree_example.txt"
diff "$work/tree_example.txt" "$work/cpp_example.txt" ||
  { echo "package: the C++ example built against the packages prints otherwise" >&2; exit 1; }
echo "package: lintian clean of errors; C, C++ and Fortran consumers built and ran against $root"
