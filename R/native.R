# Thin wrappers over the registered routines of the compiled core; every call
# of the package's R code into the library goes through one of these.

# The library's defaults and limits: of the control and init lists, each
# family's default model and the fewest observations a fit takes.
native_defaults <- function() .Call("_vorbel_vorbel_defaults", PACKAGE = "vorbel")

native_npar <- function(n, p, G, q, r, model, family) {
  .Call("_vorbel_vorbel_model_npar", as.integer(n), as.integer(p), as.integer(G),
        as.integer(q), as.integer(r), model, family, PACKAGE = "vorbel")
}

native_init <- function(x, G, q, r, family, init, labels) {
  .Call("_vorbel_vorbel_initializations", x, as.integer(G), as.integer(q),
        as.integer(r), family, init, as.numeric(labels), PACKAGE = "vorbel")
}

# The unskewed fit insists on family "Normal"; every other family goes to the
# skewed fit.
native_fit <- function(x, params, control, family) {
  if (identical(family, "Normal"))
    .Call("_vorbel_vorbelEM", x, params, control, PACKAGE = "vorbel")
  else .Call("_vorbel_vorsbelEM", x, params, control, PACKAGE = "vorbel")
}

native_evaluate <- function(x, params, control) {
  .Call("_vorbel_vorbel_evaluate", x, params, control, PACKAGE = "vorbel")
}

native_centred_squares <- function(x, center, threads) {
  .Call("_vorbel_vorbel_centred_squares", x, as.double(center), as.double(threads),
        PACKAGE = "vorbel")
}

# The most threads a call may use and what sets that bound (see fit_threads).
native_thread_limit <- function() .Call("_vorbel_vorbel_thread_limit", PACKAGE = "vorbel")

# A plain copy of a fit (or, when allowed, of a parameter list) that the
# library has walked and checked without evaluating anything, with the
# components the methods compute with; `what` names the object in messages.
native_check <- function(object, what, parameter_list_allowed) {
  .Call("_vorbel_vorbel_check_fit", object, what, parameter_list_allowed, PACKAGE = "vorbel")
}
