# Sourced by the scripts in tools/: installs Debian packages that are missing.
# There is no CRAN here; every R package comes from Debian's r-cran-* packages.

need_debian_packages() {
    local missing=() pkg status
    for pkg in "$@"; do
        # Captured first: grep -q could close the pipe under pipefail.
        status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
        [ "$status" = "install ok installed" ] || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # (waiting for another apt-get or dpkg to finish, rather than failing)
    local wait=(-o DPkg::Lock::Timeout=1800)
    $sudo apt-get "${wait[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait[@]}" install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# A library the current user can write to, first on R's search path.
user_library() {
    Rscript -e 'lib <- Sys.getenv("R_LIBS_USER"); dir.create(lib, recursive = TRUE, showWarnings = FALSE); cat(normalizePath(lib))'
}
