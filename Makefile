# make test     builds the module and runs the tests
# make gallery  builds the module and renders the example figures into gallery/
# make bench    builds the module and compares its speed with peer libraries
# The CMake build directory is kept between runs so rebuilds are incremental.

BUILD ?= build/dev
VENV := .venv
PY := $(VENV)/bin/python
SANITIZE ?= OFF
# ccache, when the machine has it, makes rebuilds in fresh build directories cheap
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export PYTHONPATH := $(CURDIR)/$(BUILD)

.PHONY: all bootstrap build test gallery bench clean fuzz test-sanitize

all: build

bootstrap:
	@./scripts/bootstrap

$(BUILD)/build.ninja: | bootstrap
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
		-DPython_EXECUTABLE=$(CURDIR)/$(PY) -DQB_SANITIZE=$(SANITIZE) $(LAUNCHER)

build: bootstrap $(BUILD)/build.ninja
	@$(VENV)/bin/cmake --build $(BUILD)
	@cp -f src/python/_quorbane_core.pyi $(BUILD)/

test: build
	$(PY) -m pytest -q tests

gallery: build
	$(PY) examples/gallery.py gallery

bench: build
	$(PY) bench/compare.py

# make fuzz [SECONDS=180] [SEED=n] [BUILD=build/asan]: hostile random calls
# (tools/fuzz); quiet unless it finds something, non-zero status if it does.
SECONDS ?= 180
ASAN_BUILD := build/asan
ASAN_ENV = LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(CURDIR)/$(ASAN_BUILD)

fuzz:
	@$(MAKE) --no-print-directory build BUILD=$(BUILD) SANITIZE=$(if $(findstring asan,$(BUILD)),ON,$(SANITIZE))
	nice -n 10 $(PY) tools/fuzz/run.py --seconds $(SECONDS) --build $(BUILD) $(if $(SEED),--seed $(SEED))

# The whole suite on the AddressSanitizer + UBSan build.
test-sanitize:
	@$(MAKE) --no-print-directory build SANITIZE=ON BUILD=$(ASAN_BUILD)
	$(ASAN_ENV) $(PY) -m pytest -q tests

clean:
	rm -rf build
