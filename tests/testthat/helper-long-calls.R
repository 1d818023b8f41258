# Calls that must outlast a trigger (a time limit, a signal) are sized on the
# machine at hand: how late R acts on the trigger, and how long a call of a
# given size takes, both depend on the processor, its load and the memory
# system, so both are measured in the run that relies on them.

# The seconds from `arm()` to the end of a busy R loop that the trigger it
# sets stops (an error or an interrupt), the longest of `tries`: the
# trigger's own delay and R's lateness in noticing it, here and now. A loop
# that nothing stops within `give_up` seconds counts as that long.
trigger_delay <- function(arm, disarm = function() NULL, tries = 3L, give_up = 10) {
  max(vapply(seq_len(tries), function(k) {
    start <- proc.time()[["elapsed"]]
    tryCatch({
      arm()
      repeat if (proc.time()[["elapsed"]] - start > give_up) break
    }, error = function(e) NULL, interrupt = function(e) NULL, finally = disarm())
    proc.time()[["elapsed"]] - start
  }, 0))
}

# A call that takes at least `need` seconds when left alone. `case$make(n)`
# builds inputs of n elements and returns the call on them; from `n` the size
# grows by the measured time of the call until it lasts long enough, but only
# as far as `budget` bytes allow at `case$bytes` per element. Returns the
# call, its size and its time; where even the largest size is too short, a
# NULL call and `why`.
#
# A first run on new inputs can cost several times what the runs after it
# cost (memory the machine touches for the first time, a virtual machine's
# host backing each page at its first touch, huge pages being assembled, a
# busy neighbour), and the tests run the call again and again. So a call
# that lasted long enough is run once more and the shorter of its two runs
# is its time: a time taken from a first run alone would have the tests
# stop calls later, relative to their length, than they mean to.
outlasting_call <- function(case, need, n, budget = large_call_budget()) {
  max_n <- floor(min(budget / case$bytes, .Machine$integer.max))
  n <- min(n, max_n)
  repeat {
    call <- case$make(n)
    took <- system.time(call())[["elapsed"]]
    if (took >= need) took <- min(took, system.time(call())[["elapsed"]])
    if (took >= need) return(list(call = call, n = n, took = took))
    if (n >= max_n) {
      limited <- if (is.finite(address_space_limit_mb())) {
        sprintf(", the address space being limited to %.0f Mb", address_space_limit_mb())
      } else ""
      return(list(call = NULL, n = n, took = took, why = sprintf(paste0(
        "%.3g s at n = %.3g, the largest size that %.0f Mb allow here%s, ",
        "is less than the %.3g s it must last"),
        took, n, budget / 2^20, limited, need)))
    }
    # the old inputs go before the new ones are made
    rm(call)
    invisible(gc())
    n <- min(max_n, ceiling(n * min(10, max(1.5, 1.25 * need / took))))
  }
}

# Long calls of both routines, by name, for outlasting_call(): each has
# `make(n)` and `bytes`, the peak memory per element of its inputs
# and the call together (working memory and result).
long_calls <- function() {
  list(
    unsorted = list(bytes = 53, make = function(n) {
      x <- rnorm(n); w <- runif(n)
      function() ng_pseudo_response_rcpp(x, w)
    }),
    unsorted_unweighted = list(bytes = 37, make = function(n) {
      x <- rnorm(n)
      function() ng_pseudo_response_rcpp(x)
    }),
    sorted = list(bytes = 33, make = function(n) {
      x <- cumsum(runif(n)); w <- runif(n)
      function() ng_pseudo_response_rcpp(x, w)
    }),
    # d is a: one vector less for the same work
    solver = list(bytes = 33, make = function(n) {
      a <- runif(n); b <- 4 + runif(n)
      function() solve_tridiag(a, b, a, a)
    })
  )
}
