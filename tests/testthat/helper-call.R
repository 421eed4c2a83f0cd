# Calls a registered routine by its registered name.
vcall <- function(name, ...) .Call(paste0("_vorbel_", name), ..., PACKAGE = "vorbel")

# The condition an expression signals, or NULL.
condition_of <- function(expr) tryCatch({ expr; NULL }, condition = function(e) e)
