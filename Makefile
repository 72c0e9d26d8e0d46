# make test     builds the module and runs the tests
# make gallery  builds the module and renders the example figures into gallery/
# make bench    builds the module and compares its speed with peer libraries
# make wheel    builds a self-contained manylinux wheel for .venv's Python into wheelhouse/
# make wheels   builds one for each CPython in WHEEL_PYTHONS; make check-wheels checks them
# make sdist    builds the source distribution into dist/; make check-sdist builds and checks it
# make api-docs builds the module and regenerates docs/api.md, the API reference
# make many-figures  renders a batch of charts serially, on threads and on a local Dask cluster
# make test-novec  builds with every vector path off (build/novec) and runs the tests
# make bench-math  compares the math typesetter with LuaLaTeX (installs it first: make tex-reference)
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

.PHONY: all bootstrap build test test-novec gallery bench bench-math tex-reference clean wheel wheels \
	check-wheels sdist check-sdist fuzz test-sanitize api-docs many-figures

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

# LuaLaTeX with unicode-math and pdftoppm, the reference of bench/math_vs_tex.py
# (Debian packages; never needed by the tests or CI).
tex-reference:
	@if command -v lualatex >/dev/null && kpsewhich unicode-math.sty >/dev/null && command -v pdftoppm >/dev/null; \
	then echo "LuaLaTeX, unicode-math and pdftoppm are installed"; \
	else apt-get update && apt-get install -y texlive-luatex texlive-latex-recommended texlive-latex-extra poppler-utils; fi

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

# make bench-math [MATH_ARGS="--font sans --only frac"]: boxes and images against LuaLaTeX
bench-math: build tex-reference
	$(PY) bench/math_vs_tex.py $(MATH_ARGS)

# Wheels are built by the project's build backend, one build folder per
# CPython (build/<wheel tag>, kept for incremental rebuilds; the compiler
# launched as for make build, so ccache serves the core objects build/dev
# compiled and only the bindings compile per version), then auditwheel copies
# the shared libraries the module links into each wheel (X11 and GLib
# included, see scripts/repair_wheel.py) and retags it manylinux. The versions
# are those pyproject.toml declares; pythonX.Y is found on PATH or under pyenv.
WHEEL_PYTHONS ?= 3.10 3.11 3.12 3.13
WHEEL_ENV = CMAKE_ARGS="$(LAUNCHER) $(OFFLINE)"
SDIST_PYTHON ?= 3.12

wheel: bootstrap
	$(WHEEL_ENV) $(PY) scripts/build_wheels.py --current

wheels: bootstrap
	$(WHEEL_ENV) $(PY) scripts/build_wheels.py $(WHEEL_PYTHONS)

# Each wheel in a fresh virtualenv of its own interpreter, then bare (root).
check-wheels:
	$(PY) scripts/check_wheel.py --bare $(wildcard wheelhouse/quorbane_core-*.whl)

sdist: bootstrap
	$(PY) scripts/build_wheels.py --sdist

# pip builds the source distribution in a fresh virtualenv (through ccache:
# the same objects as the tree) and the result is checked as a wheel is.
check-sdist: sdist
	$(WHEEL_ENV) $(PY) scripts/check_wheel.py --bare --python $(SDIST_PYTHON) $(wildcard dist/quorbane_core-*.tar.gz)

# make fuzz [SECONDS=180] [SEED=n] [BUILD=build/asan] [DEEP=p]: hostile random
# calls (tools/fuzz); quiet unless it finds something, non-zero status if it
# does. DEEP: the chance per call of a nest of groups as deep as a scene
# accepts (0.01 by default).
SECONDS ?= 180
ASAN_BUILD := build/asan
ASAN_ENV = LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(CURDIR)/$(ASAN_BUILD)

fuzz:
	@$(MAKE) --no-print-directory build BUILD=$(BUILD) SANITIZE=$(if $(findstring asan,$(BUILD)),ON,$(SANITIZE))
	@# the normal build, on which batches that run out of memory under the sanitizer are replayed
	$(if $(findstring asan,$(BUILD)),@$(MAKE) --no-print-directory build BUILD=build/dev SANITIZE=OFF)
	nice -n 10 $(PY) tools/fuzz/run.py --seconds $(SECONDS) --build $(BUILD) $(if $(SEED),--seed $(SEED)) $(if $(DEEP),--deep $(DEEP))

# The whole suite on the AddressSanitizer + UBSan build.
test-sanitize:
	@$(MAKE) --no-print-directory build SANITIZE=ON BUILD=$(ASAN_BUILD)
	$(ASAN_ENV) $(PY) -m pytest -q tests

clean:
	rm -rf build
