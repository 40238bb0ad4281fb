# The two set-up commands of the README:
#   make run    installs the dependencies, builds the game program, and runs it
#   make test   installs the dependencies, builds everything, and runs every test
#
# make run KESTREL_GAME_IMAGE=path/to/image.gbc builds the program for that
# image (KESTREL_GAME_SEEDS and KESTREL_GAME_SHA256 likewise); the choice is
# kept in the build folder until it is given again (empty: the demo cartridge).
#
# The developer's checks, each in a build folder of its own without the
# conformance translations:
#   make test-sanitize   the unit tests under ASan and UBSan (GCC)
#   make test-clang      the library and unit tests built with Clang
#   make fuzz            every fuzz harness for FUZZ_SECONDS each (Clang)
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

SANITIZE_BUILD ?= build-sanitize
CLANG_BUILD ?= build-clang
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
UNIT_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_CONFORMANCE_TRANSLATED=OFF \
	-DKESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}"
CLANG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
UNIT_TESTS = KESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}" UBSAN_OPTIONS=print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp \
	ctest --output-on-failure -j $(JOBS) -LE conformance $(CTEST_ARGS)

.PHONY: all deps configure build run test test-sanitize test-clang fuzz clean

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
# In CI the sanitizer unit tests and a few seconds of every fuzz harness,
# four at a time, follow (a harness that no longer builds or crashes at once
# fails the run).
test: build
	cd $(BUILD) && KESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}" \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS); rc=$$?; \
	  if [ -f conformance-summary.txt ]; then cat conformance-summary.txt; fi; exit $$rc
	if [ "$${CI:-}" = true ]; then $(MAKE) test-sanitize && FUZZ_SEED=1 FUZZ_PARALLEL=4 $(MAKE) fuzz FUZZ_SECONDS=5; fi

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) $(UNIT_CONFIG) -DKESTREL_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(UNIT_TESTS)

test-clang: deps
	cmake -S . -B $(CLANG_BUILD) $(UNIT_CONFIG) $(CLANG)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && $(UNIT_TESTS)

# FUZZ_SECONDS=600 for a long run, FUZZ_PARALLEL=N for N harnesses at once;
# the corpus grows in $(FUZZ_BUILD)/corpus, findings land in $(FUZZ_BUILD)/artifacts.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(UNIT_CONFIG) $(CLANG) -DKESTREL_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses
	bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(CLANG_BUILD) $(FUZZ_BUILD)
