# Quick start:  make run            builds zelk and runs examples/hello.b98
#               make run PROG=f.b98 runs another program
#               make test           builds everything and runs every test
#               make install        installs zelk and its manual page (PREFIX=dir, DESTDIR=dir)
#               make bench          times an optimised zelk on bench/ (RUNS=n runs each)
#               make bench BASE=rev also times revision rev, alternating, and prints new/old
#               make fuzz FUZZ_TARGET=run_source FUZZ_TIME=600
#                                   fuzzes one target (run_source, text_roundtrip, engines_agree) with clang
BUILD ?= build
PROG ?= examples/hello.b98
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BENCH_BUILD ?= build-bench
RUNS ?= 5
BASE ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGET ?= run_source
FUZZ_TIME ?= 60
FUZZ_TARGETS = run_source text_roundtrip engines_agree

.PHONY: all build run test install clean bench fuzz-build fuzz fuzz-replay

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

# Two Release builds of their own, quietly: the timed one, and one that counts ticks.
bench:
	@echo "building zelk in $(BENCH_BUILD) and $(BENCH_BUILD)-ticks"
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DZELK_COUNT_TICKS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target zelk >/dev/null
	@cmake -S . -B $(BENCH_BUILD)-ticks -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DZELK_COUNT_TICKS=ON >/dev/null
	@cmake --build $(BENCH_BUILD)-ticks -j $(JOBS) --target zelk >/dev/null
	python3 bench/run --runs $(RUNS) --ticks-zelk $(BENCH_BUILD)-ticks/zelk \
	  $(if $(BASE),--base $(BASE)) $(BENCH_BUILD)/zelk

# The fuzz targets (fuzz/): new inputs are kept in $(FUZZ_BUILD)/corpus, findings in
# $(FUZZ_BUILD)/findings; the seeds in fuzz/corpus are only read.
fuzz-build:
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus/$(FUZZ_TARGET) $(FUZZ_BUILD)/findings
	$(abspath $(FUZZ_BUILD))/$(FUZZ_TARGET) -max_total_time=$(FUZZ_TIME) -max_len=4096 -timeout=10 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$(FUZZ_TARGET)- \
	  $(FUZZ_BUILD)/corpus/$(FUZZ_TARGET) fuzz/corpus/$(FUZZ_TARGET)

# Runs every target once over its seeds and over the inputs of its past findings
# (fuzz/regressions/TARGET, each named for what it found): a regression check of a few seconds.
fuzz-replay: fuzz-build
	mkdir -p $(FUZZ_BUILD)/findings
	for t in $(FUZZ_TARGETS); do \
	  $(abspath $(FUZZ_BUILD))/$$t -runs=0 -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- \
	    fuzz/corpus/$$t $$(test -d fuzz/regressions/$$t && echo fuzz/regressions/$$t) || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(BENCH_BUILD)-ticks $(FUZZ_BUILD)
