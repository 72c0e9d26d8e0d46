# make test     builds the module and runs the tests
# make gallery  builds the module and renders the example figures into gallery/
# make bench    builds the module and compares its speed with peer libraries
# make test-novec  builds with every vector path off (build/novec) and runs the tests
# The CMake build directory is kept between runs so rebuilds are incremental.

BUILD ?= build/dev
VENV := .venv
PY := $(VENV)/bin/python
SANITIZE ?= OFF
VECTOR ?= ON
# ccache, when the machine has it, makes rebuilds in fresh build directories cheap
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export PYTHONPATH := $(CURDIR)/$(BUILD)

.PHONY: all bootstrap build test test-novec gallery bench clean

all: build

bootstrap:
	@./scripts/bootstrap

$(BUILD)/build.ninja: | bootstrap
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
		-DPython_EXECUTABLE=$(CURDIR)/$(PY) -DQB_SANITIZE=$(SANITIZE) -DQB_VECTOR=$(VECTOR) $(LAUNCHER)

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

clean:
	rm -rf build
