# Thin wrapper over CMake and CTest.
#
# make test runs the whole suite three ways: the Release build; the same
# suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (SAN_BUILD); and a short run of every fuzz target (FUZZ_BUILD, with clang's
# libFuzzer, FUZZ_SECONDS each; skipped with a note where clang++ cannot
# build one).
BUILD ?= build
SAN_BUILD ?= build-san
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 30

# A sanitizer report aborts the run under test, so that no test can mistake
# it for one of the tool's own exit statuses; memory that cannot be had is a
# null pointer, as without the sanitizer.
SAN_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1

.PHONY: all build test test-release sanitize test-sanitize fuzz test-fuzz demo bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-sanitize test-fuzz

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Optimised lightly, with line numbers in the reports.
sanitize:
	cmake -S . -B $(SAN_BUILD) -DGRIDMEAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
	cmake --build $(SAN_BUILD) -j $(JOBS)

test-sanitize: sanitize
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

fuzz:
	@if fuzz/have_libfuzzer.sh $(FUZZ_CXX); then \
	  cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DFUZZ_SECONDS=$(FUZZ_SECONDS) && \
	  cmake --build $(FUZZ_BUILD) -j $(JOBS); \
	else \
	  echo "$(FUZZ_CXX) cannot build libFuzzer targets here: fuzz targets not built"; \
	fi

test-fuzz: fuzz
	@if [ -f $(FUZZ_BUILD)/CTestTestfile.cmake ] && fuzz/have_libfuzzer.sh $(FUZZ_CXX); then \
	  cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS); \
	else \
	  echo "fuzz smoke run skipped: no libFuzzer"; \
	fi

# A first run: builds, generates a small data set into demo/ and runs gridmean there.
demo: build
	bash scripts/demo.sh $(BUILD)

# Times gridmean against its floors on full-size data (see README).
bench:
	python3 bench/run.py

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
