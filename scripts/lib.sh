# Shared by the scripts: paths, logging and the wabt cache location.
# shellcheck shell=bash

QV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QV_CACHE="${QV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane}"
QV_WABT_VERSION="1.0.32"
QV_WABT_PATCH="$QV_ROOT/tools/wabt/interpreter.patch"

step() { printf '\n==> %s\n' "$*"; }
info() { printf '    %s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# The wabt build is keyed by its version and the checksum of our patch.
wabt_root() {
    local sum
    sum="$(sha256sum "$QV_WABT_PATCH" | cut -c1-16)"
    printf '%s/wabt-%s-%s' "$QV_CACHE" "$QV_WABT_VERSION" "$sum"
}

# ccache hits across clones in different folders.
export CCACHE_BASEDIR="$QV_ROOT"
export CCACHE_NOHASHDIR=1
# Files compiled with a precompiled header are cached only with these.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export QV_WABT_ROOT
QV_WABT_ROOT="$(wabt_root)"

# Debian's libnode108 (its V8 runs extension modules), unpacked beside wabt.
QV_LIBNODE_PACKAGES=(libnode108 libnode-dev)
export QV_LIBNODE_ROOT="$QV_CACHE/libnode108"

# Ninja's parallelism follows the machine.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
