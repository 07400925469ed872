# Quick start:  make run            builds zelk and runs examples/hello.b98
#               make run PROG=f.b98 runs another program
#               make test           builds everything and runs every test
#               make bench          times an optimised zelk on bench/ (RUNS=n runs each)
#               make bench BASE=rev also times revision rev, alternating, and prints new/old
BUILD ?= build
PROG ?= examples/hello.b98
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BENCH_BUILD ?= build-bench
RUNS ?= 5
BASE ?=

.PHONY: all build run test install clean bench

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zelk $(PROG)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD)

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

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(BENCH_BUILD)-ticks
