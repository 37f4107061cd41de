# make demo   the main job: a synthetic video through the plug-ins, background maps as PNG
# make test   every test: C++ (both LAPACK widths, MATLAB's library names, Windows under wine) and Octave
# make build  the plug-ins for both hosts, the embedded host, tests and tools
# make windows  Quellant, the embedded host and its tests for 64- and 32-bit Windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD64 ?= build-lapack64
BUILDMATLAB ?= build-matlab
BUILDWIN64 ?= build-win64
BUILDWIN32 ?= build-win32
CMAKE_FLAGS ?=

.PHONY: all deps build build64 buildmatlab windows test demo bench clean

all: build

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The same sources against 64-bit-integer LAPACK (Octave loads the 32-bit one,
# so this build makes no Octave plug-ins), linked as a MATLAB build links
# them: against libmx.so, libmex.so and libmwlapack.so (stand-ins here).
build64: deps
	cmake -S . -B $(BUILD64) -DCMAKE_BUILD_TYPE=Release -DBACKDROP_LAPACK64=ON -DBACKDROP_OCTAVE=OFF -DBACKDROP_BENCH=OFF -DBACKDROP_MATLAB_NAMES=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD64) -j $(JOBS)

# The CMake MATLAB path against the stand-in MATLAB installation that build64
# lays out (there is no MATLAB here); the suites run on the plug-ins it makes.
buildmatlab: build64
	cmake -S . -B $(BUILDMATLAB) -DCMAKE_BUILD_TYPE=Release -DMatlab_ROOT_DIR=$(CURDIR)/$(BUILD64)/matlab-root -DBACKDROP_LAPACK64=ON -DBACKDROP_OCTAVE=OFF -DBACKDROP_BENCH=OFF -DBACKDROP_TEST_MATLAB_PLUGINS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILDMATLAB) -j $(JOBS)

# Cross builds with Debian's mingw-w64; `make test` runs their tests under
# wine. Veltrano and Mirosk come along when Debian's LAPACK source is at hand.
LAPACKSRC ?= build-lapack-source
# The Windows tests compare Quellant's bits with those of the Linux build.
WINFLAGS = -DBACKDROP_LAPACK_SOURCE=$(CURDIR)/$(LAPACKSRC) -DBACKDROP_LINUX_PLUGIN_BITS=$(CURDIR)/$(BUILD)/tests/plugin_bits
windows: deps
	./tools/fetch-lapack-source.sh $(LAPACKSRC)
	cmake -S . -B $(BUILDWIN64) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(WINFLAGS)
	cmake --build $(BUILDWIN64) -j $(JOBS)
	cmake -S . -B $(BUILDWIN32) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake $(WINFLAGS)
	cmake --build $(BUILDWIN32) -j $(JOBS)

test: build build64 buildmatlab windows
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD64) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILDMATLAB) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILDWIN64) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILDWIN32) --output-on-failure -j $(JOBS)

demo: build
	octave-cli --no-gui --norc --quiet --eval "addpath('$(BUILD)/octave', 'octave'); BackdropDemo('$(BUILD)/demo')"

bench: build
	$(BUILD)/bench/backdrop_bench
	octave-cli --no-gui --norc --quiet --eval "addpath('$(CURDIR)/$(BUILD)/octave', '$(CURDIR)/octave'); run('$(CURDIR)/bench/octave/bench_update.m')"

clean:
	rm -rf $(BUILD) $(BUILD64) $(BUILDMATLAB) $(BUILDWIN64) $(BUILDWIN32) $(LAPACKSRC)
