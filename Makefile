# Developer entry points. `make demo` and `make test` set everything up on a
# fresh machine: Rcpp (and GoogleTest for the native tests) are installed when
# missing, and the package is built into the project library .rlib.
RLIB     := $(CURDIR)/.rlib
RSCRIPT  := R_LIBS=$(RLIB) Rscript --no-init-file
export R_LIBS := $(RLIB)

.PHONY: deps install demo test native bench check clean

deps:
	@bash tools/setup.sh "$(RLIB)"

install: deps
	@R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.dev R CMD INSTALL --no-test-load -l "$(RLIB)" . > build.log 2>&1 \
	  || (cat build.log; exit 1)
	@grep -E "warning:" build.log || true

demo: install
	@$(RSCRIPT) tools/demo.R

native: install
	@$(MAKE) --no-print-directory -C tests/native RLIB="$(RLIB)"

test: install
	@bash tools/run_tests.sh "$(RLIB)"

bench: install
	@$(RSCRIPT) bench/run.R

clean:
	rm -f build.log src/*/*.o src/*.so tests/native/*.o tests/native/run_tests
