# The two set-up commands of the README:
#   make run    installs the dependencies, builds, and runs the program
#   make test   installs the dependencies, builds, and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)
TESTROMS ?= $(abspath ../shared/testroms)
CTEST_ARGS ?=

.PHONY: all deps configure build run test clean

all: build

deps:
	bash scripts/setup-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}"

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

# The conformance summary (per suite, interpreter and translated) is printed
# after the run whatever its result.
test: build
	cd $(BUILD) && KESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}" \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS); rc=$$?; \
	  if [ -f conformance-summary.txt ]; then cat conformance-summary.txt; fi; exit $$rc

clean:
	rm -rf $(BUILD)
