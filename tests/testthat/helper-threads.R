# Tests use at most two threads.
options(vorbel.threads = 2L)
