# Checks in R of what vorbel() is given, so that a mistake is reported with
# the name of the argument or entry at fault before any fitting starts.

# The rule of each entry of `control` (the AECM controls) and of `init` (the
# initialisation): a count with its minimum, a positive, finite or
# nonnegative number, one of a few strings, or a flag. Defaults are those of
# the library, which never change while it is loaded: the rules are built
# once a session.
entry_rules <- function() {
  if (is.null(library_rules$rules)) library_rules$rules <- built_entry_rules()
  library_rules$rules
}

library_rules <- new.env(parent = emptyenv())

# The library's defaults, asked of it once a session.
library_defaults <- function() {
  if (is.null(library_rules$defaults)) library_rules$defaults <- native_defaults()
  library_rules$defaults
}

built_entry_rules <- function() {
  defaults <- library_defaults()
  fit <- defaults$control
  init <- defaults$init
  count <- function(min, default) list(kind = "count", min = min, default = default)
  number <- function(kind, default) list(kind = kind, default = default)
  choice <- function(values, default) list(kind = "choice", values = values, default = default)
  flag <- function(default) list(kind = "flag", default = default)
  shared <- list(variance.floor = number("positive", fit$variance.floor),
                 nu.min = number("positive", fit$nu.min),
                 shape.min = number("positive", fit$shape.min),
                 min.component = number("nonnegative", fit$min.component))
  list(
    control = c(list(max.iter = count(1, fit$max.iter), min.iter = count(1, fit$min.iter),
                     tol = number("positive", fit$tol), mag = number("finite", NA),
                     stopping = choice(c("increment", "aitken"), fit$stopping),
                     backtracks = count(0, fit$backtracks)),
                shared,
                list(nu.max = number("positive", fit$nu.max),
                     scale.max = number("ceiling", fit$scale.max),
                     threads = count(1, fit$threads),
                     pcg.tol = number("positive", fit$pcg.tol),
                     pcg.max.iter = count(0, fit$pcg.max.iter),
                     pcg.preconditioner = choice(c("diagonal", "component"),
                                                 fit$pcg.preconditioner),
                     track_likelihood = flag(fit$track_likelihood), profile = flag(fit$profile),
                     accelerate = flag(fit$accelerate))),
    init = c(list(ncandid = count(1, init$ncandid), nstart = count(1, init$nstart),
                  nrep = count(1, init$nrep), init.iter = count(0, init$init.iter),
                  subsample = count(0, init$subsample),
                  kmeans_starts = count(0, init$kmeans_starts),
                  init_method = choice(c("nearest", "kmeans"), init$init_method)),
             shared))
}

# One entry against its rule; NULL stands for the default.
check_entry <- function(value, name, list_name, rule) {
  if (is.null(value)) return(invisible())
  what <- sprintf("%s$%s", list_name, name)
  single <- is.atomic(value) && length(value) == 1L && !is.na(value)
  ok <- switch(rule$kind,
    count = single && is.numeric(value) && is.finite(value) && value == floor(value) &&
      value >= rule$min && value <= .Machine$integer.max,
    positive = single && is.numeric(value) && is.finite(value) && value > 0,
    ceiling = single && is.numeric(value) && value > 0,
    finite = single && is.numeric(value) && is.finite(value),
    nonnegative = single && is.numeric(value) && is.finite(value) && value >= 0,
    choice = single && is.character(value) && value %in% rule$values,
    flag = single && is.logical(value))
  if (ok) return(invisible())
  stop(switch(rule$kind,
    count = sprintf("%s must be one whole number >= %d, not %s.", what, rule$min, shown(value)),
    positive = sprintf("%s must be one positive finite number, not %s.", what, shown(value)),
    ceiling = sprintf("%s must be one positive number (Inf for none), not %s.", what,
                      shown(value)),
    finite = sprintf("%s must be one finite number, not %s.", what, shown(value)),
    nonnegative = sprintf("%s must be one finite number >= 0, not %s.", what, shown(value)),
    choice = sprintf("%s must be %s, not %s.", what,
                     paste(quoted(rule$values), collapse = " or "), shown(value)),
    flag = sprintf("%s must be TRUE or FALSE, not %s.", what, shown(value))), call. = FALSE)
}

quoted <- function(v) paste0("\"", v, "\"")

# The value of an argument that takes one of a few strings: the first when
# the argument is left at its default (all of them), else the one a unique
# prefix names, as match.arg() reads it.
choose_one <- function(value, choices, name) {
  if (identical(value, choices)) return(choices[1L])
  hit <- if (is.character(value) && length(value) == 1L && !is.na(value)) pmatch(value, choices)
         else NA
  if (is.na(hit))
    stop(sprintf("%s must be %s, not %s.", name, paste(quoted(choices), collapse = " or "),
                 shown(value)), call. = FALSE)
  choices[hit]
}

# A short printed form of a value for messages.
shown <- function(value) {
  if (!is.atomic(value)) return(sprintf("an object of class %s", class(value)[1L]))
  if (!length(value)) return(sprintf("an empty %s vector", typeof(value)))
  text <- paste(utils::head(if (is.character(value)) quoted(value) else format(value), 3L),
                collapse = ", ")
  if (length(value) > 1L) sprintf("c(%s%s)", text, if (length(value) > 3L) ", ..." else "")
  else text
}

# Checks a control or init list: a named list whose entries are all known and
# each valid, with the relations between entries that the library requires.
check_settings <- function(settings, list_name) {
  rules <- entry_rules()[[list_name]]
  if (!is.list(settings))
    stop(sprintf("%s must be a list, not %s.", list_name, shown(settings)), call. = FALSE)
  keys <- names(settings)
  if (length(settings) && (is.null(keys) || any(!nzchar(keys))))
    stop(sprintf("Every entry of %s must be named.", list_name), call. = FALSE)
  # A fit's own control list carries its criterion; it may be passed back.
  unknown <- setdiff(keys, c(names(rules), if (list_name == "control") "criterion"))
  if (length(unknown))
    stop(sprintf("%s has no entr%s %s; the valid entries are %s.", list_name,
                 if (length(unknown) > 1L) "ies" else "y", paste(unknown, collapse = ", "),
                 paste(names(rules), collapse = ", ")), call. = FALSE)
  if (list_name == "control" && is.numeric(settings$max.iter) &&
      identical(as.numeric(settings$max.iter), 0))
    stop(paste("control$max.iter = 0 runs no AECM cycle, so vorbel() would fit nothing;",
               "give max.iter >= 1 (predict() evaluates a fitted model on new data)."),
         call. = FALSE)
  for (key in intersect(keys, names(rules)))
    check_entry(settings[[key]], key, list_name, rules[[key]])
  value <- function(key) if (is.null(settings[[key]])) rules[[key]]$default else settings[[key]]
  if (list_name == "control" && value("nu.min") > value("nu.max"))
    stop(sprintf("control$nu.min (%s) must not exceed control$nu.max (%s).",
                 format(value("nu.min")), format(value("nu.max"))), call. = FALSE)
  if (list_name == "init" &&
      !(value("nrep") <= value("nstart") && value("nstart") <= value("ncandid")))
    stop(sprintf("init needs nrep <= nstart <= ncandid, here %g, %g and %g.", value("nrep"),
                 value("nstart"), value("ncandid")), call. = FALSE)
  invisible(settings)
}

# The data checks that need only the array and the grid: matrices that are
# not empty, enough observations, finite values, matrices large enough to
# carry a factor on each side, no more components than observations, and
# something to cluster.
check_data <- function(x, model, family, G = 1L) {
  d <- dim(x)
  if (d[1] == 0L || d[2] == 0L)
    stop(sprintf("The matrices of x are empty: they have %d rows and %d columns.", d[1], d[2]),
         call. = FALSE)
  if (d[3] < min_observations())
    stop(sprintf("x must hold at least %d matrices, not %d.", min_observations(), d[3]),
         call. = FALSE)
  # min() and max() scan the data without a copy of it; NaN and NA pass into them.
  low <- min(x)
  high <- max(x)
  if (!is.finite(low) || !is.finite(high)) stop(nonfinite_message(x, "x"), call. = FALSE)
  # Sums over the observations (means, weighted means) and differences of
  # entries must stay finite.
  largest <- max(abs(low), abs(high))
  if (!is.finite(largest * d[3]))
    stop(sprintf(paste("x has entries as large as %s, so sums over its %d matrices overflow;",
                       "divide x by a large constant first (x / 1e10, say)."),
                 format(largest), d[3]), call. = FALSE)
  for (side in list(list(size = d[1], name = "row", letter = "n", factor = "q", flag = 3L),
                    list(size = d[2], name = "column", letter = "p", factor = "r", flag = 7L))) {
    if (side$size >= 3) next
    strings <- unique(c(if (is.null(model)) vapply(family, default_model, "") else model))
    if (side$size < 2 || all(substr(strings, side$flag, side$flag) != "C"))
      stop(sprintf(paste("The matrices have %d %ss, too few for a %s factor: with free %s",
                         "variances %s factors need (%s - %s)^2 >= %s + %s, so at least 3 %ss,",
                         "and with isotropic %s variances (letter %d of model \"C\") at least 2."),
                   side$size, side$name, side$name, side$name, side$factor, side$letter,
                   side$factor, side$letter, side$factor, side$name, side$name, side$flag),
           call. = FALSE)
  }
  many <- G[G > d[3]]
  if (length(many))
    stop(sprintf(paste("G = %s %s more components than the %d matrices of x: every component",
                       "needs observations of its own, so G can be at most %d."),
                 listed(sort(unique(many))), if (length(unique(many)) > 1L) "are" else "is",
                 d[3], d[3]),
         call. = FALSE)
  first <- as.vector(x[, , 1L])
  # Blocks of growing size: data that vary usually do so in the second matrix.
  varies <- FALSE
  start <- 2L
  while (!varies && start <= d[3]) {
    end <- min(d[3], 2L * start)
    varies <- any(x[, , start:end] != first)
    start <- end + 1L
  }
  if (!varies)
    stop("x is constant: all its matrices are the same, so there is nothing to cluster.",
         call. = FALSE)
  invisible(x)
}

# At most the first few numbers of a vector, for messages.
listed <- function(v, first = 3L) {
  paste0(paste(utils::head(v, first), collapse = ", "), if (length(v) > first) ", ..." else "")
}

# Where the data are not finite: the first observation and cell holding NA,
# NaN or an infinite value, and how many cells do, found block by block so
# that no copy of the whole array is made.
nonfinite_message <- function(x, what) {
  d <- as.numeric(dim(x))
  cells <- d[1] * d[2]
  where <- NULL
  count <- 0
  for (block in observation_blocks(d)) {
    bad <- which(!is.finite(x[, , block, drop = FALSE]))
    count <- count + length(bad)
    if (is.null(where) && length(bad)) {
      at <- bad[1L] - 1
      where <- c(at %% d[1] + 1, (at %% cells) %/% d[1] + 1, block[1L] + at %/% cells)
    }
  }
  if (is.null(where)) return(sprintf("%s must contain only finite values.", what))
  value <- x[where[1], where[2], where[3]]
  sprintf("%s must contain only finite values; observation %d has %s in cell [%d, %d]%s.", what,
          as.integer(where[3]), if (is.nan(value)) "NaN" else format(value),
          as.integer(where[1]), as.integer(where[2]),
          if (count > 1) sprintf(" (%s non-finite cells in all)", format(count, big.mark = ","))
          else "")
}

# The memory the initialisation holds at once: the starting values of every
# candidate of one cell of the grid, drawn before they are screened. Bytes of
# one start: the location and skewness, the loadings and variances of each
# component, the labels and the vectors' own headers.
init_bytes <- function(d, grid, ncandid) {
  d <- as.numeric(d)
  per_start <- 8 * (grid$G * (2 * d[1] * d[2] + d[1] * grid$q + d[2] * grid$r + d[1] + d[2] + 40) +
                    d[3] + 24)
  max(ncandid * per_start)
}

# Refuses an initialisation whose starting values cannot fit in the memory
# the system says is available, before anything is allocated.
check_init_memory <- function(init, d, grid, available = available_memory()) {
  ncandid <- if (is.null(init$ncandid)) entry_rules()$init$ncandid$default else init$ncandid
  fitted <- grid$q < d[1] & grid$r < d[2]  # the others are skipped
  if (!any(fitted)) return(invisible())
  fitted <- list(G = grid$G[fitted], q = grid$q[fitted], r = grid$r[fitted])
  need <- init_bytes(d, fitted, ncandid)
  # Under 64 MB the system is not asked: reading its report costs more than
  # a small fit, and so little memory is never what stops a fit.
  if (need <= 2^26 || is.na(available) || need <= available) return(invisible())
  fits <- max(1, floor(ncandid * available / need))
  stop(sprintf(paste("init$ncandid = %s would hold about %s of starting values at once,",
                     "more than the %s of memory available; give ncandid <= %s."),
               format(ncandid), format_bytes(need), format_bytes(available), format(fits)),
       call. = FALSE)
}

# The memory available to new allocations as the system reports it, NA where
# it does not.
available_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  1024 * as.numeric(gsub("[^0-9]", "", line))
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  power <- max(0, min(length(units) - 1, floor(log(bytes, 1000))))
  sprintf("%.3g %s", bytes / 1000^power, units[power + 1])
}

# The reason a cell cannot be fitted because of its factor numbers, or "".
factor_reason <- function(n, p, q, r, model) {
  free <- function(flag) substr(model, flag, flag) != "C"
  if (q >= n) return(sprintf("q = %d row factors need more rows than the %d of the data.", q, n))
  if (r >= p)
    return(sprintf("r = %d column factors need more columns than the %d of the data.", r, p))
  if (free(3L) && (n - q)^2 < n + q)
    return(sprintf(paste("q = %d row factors with free row variances need",
                         "(n - q)^2 >= n + q, here n = %d."), q, n))
  if (free(7L) && (p - r)^2 < p + r)
    return(sprintf(paste("r = %d column factors with free column variances need",
                         "(p - r)^2 >= p + r, here p = %d."), r, p))
  ""
}
