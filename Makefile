# make demo              backdrop on synthetic scenes of seven kinds: metrics, previews, contact sheets
# make demo VIDEO=path   backdrop on your own video (file, image folder, camera index, CDnet folder)
# make demo-octave       the plug-ins driven from Octave on a synthetic video
# make test              every test: C++ (both LAPACK widths) and Octave
# make build             the plug-ins for both hosts, the embedded host, backdrop, tests and tools
# make quality           backdrop beside OpenCV's MOG2 and KNN on the synthetic scenes
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD64 ?= build-lapack64
CMAKE_FLAGS ?=

.PHONY: all deps build build64 test demo demo-octave quality bench clean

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

# Octave prints this line after every --eval on exit; it is not an error of ours.
OCTAVE_EXIT_NOISE = error: ignoring const execution_exception& while preparing to exit

demo: deps
	@echo "Building backdrop ..."
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target backdrop >/dev/null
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
	/usr/bin/python3 bench/quality_peers.py $(BUILD)/bin/backdrop $(BUILD)/quality

bench: build
	$(BUILD)/bench/backdrop_bench
	octave-cli --no-gui --norc --quiet --eval "addpath('$(CURDIR)/$(BUILD)/octave', '$(CURDIR)/octave'); run('$(CURDIR)/bench/octave/bench_update.m')"

clean:
	rm -rf $(BUILD) $(BUILD64)
