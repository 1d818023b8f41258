# Sourced by the memory-safety scripts in tools/: installs kestovane into a
# private library with extra compiler flags. The sources are copied first, so
# that no object file lands in the work tree (tools/test.sh builds there).

# install_private WORK NAME MAKEVARS_TEXT: builds into WORK/lib-NAME and
# prints that library's path; on failure prints the install log to stderr.
install_private() {
    local work=$1 name=$2 makevars_text=$3
    local src="$work/src-$name" lib="$work/lib-$name" log="$work/install-$name.log"
    mkdir -p "$src" "$lib"
    cp -R DESCRIPTION NAMESPACE R src "$src/"
    rm -f "$src"/src/*.o "$src"/src/*.so
    printf '%s\n' "$makevars_text" > "$work/$name.mk"
    if ! R_MAKEVARS_USER="$work/$name.mk" R CMD INSTALL --no-test-load \
            --library="$lib" "$src" > "$log" 2>&1; then
        cat "$log" >&2
        return 1
    fi
    printf '%s\n' "$lib"
}

# The sanitizer flags, for compiling and for linking.
sanitizer_flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
# The C++ flags of the sanitizer builds: -O1 keeps the stack traces readable;
# _GLIBCXX_ASSERTIONS adds the bounds checks of the standard library's
# containers.
sanitizer_cxxflags="-g -O1 $sanitizer_flags -D_GLIBCXX_ASSERTIONS"

# install_sanitized WORK: an AddressSanitizer and UndefinedBehaviorSanitizer
# build (gcc) into WORK/lib-asan; prints the library's path.
install_sanitized() {
    local work=$1 lib
    lib=$(install_private "$work" asan "CXX17FLAGS = $sanitizer_cxxflags
LDFLAGS += $sanitizer_flags") || return 1
    local so="$lib/kestovane/libs/kestovane.so" needed
    # Captured first: grep -q could close the pipe on ldd under pipefail.
    needed=$(ldd "$so")
    if ! grep -q libasan <<< "$needed" || ! grep -q libubsan <<< "$needed"; then
        echo "$so is not linked against the sanitizer runtimes" >&2
        return 1
    fi
    printf '%s\n' "$lib"
}

# Runs a command with the sanitizer runtimes preloaded: R itself is not
# instrumented, so they must come first. Leak detection is off because R's
# own heap is still live at exit. Any report ends the process.
with_sanitizers() {
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
    ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:detect_stack_use_after_return=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$@"
}

# The number of sanitizer report lines in a log.
sanitizer_reports() {
    grep -c -E 'runtime error|ERROR: AddressSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$1" || true
}

# test_summary LOG: prints the closing "tests: ..." line of a test run's log
# ("tests: did not finish" where there is none); fails unless it reports no
# failure.
test_summary() {
    local line
    line=$(grep '^tests: ' "$1" | tail -n 1 || true)
    if [ -z "$line" ]; then
        echo "tests: did not finish"
        return 1
    fi
    echo "$line"
    grep -q -E '^tests: [0-9]+ passed, 0 failed' <<< "$line"
}

# Seconds since the epoch, for the timings the scripts print.
now() { date +%s; }
