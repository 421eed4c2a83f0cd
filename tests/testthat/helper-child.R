# Runs R code in a child R process that loads the installed package, so a
# crash or hang there cannot take the test session with it. Returns the exit
# status and the child's output lines.
run_child <- function(code, timeout = 60, env = character()) {
  script <- tempfile(fileext = ".R")
  output <- tempfile(fileext = ".txt")
  on.exit(unlink(c(script, output)), add = TRUE)
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "suppressPackageStartupMessages(library(vorbel))", code), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- suppressWarnings(system2(rscript, c("--vanilla", script), stdout = output,
                                     stderr = output, timeout = timeout, env = env))
  list(status = status, output = if (file.exists(output)) readLines(output, warn = FALSE) else character())
}
