# Small valid data arrays and parameter lists. The data are deterministic so
# that no test depends on R's random stream.
fixture_x <- function(n = 4, p = 3, N = 12) {
  shift <- rep(rep(c(0, 1.5), length.out = N), each = n * p)
  array(2 * sin(1.3 * seq_len(n * p * N)) + shift, c(n, p, N))
}

# The unconstrained constraint string of a family.
default_name <- function(family) if (family == "Normal") "UUU-UUU" else "UUU-UUU-U-U"

# A parameter list that the reader accepts for x = fixture_x(n, p, N).
# Every component differs, so that component order shows in the results.
fixture_params <- function(n = 4, p = 3, G = 2, q = 1, r = 1, family = "Normal",
                           name = NULL) {
  skewed <- family != "Normal"
  if (is.null(name)) name <- default_name(family)
  args <- lapply(seq_len(G), function(k) {
    component <- list(M = matrix(1.5 * (k - 1) + 0.05 * seq_len(n * p), n, p))
    if (skewed) component$A <- matrix(0.1 * k * cos(seq_len(n * p)), n, p)
    if (family == "ST") component$nu <- 6 + k
    if (family == "GH") { component$omega <- 1.5 * k; component$lambda <- -0.5 + k }
    if (family == "VG") component$gamma <- 1 + k
    if (family == "NIG") component$gam <- 0.8 + 0.5 * k
    component
  })
  list(moddat = list(G = G, q = q, r = r, family = family, name = name),
       gmp = list(Sigmak = matrix(1 + 0.1 * seq_len(n * G), n, G),
                  Psik = matrix(0.8 + 0.05 * seq_len(p * G), p, G),
                  Lambdak = array(0.3 * sin(seq_len(G * n * q)), c(G, n, q)),
                  Deltak = array(0.2 * cos(seq_len(G * p * r)), c(G, p, r)),
                  pik = seq_len(G) / sum(seq_len(G))),
       args = args)
}

families <- c("Normal", "ST", "GH", "VG", "NIG")
