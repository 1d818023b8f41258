// What the processor's divider allows the block solve, measured apart from
// the package: the time of one row of forward elimination when each row
// waits on the last (a chain of multiply, subtract and divide, as
// eliminate_next in src/thomas_rows.h), the same chain run as two
// independent lanes (two blocks at once, as the back pass forms them), and
// the throughput of independent divisions. The first bounds the forward
// sweep from below, the last the back pass (its divisions a row times the
// time of one). Plain C++, no R; built and run by bench/divider_probe.sh.
#include <chrono>
#include <cstdio>
#include <vector>

#pragma GCC optimize("fp-contract=off")

namespace {

template <class F>
double ns_per(int rows, int rounds, F f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best / rows;
}

volatile double sink;

} // namespace

int main() {
    const int n = 1 << 20;
    std::vector<double> a(n), b(n), c(n), d(n), out(n);
    for (int i = 0; i < n; ++i) {
        a[i] = 0.25 + (i % 7) * 0.01;
        b[i] = 2.0 + (i % 5) * 0.03;
        c[i] = 0.3 + (i % 3) * 0.02;
        d[i] = 1.0 + (i % 11) * 0.1;
    }
    const int rounds = 15;
    // One chain: row i waits on row i - 1 (c' and d').
    const double chain = ns_per(n, rounds, [&] {
        double cp = 0.0, dp = 0.0;
        for (int i = 0; i < n; ++i) {
            const double den = b[i] - a[i] * cp;
            cp = c[i] / den;
            dp = (d[i] - a[i] * dp) / den;
            out[i] = dp;
        }
        sink = cp;
    });
    // Two independent chains, one in each half: two rows per step.
    const double two_chains = ns_per(n, rounds, [&] {
        double cp0 = 0.0, dp0 = 0.0, cp1 = 0.0, dp1 = 0.0;
        const int h = n / 2;
        for (int i = 0; i < h; ++i) {
            const double den0 = b[i] - a[i] * cp0;
            const double den1 = b[h + i] - a[h + i] * cp1;
            cp0 = c[i] / den0;
            cp1 = c[h + i] / den1;
            dp0 = (d[i] - a[i] * dp0) / den0;
            dp1 = (d[h + i] - a[h + i] * dp1) / den1;
            out[i] = dp0;
            out[h + i] = dp1;
        }
        sink = cp0 + cp1;
    });
    // Independent divisions: no division waits on another.
    const double division = ns_per(n, rounds, [&] {
        for (int i = 0; i < n; ++i) out[i] = d[i] / b[i];
        sink = out[n - 1];
    });
    std::printf("one chain of elimination:        %.2f ns a row\n", chain);
    std::printf("two chains side by side:         %.2f ns a row\n", two_chains);
    std::printf("independent divisions:           %.2f ns each\n", division);
    return 0;
}
