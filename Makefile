# Thin wrapper over CMake and CTest.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A first run: builds, generates a small data set into demo/ and runs gridmean there.
demo: build
	bash scripts/demo.sh $(BUILD)

# Times gridmean against its floors on full-size data (see README).
bench:
	python3 bench/run.py

clean:
	rm -rf $(BUILD)
