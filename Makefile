# The two set-up commands of the README:
#   make run    installs the dependencies, builds the game program, and runs it
#   make test   installs the dependencies, builds everything, and runs every test
#
# make run KESTREL_GAME_IMAGE=path/to/image.gbc builds the program for that
# image (KESTREL_GAME_SEEDS and KESTREL_GAME_SHA256 likewise); the choice is
# kept in the build folder until it is given again (empty: the demo cartridge).
BUILD ?= build
JOBS ?= $(shell nproc)
TESTROMS ?= $(abspath ../shared/testroms)
CTEST_ARGS ?=

# A build option given on the make command line or in the environment
# (also when empty) is handed to the configure step; paths become absolute.
given = $(filter-out undefined,$(origin $(1)))
path_option = $(if $(call given,$(1)),-D$(1)=$(if $($(1)),$(abspath $($(1)))))
GAME_OPTIONS = $(call path_option,KESTREL_GAME_IMAGE) $(call path_option,KESTREL_GAME_SEEDS) \
	$(if $(call given,KESTREL_GAME_SHA256),-DKESTREL_GAME_SHA256=$(KESTREL_GAME_SHA256))

.PHONY: all deps configure build run test clean

all: build

deps:
	bash scripts/setup-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}" $(GAME_OPTIONS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the game program: no tests and no test ROM translations.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target Quorvell
	bash scripts/run.sh $(BUILD)

# The conformance summary (per suite, interpreter and translated) is printed
# after the run whatever its result.
test: build
	cd $(BUILD) && KESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}" \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS); rc=$$?; \
	  if [ -f conformance-summary.txt ]; then cat conformance-summary.txt; fi; exit $$rc

clean:
	rm -rf $(BUILD)
