# make demo   the main job: a synthetic video through the plug-ins, background maps as PNG
# make test   every test: C++ (both LAPACK widths) and Octave
# make build  the plug-ins for both hosts, the embedded host, tests and tools
# make python the Python package alone, in build/python (PYTHONPATH=build/python)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD64 ?= build-lapack64
CMAKE_FLAGS ?=

.PHONY: all deps build build64 python test demo bench clean

all: build

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The same sources against 64-bit-integer LAPACK (Octave loads the 32-bit one,
# so this build makes no Octave plug-ins).
build64: deps
	cmake -S . -B $(BUILD64) -DCMAKE_BUILD_TYPE=Release -DBACKDROP_LAPACK64=ON -DBACKDROP_OCTAVE=OFF -DBACKDROP_BENCH=OFF -DBACKDROP_PYTHON=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD64) -j $(JOBS)

python: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target backdrop_python

test: build build64
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD64) --output-on-failure -j $(JOBS)

demo: build
	octave-cli --no-gui --norc --quiet --eval "addpath('$(BUILD)/octave', 'octave'); BackdropDemo('$(BUILD)/demo')"

bench: build
	$(BUILD)/bench/backdrop_bench
	octave-cli --no-gui --norc --quiet --eval "addpath('$(CURDIR)/$(BUILD)/octave', '$(CURDIR)/octave'); run('$(CURDIR)/bench/octave/bench_update.m')"

clean:
	rm -rf $(BUILD) $(BUILD64)
