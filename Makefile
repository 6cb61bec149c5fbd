# The two commands a newcomer needs: `make demo` and `make test`.
# Both install what they need on a fresh Debian machine first.
# `make fuzz` builds the libFuzzer targets with clang and runs each for
# FUZZ_SECONDS (FUZZ_JOBS at a time).
#
# What each command installs first, as purposes of scripts/install-deps
# (DEPS_FLAGS=--dry-run only names the packages):
#   make demo, make install        build run         (the programs, no tests)
#   make demo-telnet               build run caller  (and a telnet client)
#   make test, build, build-asan,
#        bench, deps               build run test
#   make fuzz                      build fuzz

BUILD      ?= build
BUILD_SAN  ?= build-asan
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= $(JOBS)
# `make bench` (not part of `make test`) times the doors' jobs against their
# baselines on a generated board of BENCH_AREAS areas with BENCH_FILES files
# each (kept in $(BUILD)/bench-data and reused) and prints every row;
# `make bench-report` runs the same and rewrites that board's figures in
# docs/BENCHMARKS.md. A quick run: make bench-report BENCH_AREAS=50 BENCH_FILES=200
BENCH_AREAS  ?= 1000
BENCH_FILES  ?= 1000
BENCH_ROUNDS ?= 7

.PHONY: demo demo-telnet test bench bench-report build build-asan programs fuzz deps clean install

DEPS_FOR ?= build run test
demo install: DEPS_FOR = build run
demo-telnet: DEPS_FOR = build run caller
fuzz: DEPS_FOR = build fuzz

deps:
	@scripts/install-deps $(DEPS_FLAGS) $(DEPS_FOR)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON -DKVR_TESTS=ON >/dev/null
	cmake --build $(BUILD_SAN) -j $(JOBS)

# The programs without the tests (no GoogleTest or libvterm needed), in the
# same build directory; one configured before keeps its choice, so a
# `make demo` after `make test` leaves the tests in place.
programs: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKVR_TESTS=OFF) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_FUZZ=ON \
	  -DKVR_TESTS=OFF >/dev/null
	cmake --build $(BUILD_FUZZ) --target kvr_fuzz -j $(JOBS)
	fuzz/run-fuzz $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS)

bench: build
	$(BUILD)/bin/kvr_bench --areas $(BENCH_AREAS) --files $(BENCH_FILES) --rounds $(BENCH_ROUNDS) \
	  --data $(BUILD)/bench-data/$(BENCH_AREAS)x$(BENCH_FILES)
	$(BUILD)/bin/down_bench --rounds $(BENCH_ROUNDS) --data $(BUILD)/bench-data/download

bench-report: build
	bench/write-report $(BUILD) $(BENCH_AREAS) $(BENCH_FILES) $(BENCH_ROUNDS) docs/BENCHMARKS.md

demo: programs
	demo/run-demo $(BUILD)

# `make demo-telnet` serves the demo board to telnet callers on 127.0.0.1
# port TELNET_PORT, one lister session (node) per connection, in the
# character set TELNET_CHARSET: utf-8 for telnet in a Linux terminal, cp437
# for a BBS terminal program.
TELNET_PORT ?= 2323
TELNET_CHARSET ?= utf-8
demo-telnet: programs
	TELNET_CHARSET=$(TELNET_CHARSET) demo/run-telnet $(BUILD) $(TELNET_PORT)

# `make install PREFIX=/usr/local` (DESTDIR for staging): the programs,
# stripped, in PROGDIR (relative to PREFIX, or absolute: the board's own
# program directory), a link in PREFIX/bin to each program a person starts
# (kvr_stp, kvr_telnetd), the man pages in PREFIX/share/man/man1 and the
# sysop's guide in PREFIX/share/doc/kestrova.
PREFIX  ?= /usr/local
PROGDIR ?= lib/kestrova
install: programs
	cmake -S . -B $(BUILD) -DKVR_PROGRAM_DIR=$(PROGDIR) >/dev/null
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)

# `make bench-zmodem` (part of `make bench`): the ZMODEM job alone, 50 MB over
# a pty pair through kvr_down and dsz, and through dsz alone, against bare sz.
.PHONY: bench-zmodem
bench-zmodem: build
	$(BUILD)/bin/down_bench --jobs zmodem --rounds $(BENCH_ROUNDS) --data $(BUILD)/bench-data/download
