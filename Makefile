# The one entry point for building and testing. `make test` is what CI runs.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
# Lets ccache share objects between checkouts of the project.
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: all deps configure build test sanitize run install bench fuzz clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite built with the address and undefined-behaviour sanitizers, in its own folder.
# Any report fails the test that caused it, also a report of a program the test started (the
# test programs pass these options on to them with a folder for their reports, which they read).
# Leaks are not looked for: coroutines that still wait when a test ends (a timer on a test's
# clock, a receive on a connection left open) are never destroyed, and each would show as a
# cycle of memory that nothing else holds.
SANITIZE_DIR ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# The undefined-behaviour runtime is linked into each program: as a shared library beside the
# address sanitizer's it writes to standard error whatever its log_path says.
SANITIZE_LINK_FLAGS := $(SANITIZE_FLAGS) -static-libubsan

sanitize: export ASAN_OPTIONS = detect_leaks=0:abort_on_error=1:strict_string_checks=1:check_initialization_order=1
sanitize: export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1

sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_HEADER_CHECK=OFF \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_LINK_FLAGS)"
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

# Starts the application from the build tree; without a configuration profile it runs with the
# permissive defaults, and without the privileged helper it does what it may itself.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zuvo
	$(BUILD_DIR)/bin/zuvo

# The application with its desktop entry and icon, and the privileged helper with its bus
# activation, bus policy and authorisation action. The system bus and polkit read those files
# only below /usr, hence the prefix.
PREFIX ?= /usr

install: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zuvo zuvo-helper
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# libFuzzer targets for the frame reader, the header decoder and the manifest decoder, built
# with clang and the address and undefined-behaviour sanitizers into their own folder. Run one
# with, for example,
#   build-fuzz/fuzz/fuzz_frame_reader -max_total_time=600 fuzz/corpus/frame_reader
# The header decoder has a dictionary of the header's keys:
#   build-fuzz/fuzz/fuzz_header_decoder -dict=fuzz/header_decoder.dict fuzz/corpus/header_decoder
FUZZ_DIR ?= build-fuzz

fuzz:
	./scripts/install-deps.sh --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZUVO_FUZZ=ON -DZUVO_BUILD_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_frame_reader fuzz_header_decoder fuzz_manifest_decoder

# The transfer benchmark: our transfer against rsync over ssh, cp -a and the SHA-256 bound, on
# datasets generated once under build/bench-data/. Release build in its own folder. Options of
# bench/run_bench.py go in BENCH_ARGS; over a simulated 2 ms network, for example:
#   make bench BENCH_ARGS="--rtt-ms 2 --datasets home,small2k --tools zuvo,rsync-ssh"
# or only the pairing beside a flood of connections:
#   make bench BENCH_ARGS="--pairing-flood-only"
BENCH_DIR ?= build-bench
BENCH_ARGS ?=

bench:
	./scripts/install-deps.sh --bench
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUVO_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target zuvo_bench_dataset zuvo_bench_measure zuvo_bench_relay zuvo_bench_manifest zuvo_bench_pairing zuvo_transfer_peer
	python3 bench/run_bench.py --build-dir $(BENCH_DIR) --data-dir build/bench-data --json $(BENCH_DIR)/bench-results.json $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(BENCH_DIR) $(SANITIZE_DIR)
