# make demo              backdrop, its Python package and the Octave plug-ins; then synthetic scenes of seven kinds:
#                        metrics, previews, contact sheets, report.html
# make demo VIDEO=path   backdrop on your own video (file, image folder, camera index, CDnet folder)
# make demo-octave       the plug-ins driven from Octave on a synthetic video
# make test              every test: C++ (both LAPACK widths, MATLAB's library names), Octave, Python, Windows under wine, sanitizers and fuzzing
# make build             the plug-ins for both hosts, the embedded host, backdrop, the Python package, tests and tools
# make python            the Python package alone, in build/python (PYTHONPATH=build/python; a wheel: pip install --no-build-isolation .)
# make quality           backdrop beside the seven OpenCV subtractors on the quick and hard scenes (FOOTAGE=dir)
# make bench             one table of times and ratios beside the floors and the peers
# make windows           Quellant, Veltrano, Mirosk, the embedded host and its tests for 64- and 32-bit Windows
# make test-sanitize     the C++ suite under ASan + UBSan, then a bounded fuzz run per plug-in
# make buildmatlab       the CMake MATLAB path against a stand-in MATLAB installation (no MATLAB here)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
FOOTAGE ?= ../shared/data
BUILD64 ?= build-lapack64
BUILDMATLAB ?= build-matlab
BUILDWIN64 ?= build-win64
BUILDWIN32 ?= build-win32
BUILD_ASAN ?= build-asan
FUZZ_SECONDS ?= 40
CMAKE_FLAGS ?=

.PHONY: all deps build build64 buildmatlab python windows test test-sanitize demo demo-octave quality bench clean

all: build

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The same sources against 64-bit-integer LAPACK (Octave loads the 32-bit one,
# so this build makes no Octave plug-ins), linked as a MATLAB build links
# them: against libmx.so, libmex.so and libmwlapack.so (stand-ins here). Only
# the suites that load the plug-ins: nothing else differs from the default build.
build64: deps
	cmake -S . -B $(BUILD64) -DCMAKE_BUILD_TYPE=Release -DBACKDROP_LAPACK64=ON -DBACKDROP_OCTAVE=OFF -DBACKDROP_BENCH=OFF -DBACKDROP_MATLAB_NAMES=ON -DBACKDROP_PYTHON=OFF -DBACKDROP_TEST_SCOPE=plugins $(CMAKE_FLAGS)
	cmake --build $(BUILD64) -j $(JOBS)

python: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target backdrop_python

# The CMake MATLAB path against the stand-in MATLAB installation that build64
# lays out (there is no MATLAB here); the suites of the plug-ins, the host and
# the toolkit run on the plug-ins it makes (no runner: it loads the embedded ones).
buildmatlab: build64
	cmake -S . -B $(BUILDMATLAB) -DCMAKE_BUILD_TYPE=Release -DMatlab_ROOT_DIR=$(CURDIR)/$(BUILD64)/matlab-root -DBACKDROP_LAPACK64=ON -DBACKDROP_OCTAVE=OFF -DBACKDROP_BENCH=OFF -DBACKDROP_TEST_MATLAB_PLUGINS=ON -DBACKDROP_PYTHON=OFF -DBACKDROP_RUNNER=OFF $(CMAKE_FLAGS)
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
	$(MAKE) --no-print-directory test-sanitize

# The C++ suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (no Octave plug-ins, no Python package: neither
# host carries the sanitizer runtime), then the three plug-ins' fuzz targets
# side by side for FUZZ_SECONDS; a finding is kept as $(BUILD_ASAN)/fuzz/crash-*.
test-sanitize: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DBACKDROP_SANITIZE=ON -DBACKDROP_OCTAVE=OFF -DBACKDROP_BENCH=OFF -DBACKDROP_PYTHON=OFF --no-warn-unused-cli $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)
	@for p in Veltrano Mirosk Quellant; do \
	  mkdir -p $(BUILD_ASAN)/fuzz/corpus-$$p && rm -f $(BUILD_ASAN)/fuzz/$$p.status && \
	  { $(BUILD_ASAN)/fuzz/fuzz_$$p -max_total_time=$(FUZZ_SECONDS) -timeout=20 -print_final_stats=1 \
	      -artifact_prefix=$(BUILD_ASAN)/fuzz/crash-$$p- $(BUILD_ASAN)/fuzz/corpus-$$p > $(BUILD_ASAN)/fuzz/$$p.log 2>&1; \
	    echo $$? > $(BUILD_ASAN)/fuzz/$$p.status; } & \
	done; wait; \
	failed=0; for p in Veltrano Mirosk Quellant; do \
	  if [ "$$(cat $(BUILD_ASAN)/fuzz/$$p.status 2>/dev/null)" = 0 ]; then \
	    echo "fuzz $$p: $$(sed -n 's/^stat::number_of_executed_units: *//p' $(BUILD_ASAN)/fuzz/$$p.log) inputs, no finding"; \
	  else echo "fuzz $$p FAILED:"; tail -n 40 $(BUILD_ASAN)/fuzz/$$p.log; failed=1; fi; \
	done; exit $$failed

# Octave prints this line after every --eval on exit; it is not an error of ours.
OCTAVE_EXIT_NOISE = error: ignoring const execution_exception& while preparing to exit

demo: deps
	@echo "Building backdrop, its Python package and the Octave plug-ins ..."
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target backdrop_demo >/dev/null
ifeq ($(VIDEO),)
	@$(BUILD)/bin/backdrop synth $(BUILD)/demo/scenes --force >/dev/null
	$(BUILD)/bin/backdrop run $(BUILD)/demo/scenes -o $(BUILD)/demo/results --force -j $(JOBS)
else
	$(BUILD)/bin/backdrop run "$(VIDEO)" -o $(BUILD)/demo/video --force
endif

demo-octave: build
	@log=$$(mktemp); octave-cli --no-gui --norc --quiet --eval "addpath('$(BUILD)/octave', 'octave'); BackdropDemo('$(BUILD)/demo-octave')" >$$log 2>&1; \
	  status=$$?; grep -vF "$(OCTAVE_EXIT_NOISE)" $$log; rm -f $$log; exit $$status

quality: build
	/usr/bin/python3 bench/quality_peers.py $(BUILD)/bin/backdrop $(BUILD)/quality --footage $(FOOTAGE)

# One table of times and ratios, measured in one run (a few minutes).
bench: build
	$(BUILD)/bench/backdrop-bench-table --footage $(FOOTAGE)

clean:
	rm -rf $(BUILD) $(BUILD64) $(BUILDMATLAB) $(BUILDWIN64) $(BUILDWIN32) $(LAPACKSRC) $(BUILD_ASAN)
