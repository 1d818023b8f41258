library(testthat)
library(kestovane)

test_check("kestovane")
