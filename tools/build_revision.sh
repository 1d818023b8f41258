# Sourced by bench/compare.sh and tools/same_bits.sh: builds one revision of a
# checkout into a private library, in a directory of its own.
#
#   build_revision CHECKOUT REV DIR LABEL
#
# REV is a git revision of CHECKOUT, or `worktree` for its working tree as it
# is now, uncommitted changes included (but for objects of an earlier build).
# The package goes to DIR/lib (DIR/src holds its sources, DIR/install.log the
# log); on failure the log is shown and the script exits.
build_revision() {
    local checkout=$1 rev=$2 dir=$3 label=$4
    mkdir -p "$dir/src" "$dir/lib"
    local described
    if [ "$rev" = worktree ]; then
        (cd "$checkout" &&
            tar --exclude='*.o' --exclude='*.so' --exclude='*.dll' -cf - DESCRIPTION NAMESPACE R src) |
            tar -xf - -C "$dir/src"
        described="the working tree of $checkout"
    else
        git -C "$checkout" archive "$rev" DESCRIPTION NAMESPACE R src | tar -x -C "$dir/src"
        described="$rev = $(git -C "$checkout" rev-parse --short "$rev^{commit}")"
    fi
    echo "building $label ($described)"
    if ! MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-test-load --library="$dir/lib" "$dir/src" \
        > "$dir/install.log" 2>&1; then
        cat "$dir/install.log"
        exit 1
    fi
}
