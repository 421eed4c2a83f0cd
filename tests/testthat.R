library(testthat)
library(vorbel)

test_check("vorbel")
