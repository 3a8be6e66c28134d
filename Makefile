# Kovan — top-level commands. `make run` and `make test` are the two documented entry points.
BUILD     ?= build
TYPE      ?= RelWithDebInfo
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build test run bench sanitize fuzz format clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: deps
	@bash scripts/run.sh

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

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKOVAN_FUZZ=ON -DKOVAN_TESTS=OFF -DKOVAN_SANITIZE=ON
	cmake --build build-fuzz -j $(JOBS)
	@bash scripts/fuzz.sh build-fuzz

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-san build-fuzz build-bench
