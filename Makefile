# Kovan — top-level commands. `make run` and `make test` are the two documented entry points.
BUILD     ?= build
TYPE      ?= RelWithDebInfo
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build test run package bench sanitize fuzz format clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Ends with the time of each phase (packages, configure, build, tests).
test:
	@bash scripts/test.sh $(BUILD) $(TYPE) $(JOBS) $(CMAKE_ARGS)

# The demo runs from the same build tree as the tests: after `make test`, `make run` compiles nothing.
run: build
	@bash scripts/run.sh $(BUILD)

# Debian packages from the build tree (build/packages/*.deb), with the unit's exposure and lintian's verdict.
package: build
	cd $(BUILD) && cpack --config CPackConfig.cmake
	@systemd-analyze security --offline=true packaging/kovansvc.service | tail -n 1
	@for deb in $(BUILD)/packages/*.deb; do \
	  lintian --fail-on error $$deb && echo "lintian: $$deb has no errors" || exit 1; \
	done

# Regenerates docs/screenshots/ from the simulator, the service and the client under Xvfb.
.PHONY: screenshots
screenshots: deps
	@bash scripts/screenshots.sh

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKOVAN_TESTS=OFF -DKOVAN_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@bash scripts/bench.sh build-bench

sanitize: deps
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DKOVAN_SANITIZE=ON
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest --output-on-failure -j $(JOBS)

# Only the fuzz targets and the libraries they link are built (asserts on, -O1 for speed); each then runs
# FUZZ_SECONDS from its seeds (or FUZZ_RUNS executions when that is given: make fuzz FUZZ_RUNS=10000000).
FUZZ_SECONDS ?= 30
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DKOVAN_FUZZ=ON -DKOVAN_TESTS=OFF -DKOVAN_SANITIZE=ON
	cmake --build build-fuzz -j $(JOBS) --target kovan_fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) bash scripts/fuzz.sh build-fuzz

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-san build-fuzz build-bench
