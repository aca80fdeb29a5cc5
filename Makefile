# Thin wrapper over CMake and CTest.
#
# make programs (and make demo) builds the four programs alone, without the
# test suites and without GoogleTest. make build adds the tests.
#
# make check is the quick loop: the build, then the tests labelled quick
# (tests/labels.cmake), in well under a minute on two cores.
#
# make test runs the whole suite in phases: the Release build; the quick set
# of the same suite built with clang++ (CLANG_BUILD); the suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer (SAN_BUILD); a short run of
# every fuzz target (FUZZ_BUILD, with clang's libFuzzer, FUZZ_SECONDS each;
# skipped with a note where clang++ cannot build one); and make lint's
# checks. Every phase runs even when an earlier one failed; the last line
# is one verdict for all of them, and the exit status is non-zero when any
# test failed or any phase could not run its tests.
BUILD ?= build
SAN_BUILD ?= build-san
FUZZ_BUILD ?= build-fuzz
CLANG_BUILD ?= build-clang
CLANG_CXX ?= clang++
LINT_BUILD ?= build-lint
BENCH_BUILD = build-bench
FUZZ_ARTIFACTS = build-fuzz-artifacts
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 30
PROGRAMS = gridmean gridmean-explain gridmean-sample gridmean-split

# A sanitizer report aborts the run under test, so that no test can mistake
# it for one of the tool's own exit statuses; memory that cannot be had is a
# null pointer, as without the sanitizer.
SAN_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1

# Each phase keeps CTest's output here, inside its build folder, for the verdict.
PHASE_LOG = make-test.log

.PHONY: all programs build check clang test-clang lint test-lint test test-release sanitize test-sanitize fuzz test-fuzz demo bench install clean

all: build

# A build folder made here first is configured without the tests; one that
# already has them keeps them (make build turns them on).
programs:
	@if [ -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD); \
	else \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DGRIDMEAN_TESTS=OFF; \
	fi
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# The builds that run the tests treat the programs' warnings as errors.
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DGRIDMEAN_TESTS=ON -DGRIDMEAN_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

check: build
	@cd $(BUILD) && start=$$(date +%s) && status=0 && \
	  ctest -L quick -j $(JOBS) --output-on-failure || status=$$?; \
	  if [ $$status -eq 0 ]; then result=passed; else result=FAILED; fi; \
	  echo "make check: the quick tests $$result in $$(($$(date +%s) - start)) s (ctest -L quick, not the" \
	    "slow ones): make test gives the full verdict"; \
	  exit $$status

# scripts/test-verdict.sh runs the phases one after the other and counts what
# each phase's CTest log says into the verdict.
test:
	@bash scripts/test-verdict.sh "$(MAKE)" $(PHASE_LOG) \
	  release:$(BUILD):test-release clang:$(CLANG_BUILD):test-clang sanitize:$(SAN_BUILD):test-sanitize \
	  fuzz:$(FUZZ_BUILD):test-fuzz lint:$(LINT_BUILD):test-lint

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --output-log $(PHASE_LOG)

# The second compiler: the programs and the tests built with clang++ as
# well, warnings as errors; make test runs its quick set, whose reference
# cases and sweeps prove the outputs the same bytes as g++'s.
clang:
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_CXX_COMPILER=$(CLANG_CXX) -DCMAKE_BUILD_TYPE=Release \
	  -DGRIDMEAN_TESTS=ON -DGRIDMEAN_WERROR=ON
	cmake --build $(CLANG_BUILD) -j $(JOBS)

test-clang: clang
	cd $(CLANG_BUILD) && ctest -L quick --output-on-failure -j $(JOBS) --output-log $(PHASE_LOG)

# The static checks (scripts/lint.py): clang-tidy and clang-format on every
# C++ source, flake8 and mypy on python/, lintr on r/, findings counted by
# folder. $(LINT_BUILD) is configured (not built) for the compile database.
lint:
	@$(PYTHON3) scripts/lint.py --jobs $(JOBS) --build $(LINT_BUILD)

test-lint:
	@$(PYTHON3) scripts/lint.py --jobs $(JOBS) --build $(LINT_BUILD) --log $(LINT_BUILD)/$(PHASE_LOG)

# Optimised lightly, with line numbers in the reports.
sanitize:
	cmake -S . -B $(SAN_BUILD) -DGRIDMEAN_SANITIZE=ON -DGRIDMEAN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
	cmake --build $(SAN_BUILD) -j $(JOBS)

test-sanitize: sanitize
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --output-log $(PHASE_LOG)

fuzz:
	@if fuzz/have_libfuzzer.sh $(FUZZ_CXX); then \
	  cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DFUZZ_SECONDS=$(FUZZ_SECONDS) -DGRIDMEAN_WERROR=ON && \
	  cmake --build $(FUZZ_BUILD) -j $(JOBS); \
	else \
	  echo "$(FUZZ_CXX) cannot build libFuzzer targets here: fuzz targets not built"; \
	fi

test-fuzz: fuzz
	@if [ -f $(FUZZ_BUILD)/CTestTestfile.cmake ] && fuzz/have_libfuzzer.sh $(FUZZ_CXX); then \
	  cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) --output-log $(PHASE_LOG); \
	else \
	  echo "fuzz smoke run skipped: no libFuzzer"; \
	fi

# A first run: builds the programs, generates a small data set into demo/ and
# runs gridmean there.
demo: programs
	bash scripts/demo.sh $(BUILD)

# Times gridmean against its floors on full-size data (see docs/DEVELOPING.md).
bench:
	python3 bench/run.py

# Installs the programs, their manual pages and a module file under PREFIX
# (bin/, share/man/man1/, share/modulefiles/gridmean/VERSION for
# environment-modules and Lmod), then the R package into PREFIX/lib/R/site-library where R
# is installed, and the Python package into a virtual environment,
# PREFIX/lib/gridmean-python (seeing the system's pandas), where python3 has
# pandas, venv and pip. Each step says what it did or why it was skipped.
PREFIX ?= $(HOME)/.local
PYTHON3 ?= $(shell command -v /usr/bin/python3 || command -v python3)
R_LIBRARY ?= $(PREFIX)/lib/R/site-library
PY_VENV ?= $(PREFIX)/lib/gridmean-python

install: programs
	cmake --install $(BUILD) --prefix "$(PREFIX)"
	@echo "installed the programs in $(PREFIX)/bin and their manual pages in $(PREFIX)/share/man/man1"
	@echo "installed module files in $(PREFIX)/share/modulefiles/gridmean (module use $(PREFIX)/share/modulefiles; module load gridmean)"
	@case ":$$PATH:" in *":$(PREFIX)/bin:"*) ;; *) echo "$(PREFIX)/bin is not on your PATH, where the packages look for the programs: add it (e.g. in ~/.profile) or set GRIDMEAN=$(PREFIX)/bin";; esac
	@if command -v R >/dev/null 2>&1; then \
	  mkdir -p "$(R_LIBRARY)" && \
	  { log=$$(R CMD INSTALL -l "$(R_LIBRARY)" r 2>&1) || { echo "$$log"; exit 1; }; } && \
	  echo "installed the R package gridmean in $(R_LIBRARY) (add it to R_LIBS, e.g. in ~/.Renviron)"; \
	else \
	  echo "R package skipped: R is not installed (Debian: r-base-dev, r-cran-data.table)"; \
	fi
	@if [ -n "$(PYTHON3)" ] && "$(PYTHON3)" -c 'import pandas, venv, ensurepip' >/dev/null 2>&1; then \
	  "$(PYTHON3)" -m venv --system-site-packages "$(PY_VENV)" && \
	  "$(PY_VENV)/bin/python" -m pip install --quiet --no-build-isolation --no-index ./python && \
	  echo "installed the Python package gridmean into the virtual environment $(PY_VENV) (run $(PY_VENV)/bin/python)"; \
	else \
	  echo "Python package skipped: $(or $(PYTHON3),python3) lacks pandas, venv or pip (Debian: python3-pandas python3-venv python3-pip)"; \
	fi

# Every build folder the targets above create; crash inputs of the fuzz runs
# (build-fuzz-artifacts/) go too, so keep those under fuzz/regressions/ first.
clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(CLANG_BUILD) $(LINT_BUILD) $(BENCH_BUILD) $(FUZZ_ARTIFACTS) demo
