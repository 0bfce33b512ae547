#!/usr/bin/env bash
# Builds sorrelvex and runs every test: the C++ suite (plain and under ASan+UBSan),
# bounded libFuzzer runs of the MCAP and TOML readers (FUZZ_SECONDS each, default 30),
# pytest against the sanitized extension, then the abi3 wheel under Python 3.12 and
# 3.13. Exits non-zero on the first failure.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_system_packages
# pytest, and the MCAP writer with its codecs: it writes the C++ reader's compressed
# test recordings and the recordings of the Python MCAP tests.
PY_TEST_PACKAGES=(pytest hypothesis mcap zstandard lz4)
make_venv .venv312 3.12 scikit-build-core cmake ninja "${PY_TEST_PACKAGES[@]}"
export PATH=$ROOT/.venv312/bin:$PATH

step() { printf '\n==== %s\n' "$*"; }

step "MCAP recordings for the C++ tests"
.venv312/bin/python tests/fixtures/make_mcap_fixtures.py build/mcap-fixtures
export SORRELVEX_MCAP_FIXTURES=$ROOT/build/mcap-fixtures

step "C++ tests"
cmake -S . -B build/cpp -G Ninja -DSORRELVEX_TESTS=ON -DSORRELVEX_PYTHON=OFF >/dev/null
cmake --build build/cpp -j "$JOBS"
build/cpp/sorrelvex_tests --gtest_brief=1

step "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORRELVEX_SANITIZE=ON \
  -DSORRELVEX_TESTS=ON -DSORRELVEX_PYTHON=ON -DPython_EXECUTABLE="$ROOT/.venv312/bin/python" >/dev/null
cmake --build build/asan -j "$JOBS"
build/asan/sorrelvex_tests --gtest_brief=1

step "MCAP reader and TOML readers under libFuzzer (${FUZZ_SECONDS:-30} s each)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DSORRELVEX_FUZZ=ON \
  -DSORRELVEX_PYTHON=OFF >/dev/null
cmake --build build/fuzz --target mcap_reader_fuzz toml_fuzz -j "$JOBS"
rm -rf build/fuzz/seeds && mkdir -p build/fuzz/seeds build/fuzz/corpus build/fuzz/toml-corpus
cp ../shared/mcap-conformance/*/*.mcap build/fuzz/seeds/
find build/mcap-fixtures -name '*.mcap' -size -64k -exec cp {} build/fuzz/seeds/ \;
# fuzz NAME DICT_ARGS... CORPUS... : a bounded run; on a finding, its log and a failure.
fuzz() {
  local name=$1
  shift
  build/fuzz/"$name" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ "$@" 2>build/fuzz/"$name".log \
    || { tail -n 60 build/fuzz/"$name".log; exit 1; }
  echo "$name: $(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' build/fuzz/"$name".log | tr -s ' ' | tr '\n' ' ')"
}
fuzz mcap_reader_fuzz -dict=tests/fuzz/mcap.dict build/fuzz/corpus build/fuzz/seeds
fuzz toml_fuzz -dict=tests/fuzz/toml.dict build/fuzz/toml-corpus tests/fuzz/toml_seeds

step "pytest against the sanitized extension (Python 3.12)"
rm -rf build/asan-stage && mkdir -p build/asan-stage/sorrelvex
cp python/sorrelvex/*.py build/asan-stage/sorrelvex/
cp build/asan/_native*.so build/asan-stage/sorrelvex/
# libstdc++ is preloaded with libasan: the interpreter does not link it, and ASan's
# __cxa_throw interceptor must find it at start-up or the first C++ throw aborts.
PYTHONPATH=$ROOT/build/asan-stage PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  .venv312/bin/python -m pytest -q -p no:cacheprovider

step "abi3 wheel"
rm -rf dist
.venv312/bin/python -m pip wheel -q --no-deps -w dist .
wheel=$(ls dist/sorrelvex-*-cp312-abi3-*.whl)

for version in 3.12 3.13; do
  step "pytest on the installed wheel (Python $version)"
  venv=.venv${version/./}
  make_venv "$venv" "$version" "${PY_TEST_PACKAGES[@]}"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
  (cd tests/python && "$ROOT/$venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$ROOT" -c "$ROOT/pyproject.toml" .)
done
