# make demo   the main job: a synthetic video through the plug-ins, background maps as PNG
# make test   every test: C++ (both LAPACK widths), Octave, the sanitizer suite and the fuzz runs
# make build  the plug-ins for both hosts, the embedded host, tests and tools
# make test-sanitize  the C++ suite under ASan + UBSan, then a bounded fuzz run per plug-in
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD64 ?= build-lapack64
BUILD_ASAN ?= build-asan
FUZZ_SECONDS ?= 40
CMAKE_FLAGS ?=

.PHONY: all deps build build64 test test-sanitize demo bench clean

all: build

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The same sources against 64-bit-integer LAPACK (Octave loads the 32-bit one,
# so this build makes no Octave plug-ins).
build64: deps
	cmake -S . -B $(BUILD64) -DCMAKE_BUILD_TYPE=Release -DBACKDROP_LAPACK64=ON -DBACKDROP_OCTAVE=OFF -DBACKDROP_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD64) -j $(JOBS)

test: build build64
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD64) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitize

# The C++ suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (no Octave plug-ins, no Python package: neither
# host carries the sanitizer runtime), then each plug-in's fuzz
# target for FUZZ_SECONDS; a finding is kept as $(BUILD_ASAN)/fuzz/crash-*.
test-sanitize: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DBACKDROP_SANITIZE=ON -DBACKDROP_OCTAVE=OFF -DBACKDROP_BENCH=OFF -DBACKDROP_PYTHON=OFF --no-warn-unused-cli $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)
	for p in Veltrano Mirosk Quellant; do \
	  mkdir -p $(BUILD_ASAN)/fuzz/corpus-$$p && \
	  $(BUILD_ASAN)/fuzz/fuzz_$$p -max_total_time=$(FUZZ_SECONDS) -timeout=20 -print_final_stats=1 \
	    -artifact_prefix=$(BUILD_ASAN)/fuzz/crash-$$p- $(BUILD_ASAN)/fuzz/corpus-$$p > $(BUILD_ASAN)/fuzz/$$p.log 2>&1 \
	    || { tail -n 40 $(BUILD_ASAN)/fuzz/$$p.log; exit 1; }; \
	  echo "fuzz $$p: $$(sed -n 's/^stat::number_of_executed_units: *//p' $(BUILD_ASAN)/fuzz/$$p.log) inputs, no finding"; \
	done

demo: build
	octave-cli --no-gui --norc --quiet --eval "addpath('$(BUILD)/octave', 'octave'); BackdropDemo('$(BUILD)/demo')"

bench: build
	$(BUILD)/bench/backdrop_bench
	octave-cli --no-gui --norc --quiet --eval "addpath('$(CURDIR)/$(BUILD)/octave', '$(CURDIR)/octave'); run('$(CURDIR)/bench/octave/bench_update.m')"

clean:
	rm -rf $(BUILD) $(BUILD64) $(BUILD_ASAN)
