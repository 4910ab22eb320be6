# Two commands a newcomer needs:
#   make run    installs what is missing, builds, opens Dorvane on a sample SQLite database
#   make test   installs what is missing, builds and runs every test
PRESET ?= default
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc)

.PHONY: all deps configure build run test test-fast bench bench-pg fuzz asan clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake --preset $(PRESET)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-sample $(BUILD)

# scripts/test installs what is missing itself (its first timed stage).
test:
	@scripts/test

# Unit tests of the normal build only (no servers, no sanitizers).
test-fast: build
	ctest --test-dir $(BUILD) -L unit --output-on-failure -j $(JOBS)

# Benchmarks in an optimised build, each next to its reference tool, with
# one table of figures at the end (not part of make test).
bench: deps
	@scripts/bench

# 1,000,000 PostgreSQL rows through the client next to psql --csv. Needs the
# private server: E=$$(mktemp); tests/servers/start.sh $$E postgres; . $$E
bench-pg: deps
	@[ -f build/bench/build.ninja ] || cmake --preset bench
	cmake --build build/bench -j $(JOBS) --target dorvane_pg_fetch_bench
	build/bench/bench/dorvane_pg_fetch_bench

# Every fuzz target for FUZZ_SECONDS each (make test runs them briefly).
FUZZ_SECONDS ?= 300
fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
