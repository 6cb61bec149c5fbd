# The two commands a newcomer needs: `make demo` and `make test`.
# Both install what they need on a fresh Debian machine first.
# `make fuzz` builds the libFuzzer targets with clang and runs each for
# FUZZ_SECONDS (FUZZ_JOBS at a time).

BUILD      ?= build
BUILD_SAN  ?= build-asan
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= $(JOBS)
# `make bench` (not part of `make test`) times the lister on a generated board
# of BENCH_AREAS areas with BENCH_FILES files each, kept in $(BUILD)/bench-data.
# A quick run: make bench BENCH_AREAS=50 BENCH_FILES=200 BENCH_ROUNDS=3
BENCH_AREAS  ?= 1000
BENCH_FILES  ?= 1000
BENCH_ROUNDS ?= 5

.PHONY: demo demo-telnet test bench build build-asan fuzz deps clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON >/dev/null
	cmake --build $(BUILD_SAN) -j $(JOBS)

test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_FUZZ=ON >/dev/null
	cmake --build $(BUILD_FUZZ) --target kvr_fuzz -j $(JOBS)
	fuzz/run-fuzz $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS)

bench: build
	$(BUILD)/bin/kvr_bench --areas $(BENCH_AREAS) --files $(BENCH_FILES) --rounds $(BENCH_ROUNDS) \
	  --data $(BUILD)/bench-data/$(BENCH_AREAS)x$(BENCH_FILES)

demo: build
	demo/run-demo $(BUILD)

# `make demo-telnet` serves the demo board to telnet callers on 127.0.0.1
# port TELNET_PORT, one lister session (node) per connection.
TELNET_PORT ?= 2323
demo-telnet: build
	demo/run-telnet $(BUILD) $(TELNET_PORT)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)

# `make bench-zmodem` (also run by `make bench`): 50 MB over a pty pair through
# the protocol front end dsz and lrzsz, against bare sz, alternating; medians.
.PHONY: bench-zmodem
bench: bench-zmodem
bench-zmodem: build
	$(BUILD)/bin/zmodem_bench
