# Calls a registered routine by its registered name.
vcall <- function(name, ...) .Call(paste0("_vorbel_", name), ..., PACKAGE = "vorbel")

# One E-step with moments on supplied parameters.
moments <- function(x, params, control = NULL) vcall("vorbel_posterior_moments", x, params, control)

# The condition an expression signals, or NULL.
condition_of <- function(expr) tryCatch({ expr; NULL }, condition = function(e) e)
