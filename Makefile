# make test     builds the module and runs the tests
# make gallery  builds the module and renders the example figures into gallery/
# make bench    builds the module and compares its speed with peer libraries
# make wheel    builds a self-contained manylinux wheel into wheelhouse/
# make api-docs builds the module and regenerates docs/api.md, the API reference
# make many-figures  renders a batch of charts serially, on threads and on a local Dask cluster
# make test-novec  builds with every vector path off (build/novec) and runs the tests
# The CMake build directory is kept between runs so rebuilds are incremental.

BUILD ?= build/dev
VENV := .venv
PY := $(VENV)/bin/python
SANITIZE ?= OFF
VECTOR ?= ON
# ccache, when the machine has it, makes rebuilds in fresh build directories cheap
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# ZLIB_NG_SRC=folder: an extracted zlib-ng source release to build from instead of downloading it
OFFLINE := $(if $(ZLIB_NG_SRC),-DFETCHCONTENT_SOURCE_DIR_ZLIB_NG_RELEASE=$(abspath $(ZLIB_NG_SRC)))
export PYTHONPATH := $(CURDIR)/$(BUILD)

.PHONY: all bootstrap build test test-novec gallery bench clean wheel fuzz test-sanitize api-docs many-figures

all: build

bootstrap:
	@./scripts/bootstrap

$(BUILD)/build.ninja: | bootstrap
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
		-DPython_EXECUTABLE=$(CURDIR)/$(PY) -DQB_SANITIZE=$(SANITIZE) -DQB_VECTOR=$(VECTOR) $(LAUNCHER) $(OFFLINE)

build: bootstrap $(BUILD)/build.ninja
	@$(VENV)/bin/cmake --build $(BUILD)
	@cp -f src/python/_quorbane_core.pyi $(BUILD)/

test: build
	$(PY) -m pytest -q tests

test-novec:
	@$(MAKE) --no-print-directory test BUILD=build/novec VECTOR=OFF

gallery: build
	$(PY) examples/gallery.py gallery

bench: build
	$(PY) bench/compare.py

# docs/api.md is written from the built module, its stubs and binding sources;
# tests/test_api_docs.py fails when it is stale.
api-docs: build
	$(PY) tools/gen_api.py docs/api.md

# make many-figures [FIGURES=2000] [OUT=folder]: the batch of examples/many_figures.py
# rendered serially, on a thread pool and on a local Dask cluster of worker
# processes; fails unless all three give the same PNG bytes. With OUT the PNGs
# are written there.
FIGURES ?= 2000
many-figures: build
	$(PY) examples/many_figures.py --figures $(FIGURES) $(if $(OUT),--out $(OUT))

# The wheel is built by the project's build backend in its own build folder
# (build/<wheel tag>, kept for incremental rebuilds; the compiler named as for
# make build, so ccache serves what build/dev compiled), then auditwheel copies
# the shared libraries it links into the wheel (X11 and GLib included, see
# scripts/repair_wheel.py) and retags it manylinux.
wheel: bootstrap
	rm -rf build/wheel wheelhouse/quorbane_core-*.whl
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" PYTHONPATH= CMAKE_ARGS="$(LAUNCHER) $(OFFLINE)" \
		CC="$${CC:-cc}" CXX="$${CXX:-c++}" \
		$(PY) -m pip wheel . --no-deps --no-build-isolation --disable-pip-version-check -w build/wheel
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" $(PY) scripts/repair_wheel.py repair -w wheelhouse build/wheel/*.whl

# make fuzz [SECONDS=180] [SEED=n] [BUILD=build/asan]: hostile random calls
# (tools/fuzz); quiet unless it finds something, non-zero status if it does.
SECONDS ?= 180
ASAN_BUILD := build/asan
ASAN_ENV = LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(CURDIR)/$(ASAN_BUILD)

fuzz:
	@$(MAKE) --no-print-directory build BUILD=$(BUILD) SANITIZE=$(if $(findstring asan,$(BUILD)),ON,$(SANITIZE))
	@# the normal build, on which batches that run out of memory under the sanitizer are replayed
	$(if $(findstring asan,$(BUILD)),@$(MAKE) --no-print-directory build BUILD=build/dev SANITIZE=OFF)
	nice -n 10 $(PY) tools/fuzz/run.py --seconds $(SECONDS) --build $(BUILD) $(if $(SEED),--seed $(SEED))

# The whole suite on the AddressSanitizer + UBSan build.
test-sanitize:
	@$(MAKE) --no-print-directory build SANITIZE=ON BUILD=$(ASAN_BUILD)
	$(ASAN_ENV) $(PY) -m pytest -q tests

clean:
	rm -rf build
