# Shared set-up of the example and test commands: system packages, the Python 3.12
# interpreter and the project's virtual environments. Sourced, not run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
JOBS=$(nproc)

SYSTEM_PACKAGES=(g++ pkg-config ninja-build libsodium-dev libtomlplusplus-dev libzstd-dev
                 liblz4-dev zlib1g-dev libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
                 clang-19 libclang-rt-19-dev)

install_system_packages() {
  local missing=()
  for package in "${SYSTEM_PACKAGES[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "installing system packages: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# find_python 3.12 -> path of a working python3.12 interpreter (pyenv, then PATH).
find_python() {
  local version=$1 candidate
  for candidate in $(ls -d /root/.pyenv/versions/"$version".*/bin/python3 2>/dev/null | sort -Vr) \
                   $(command -v "python$version" 2>/dev/null); do
    if "$candidate" -c 'import sys' >/dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
  echo "no working Python $version found" >&2
  return 1
}

# make_venv DIR VERSION PACKAGES... -> a virtual environment with the packages.
make_venv() {
  local dir=$1 version=$2
  shift 2
  [[ -x $dir/bin/python ]] || "$(find_python "$version")" -m venv "$dir"
  "$dir/bin/python" -m pip install -q --disable-pip-version-check "$@"
}
