# SPDX-License-Identifier: MIT
# lib.sh: what scripts/run-tests and scripts/run-bench share.  Sourced, not run.

# Installs the Debian packages named, when any of them is missing; where
# apt-get cannot run (no root, no network) it says so and goes on, and the
# step that needs the package reports what is missing.
need_packages() {
    local missing=()
    for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing ${missing[*]}"
    if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null; }; then
        echo "== could not install ${missing[*]}; going on without"
    fi
}

# The Debian package of clang's sanitizer and fuzzer runtime for the
# installed clang (libclang-rt-14-dev for clang 14).
clang_runtime_package() {
    local major
    major=$(clang --version 2>/dev/null | grep -o 'version [0-9]*' | grep -o '[0-9]*$' | head -n 1)
    echo "libclang-rt-${major:-14}-dev"
}
