# Sourced by the project's scripts: where things are, and which Python 3.12 to use.
# ZORBIC_PYTHON overrides the interpreter; ZORBIC_BUILD the build folder. find_python312 is the
# one rule for the interpreter: the scripts build with the virtual environment made from it, and
# CMake asks it too when it is configured without an interpreter (CMakeLists.txt).
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${ZORBIC_BUILD:-$ROOT/build}
VENV=$ROOT/.venv
find_python312() {
    if [ -n "${ZORBIC_PYTHON:-}" ]; then echo "$ZORBIC_PYTHON"; return; fi
    local p
    # pyenv's shim answers to the name even when no 3.12 is selected: ask it for a version.
    if p=$(command -v python3.12) && "$p" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
        echo "$p"; return
    fi
    for p in $(ls -d "$HOME"/.pyenv/versions/3.12*/bin/python3.12 2>/dev/null | sort -V -r); do
        echo "$p"; return
    done
    return 1
}
# The ctest that belongs to the cmake which configured build folder $1 (the venv's; a bare
# `ctest` on PATH may be another version or missing).
build_ctest() {
    local ctest
    ctest=$(sed -n 's/^CMAKE_CTEST_COMMAND:INTERNAL=//p' "$1/CMakeCache.txt")
    [ -x "$ctest" ] || { echo "no ctest recorded in $1/CMakeCache.txt" >&2; return 1; }
    echo "$ctest"
}
