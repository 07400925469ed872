# Quick start:  make run            builds zelk and runs examples/hello.b98
#               make run PROG=f.b98 runs another program
#               make test           builds everything and runs every test
#               make install        installs zelk and its manual page (PREFIX=dir, DESTDIR=dir)
#               make bench          times an optimised zelk on bench/ (RUNS=n runs each, medians of
#                                   CPU time) and measures its peak memory
#               make bench BASE=rev also times revision rev, alternating, and prints new/old
#               make bench PROGS="rewrite selfmod"
#                                   times only the programs named: bench/NAME.b98, longrow,
#                                   fullrow, hello, a corpus program's name
#               make sanitize       builds with AddressSanitizer and UBSan in build-sanitize, runs every test
#               make sanitize-general  the same with the compiled engine off (ZELK_COMPILED=OFF)
#               make clang          builds with clang in build-clang, runs every test
#               make format         formats the C++ sources with .clang-format
#               make format-check   fails when a C++ source is not formatted
#               make fuzz FUZZ_TARGET=run_source FUZZ_TIME=600
#                                   fuzzes one target (run_source, text_roundtrip, engines_agree;
#                                   with 64 after the name, on 64-bit cells) with clang
BUILD ?= build
PROG ?= examples/hello.b98
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BENCH_BUILD ?= build-bench
RUNS ?= 5
BASE ?=
PROGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGET ?= run_source
FUZZ_TIME ?= 60
FUZZ_TARGETS = run_source text_roundtrip engines_agree run_source64 text_roundtrip64 engines_agree64
SANITIZE_BUILD ?= build-sanitize
CLANG_BUILD ?= build-clang
FORMATTED = $(shell find src tests fuzz -name '*.cpp' -o -name '*.h' | sort)

.PHONY: all build run test install clean bench sanitize sanitize-general clang format format-check fuzz-build \
  fuzz fuzz-replay

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zelk $(PROG)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The prefix is given at install time, so a build configured earlier with another prefix still
# installs into PREFIX; cmake --install puts DESTDIR in front of it, for packagers.
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails.
sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZELK_WERROR=ON -DZELK_SANITIZE=ON \
	  $(SANITIZE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The same with the compiled engine switched off: every run on the general loop alone.
sanitize-general:
	$(MAKE) sanitize SANITIZE_BUILD=$(SANITIZE_BUILD)-general SANITIZE_FLAGS=-DZELK_COMPILED=OFF

# The whole suite built with clang, warnings as errors.
clang:
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DZELK_WERROR=ON
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

format:
	clang-format -i $(FORMATTED)

format-check:
	clang-format --dry-run -Werror $(FORMATTED)

# Two Release builds of their own, quietly: the timed one, and one that counts ticks.
bench:
	@echo "building zelk in $(BENCH_BUILD) and $(BENCH_BUILD)-ticks"
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DZELK_COUNT_TICKS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target zelk bench_peak >/dev/null
	@cmake -S . -B $(BENCH_BUILD)-ticks -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DZELK_COUNT_TICKS=ON >/dev/null
	@cmake --build $(BENCH_BUILD)-ticks -j $(JOBS) --target zelk >/dev/null
	python3 bench/run --runs $(RUNS) --ticks-zelk $(BENCH_BUILD)-ticks/zelk \
	  --peak-helper $(BENCH_BUILD)/bench_peak $(if $(BASE),--base $(BASE)) \
	  --zelk $(BENCH_BUILD)/zelk $(PROGS)

# The fuzz targets (fuzz/): new inputs are kept in $(FUZZ_BUILD)/corpus, findings in
# $(FUZZ_BUILD)/findings; the seeds in fuzz/corpus and the inputs of earlier findings in
# fuzz/regressions (each named for what it found, WHAT_IT_FOUND-SHA1PREFIX) are only read.
# A target without a fuzz/regressions folder is fuzzed and replayed over its seeds alone. A
# target for 64-bit cells (NAME64) reads the seeds and regression inputs of NAME.
# An input may take 10 seconds; engines_agree runs each one three times, once on each engine
# (the general loop, compiled paths, machine code), so 30.
fuzz_timeout = $(if $(filter engines_agree%,$(1)),30,10)
fuzz_inputs = $(patsubst %64,%,$(1))

fuzz-build:
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus/$(FUZZ_TARGET) $(FUZZ_BUILD)/findings
	$(abspath $(FUZZ_BUILD))/$(FUZZ_TARGET) -max_total_time=$(FUZZ_TIME) -max_len=4096 \
	  -timeout=$(call fuzz_timeout,$(FUZZ_TARGET)) \
	  -report_slow_units=$(call fuzz_timeout,$(FUZZ_TARGET)) \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$(FUZZ_TARGET)- \
	  $(FUZZ_BUILD)/corpus/$(FUZZ_TARGET) fuzz/corpus/$(call fuzz_inputs,$(FUZZ_TARGET)) \
	  $(wildcard fuzz/regressions/$(call fuzz_inputs,$(FUZZ_TARGET)))

# Runs every target once over its seeds and its regression inputs: a check of a few seconds.
# An input that runs longer than a fuzzing run allows (-timeout) fails it, as it would be found.
fuzz-replay: fuzz-build
	mkdir -p $(FUZZ_BUILD)/findings
	$(foreach t,$(FUZZ_TARGETS),$(abspath $(FUZZ_BUILD))/$(t) -runs=0 \
	  -timeout=$(call fuzz_timeout,$(t)) -artifact_prefix=$(FUZZ_BUILD)/findings/$(t)- \
	  fuzz/corpus/$(call fuzz_inputs,$(t)) $(wildcard fuzz/regressions/$(call fuzz_inputs,$(t))) &&) true

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(BENCH_BUILD)-ticks $(FUZZ_BUILD) $(SANITIZE_BUILD) \
	  $(SANITIZE_BUILD)-general \
	  $(CLANG_BUILD) build-nogtest
