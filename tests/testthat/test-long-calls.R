# Long and large calls: R can interrupt them, vectors too long for 32-bit
# indices are refused before anything is expanded or copied, and working
# memory that cannot be had is an R error that says whose and how much.

test_that("a time limit stops a long call, which leaves nothing behind", {
  # R checks its time limits where it checks for a user interrupt (Ctrl-C),
  # so a limit shows without a terminal that the loops give R that chance;
  # the call then ends with R's own condition. R notices a limit late, by
  # tens of milliseconds that depend on the machine and its load, so each
  # call is sized to take, left alone, ten times as long as R takes here to
  # stop a busy R loop under the same limit. The calls are then stopped
  # half way through (of the shorter of two runs when sized): a sorted
  # call's working memory comes after its result's pages are faulted in, at
  # about 40 % of its time, so a stop at half is once it exists, and before
  # the end of any run that is not twice as fast as those two.
  skip_on_cran()
  limit <- 0.02
  stopped <- function(call, after = limit) {
    value <- NULL
    condition <- tryCatch({
      setTimeLimit(elapsed = after, transient = TRUE)
      value <- call()
      NULL
    }, error = function(e) e, interrupt = function(e) e, finally = setTimeLimit())
    list(value = value, condition = condition)
  }
  need <- 10 * trigger_delay(function() setTimeLimit(elapsed = limit, transient = TRUE),
                             disarm = setTimeLimit)
  # What three runs of `run()` leave behind: in R objects (held), in the
  # resident size and in the address space, with what they wrote meanwhile
  # (the rise of the peak resident size over each run, added up); NA for
  # that where the system cannot reset the peak.
  left_by_three <- function(run) {
    held_before <- held_mb()
    resident_before <- process_status_mb("VmRSS")
    size_before <- process_status_mb("VmSize")
    touched <- 0
    for (k in 1:3) {
      resident_at_start <- process_status_mb("VmRSS")
      if (!reset_peak_resident()) touched <- NA
      run()
      touched <- touched + process_status_mb("VmHWM") - resident_at_start
    }
    list(held = held_mb() - held_before,
         resident = process_status_mb("VmRSS") - resident_before,
         size = process_status_mb("VmSize") - size_before, touched = touched)
  }
  # Vectors above glibc's largest mmap threshold (32 Mb) go back to the
  # system when freed, so what the process holds afterwards is what the
  # calls kept, whatever the allocator did before.
  start_n <- if (under_memory_checker()) 4e6 else 1e7
  check_process <- !is.na(process_status_mb("VmRSS")) && !under_memory_checker()
  set.seed(8)
  calls <- long_calls()
  too_short <- character()
  for (name in names(calls)) {
    sized <- outlasting_call(calls[[name]], need, start_n)
    if (is.null(sized$call)) {
      too_short <- c(too_short, paste0(name, ": ", sized$why))
      next
    }
    # Three calls that keep nothing need not leave the resident size as it
    # was: under user-mode emulation (qemu) it also holds the emulator's own
    # records of the pages the guest maps, which grow with every call,
    # whether it ends or is stopped. So the baseline is taken after a first
    # stopped call (which also brings in R's error path and the unwinder),
    # and three calls run to their end measure that growth here: a stopped
    # call stops on their path, so it maps no more than they do. What they
    # keep must itself be less than a quarter of what they wrote. A block
    # under 32 Mb (the sort's scratch, say) may come from the C library's
    # heap, which keeps it resident once freed; glibc maps larger ones
    # afresh. Where the heap had no room for it, a stopped call leaves up to
    # that much more than the calls that ran to their end, by the
    # allocator's choice, not the call's. (Under a memory checker, which
    # keeps freed memory for a while, none of this is looked at.)
    heap_block_mb <- 32
    after <- max(limit, sized$took / 2)
    # That first stopped call also shows whether the call still lasts as
    # long as it did when sized: one that runs to its end all the same (the
    # machine runs it faster now) is sized again to last twice as long, a few
    # times at most, before anything is concluded. A call that never gives R
    # the chance to stop it runs to its end every time, and fails below.
    for (attempt in 1:3) {
      if (is.null(stopped(sized$call, after)$value) || attempt == 3L) break
      longer <- list(need = 2 * max(need, sized$took), n = 2 * sized$n)
      rm(sized)
      invisible(gc())
      sized <- outlasting_call(calls[[name]], longer$need, longer$n)
      if (is.null(sized$call)) break
      after <- max(limit, sized$took / 2)
    }
    if (is.null(sized$call)) {
      too_short <- c(too_short, paste0(name, ": ", sized$why))
      next
    }
    if (check_process) {
      completed <- left_by_three(function() expect_length(sized$call(), sized$n))
    }
    stops <- left_by_three(function() {
      outcome <- stopped(sized$call, after)
      expect_null(outcome$value, label = name)
      expect_s3_class(outcome$condition, "error")
    })
    # Nothing preserved: less than an eighth of one result (8 bytes a value).
    expect_lt(stops$held, sized$n / 2^20, label = paste("held after", name))
    if (check_process) {
      # No working memory kept. Its pages count in the resident size only
      # once written: a quarter of what the three calls wrote (results
      # included) is less than the part of it that is working memory. All of
      # it counts in the address space: each call's is at least 8 bytes a
      # value, and a stopped call maps no more than the calls run to their
      # end but for what the heap may keep.
      if (!is.na(completed$touched) && !is.na(stops$touched)) {
        expect_lt(completed$resident, completed$touched / 4,
                  label = paste("resident after completed", name))
        expect_lt(stops$resident,
                  stops$touched / 4 + max(0, completed$resident) + heap_block_mb,
                  label = paste("resident after stopped", name))
      }
      expect_lt(completed$size, 8 * sized$n / 2^20,
                label = paste("address space after completed", name))
      expect_lt(stops$size, max(0, completed$size) + heap_block_mb,
                label = paste("address space after stopped", name))
    }
    rm(sized, stops)
    if (check_process) rm(completed)
  }
  # and the next call works
  expect_identical(solve_tridiag(1, c(2, 3), 1, c(3, 4)), c(1, 1))
  if (length(too_short) > 0L) {
    skip(paste0("calls too short to outlast the time limit here: ",
                paste(too_short, collapse = "; ")))
  }
})

test_that("Ctrl-C ends a long call as R's own interrupt", {
  # SIGINT is what Ctrl-C sends. Another process sends it a twentieth of a
  # second into a call sized to take, left alone, ten times as long as the
  # signal takes here to stop a busy R loop; the handler for R's interrupt
  # condition must see it while the call runs, the call must leave nothing
  # held, and the next call must work.
  skip_on_cran()
  skip_if(Sys.which("kill") == "" || Sys.which("sleep") == "", "no kill or sleep")
  out <- run_r(function() {
    signal_soon <- function() {
      system(sprintf("(sleep 0.05; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
    }
    need <- 10 * trigger_delay(signal_soon)
    set.seed(9)
    calls <- long_calls()[c("unsorted", "sorted", "solver")]
    before <- held_mb()
    sizes <- numeric()
    for (name in names(calls)) {
      # A call that the signal did not stop may have run faster than when it
      # was sized: it is sized again to last twice as long, a few times at
      # most, before that counts.
      call_need <- need
      n <- 2e6
      for (attempt in 1:3) {
        sized <- outlasting_call(calls[[name]], call_need, n)
        if (is.null(sized$call)) break
        value <- NULL
        inside <- FALSE
        signal_soon()
        seen <- tryCatch({
          inside <- TRUE
          value <- sized$call()
          "completed"
        }, interrupt = function(e) if (inside) "interrupt in the call" else "interrupt before")
        if (seen != "completed" || attempt == 3L) break
        call_need <- 2 * max(call_need, sized$took)
        n <- 2 * sized$n
        rm(sized, value)
        invisible(gc())
      }
      if (is.null(sized$call)) {
        cat(name, ": too short:", sized$why, "\n")
        next
      }
      sizes <- c(sizes, sized$n)
      cat(name, ":", seen, is.null(value), "\n")
      rm(sized, value)
    }
    cat("held:", held_mb() - before, "\n")
    cat("smallest size:", min(sizes, Inf), "\n")
    cat("next:", identical(solve_tridiag(1, c(2, 3), 1, c(3, 4)), c(1, 1)), "\n")
  })
  too_short <- character()
  for (name in c("unsorted", "sorted", "solver")) {
    line <- grep(paste0("^", name, " :"), out, value = TRUE)
    if (length(line) == 1L && startsWith(line, paste(name, ": too short:"))) {
      too_short <- c(too_short, trimws(sub(" : too short:", ":", line)))
      next
    }
    expect_identical(line, paste(name, ": interrupt in the call TRUE "), label = name)
  }
  # nothing preserved: less than an eighth of the smallest result (8 bytes a
  # value)
  smallest <- as.numeric(sub("^smallest size: ", "", grep("^smallest size:", out, value = TRUE)))
  held <- as.numeric(sub("^held: ", "", grep("^held:", out, value = TRUE)))
  expect_lt(held, smallest / 2^20)
  expect_identical(grep("^next:", out, value = TRUE), "next: TRUE ")
  if (length(too_short) > 0L) {
    skip(paste0("calls too short to outlast the signal here: ",
                paste(too_short, collapse = "; ")))
  }
})

test_that("vectors longer than 2^31 - 1 are refused before they are expanded", {
  long <- seq_len(2^31) # a compact sequence: 16 Gb once expanded
  cases <- list(
    list(call = function() solve_tridiag(1, long, 1, 1), name = "b"),
    list(call = function() solve_tridiag(long, c(2, 3), 1, c(3, 4)), name = "a"),
    list(call = function() solve_tridiag(1, c(2, 3), 1, long), name = "d"),
    # several: the rightmost is named, as for incompatible types
    list(call = function() solve_tridiag(long, long, 1, 1), name = "b"),
    list(call = function() solve_tridiag(long, 1, "x", 1), name = "a"),
    list(call = function() ng_pseudo_response_rcpp(long), name = "x"),
    list(call = function() ng_pseudo_response_rcpp(c(0, 1, 2), long), name = "w")
  )
  can_reset <- reset_peak_resident()
  peak_before <- process_status_mb("VmHWM")
  for (case in cases) {
    err <- expect_error(case$call())
    expect_identical(conditionMessage(err), paste(case$name, "has more than 2^31 - 1 elements"))
    expect_identical(class(err), c("std::length_error", "C++Error", "error", "condition"))
  }
  # Expanding even the shortest of them as integers would touch 8 Gb; a
  # hundredth of that leaves room for R's and the allocator's own pages.
  if (can_reset && !is.na(peak_before)) {
    expect_lt(process_status_mb("VmHWM") - peak_before, 2^31 * 4 / 2^20 / 100)
  }
})

test_that("an argument that cannot be expanded fails as R fails and leaves nothing behind", {
  # A compact sequence of 2.2 Gb is expanded in a process that limits its
  # own address space to 1.5 Gb beyond what it uses (measured there, just
  # before), after w (8 Mb, fresh each time) was converted: R's allocation
  # error, and w is not kept.
  skip_on_cran()
  out <- run_r(c(
    "x <- as.numeric(seq_len(3e8))",
    "limit_address_space(1500)",
    "for (k in 1:2) try(ng_pseudo_response_rcpp(x, runif(1e6)), silent = TRUE)",
    "before <- held_mb()",
    "for (k in 1:20) message <- tryCatch(ng_pseudo_response_rcpp(x, runif(1e6)), error = conditionMessage)",
    "cat('message:', message, '\\n')",
    "cat('held:', held_mb() - before, '\\n')",
    "cat('next:', identical(ng_pseudo_response_rcpp(c(0, 1, 2)), c(1.5, 0, -1.5)), '\\n')"
  ))
  expect_match(grep("^message:", out, value = TRUE), "cannot allocate vector of size", fixed = TRUE)
  # less than two of the 20 w, were they kept
  expect_lt(as.numeric(sub("^held: ", "", grep("^held:", out, value = TRUE))),
            2 * 8e6 / 2^20)
  expect_identical(grep("^next:", out, value = TRUE), "next: TRUE ")
})

test_that("working memory that cannot be had is an allocation error that says so", {
  # Inputs and the result fit in the limit; the working memory does not.
  # (The result's own allocation keeps R's message.) The process limits its
  # own address space to what it uses after the inputs are made, and the
  # spare bytes given.
  skip_on_cran()
  n <- 2e7
  cases <- list(
    list(inputs = "x <- runif(n); w <- runif(n)", call = "ng_pseudo_response_rcpp(x, w)",
         spare = 16 * n, message = "cannot allocate the working memory of ng_pseudo_response_rcpp for 20000000 observations (228.9 Mb)"),
    list(inputs = "x <- seq(0, 1, length.out = n)", call = "ng_pseudo_response_rcpp(x)",
         spare = 12 * n, message = "cannot allocate the working memory of ng_pseudo_response_rcpp for 20000000 observations (152.6 Mb)"),
    list(inputs = "a <- runif(n); b <- 4 + runif(n); d <- runif(n)", call = "solve_tridiag(a, b, a, d)",
         spare = 12 * n, message = "cannot allocate the working memory of solve_tridiag for a system of order 20000000 (152.6 Mb)"),
    list(inputs = "x <- runif(n); w <- runif(n)", call = "ng_pseudo_response_rcpp(x, w)",
         spare = 4 * n, message = "cannot allocate vector of size 152.6 Mb")
  )
  for (case in cases) {
    out <- run_r(c(sprintf("n <- %d", n), case$inputs,
      sprintf("limit_address_space(%.1f)", case$spare / 2^20),
      sprintf("e <- tryCatch(%s, error = function(e) e)", case$call),
      "cat('class:', class(e), '\\n')",
      "cat('message:', conditionMessage(e), '\\n')",
      "cat('next:', identical(solve_tridiag(1, c(2, 3), 1, c(3, 4)), c(1, 1)), '\\n')"
    ))
    label <- case$call
    expect_identical(grep("^message:", out, value = TRUE), paste("message:", case$message, ""),
                     label = label)
    expect_identical(grep("^next:", out, value = TRUE), "next: TRUE ", label = label)
    if (startsWith(case$message, "cannot allocate the working memory")) {
      expect_identical(grep("^class:", out, value = TRUE),
                       "class: kestovane::allocation_failure C++Error error condition ",
                       label = label)
    }
  }
})
