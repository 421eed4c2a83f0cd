# The main job: load the package and show what it answers.
library(vorbel)
version <- .Call("_vorbel_vorbel_core_version", PACKAGE = "vorbel")
cat("vorbel core", version, "\n\n")
models <- data.frame(family = c("Normal", "Normal", "Normal", "ST", "ST", "GH", "VG", "NIG"),
                     model = c("UUU-UUU", "CCC-CCC", "UCU-UUU", "UUU-UUU-U-U", "CCC-CCC-C-C",
                               "UUU-UUU-U-C", "UUC-CUU-U-U", "UCU-UCU-C-U"),
                     stringsAsFactors = FALSE)
models$npar <- mapply(function(family, model)
  .Call("_vorbel_vorbel_model_npar", 10L, 8L, 3L, 2L, 2L, model, family, PACKAGE = "vorbel"),
  models$family, models$model)
cat("Free parameters, n = 10, p = 8, G = 3, q = r = 2:\n")
print(models, row.names = FALSE)
