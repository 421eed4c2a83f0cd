# Developer entry points. `make demo` and `make test` set everything up on a
# fresh machine: Rcpp (and GoogleTest for the native tests) are installed when
# missing, and the package is built into the project library .rlib.
RLIB     := $(CURDIR)/.rlib
RSCRIPT  := R_LIBS=$(RLIB) Rscript --no-init-file
export R_LIBS := $(RLIB)

.PHONY: deps install demo test native bench check clean

deps:
	@bash tools/setup.sh "$(RLIB)"

# R's build does not track header dependencies: objects older than the newest
# header are removed first, so a changed declaration never links stale code.
install: deps
	@newest=$$(ls -t src/*/*.h | head -n 1); find src -name '*.o' ! -newer "$$newest" -delete
	@mkdir -p build && R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.dev R CMD INSTALL --no-test-load -l "$(RLIB)" . > build/install.log 2>&1 \
	  || (cat build/install.log; exit 1)
	@grep -E "warning:" build/install.log || true

demo: install
	@$(RSCRIPT) tools/demo.R

native: install
	@$(MAKE) --no-print-directory -C tests/native RLIB="$(RLIB)"

test: install
	@bash tools/run_tests.sh "$(RLIB)"

bench: install
	@for f in $$(ls bench/*.R | grep -v common.R); do echo "== $$f"; $(RSCRIPT) $$f; done

clean:
	rm -rf build src/*.o src/*/*.o src/*.so tests/native/*.o tests/native/r/*.o tests/native/core_tests tests/native/r_tests

# R CMD check --as-cran on the built tarball; remote CRAN lookups are skipped.
check: deps
	@mkdir -p build && rm -rf build/check && mkdir -p build/check
	@cd build/check && R_LIBS=$(RLIB) R CMD build --no-manual $(CURDIR) > build.log 2>&1 || (cat build.log; exit 1)
	@cd build/check && R_LIBS=$(RLIB) _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_FORCE_SUGGESTS_=false \
	  NOT_CRAN=true R CMD check --as-cran --no-manual vorbel_*.tar.gz > check.log 2>&1; \
	  grep -E "^\* .*(WARNING|ERROR|NOTE)|^Status" -A6 check.log; \
	  grep -q "Status: OK\|Status: [0-9]* NOTE" check.log
