# The two set-up commands of the README:
#   make run    installs the dependencies, builds, and runs the program
#   make test   installs the dependencies, builds, and runs every test
# and the developer's checks:
#   make test-sanitize   the unit tests under ASan and UBSan (GCC)
#   make test-clang      the library and unit tests built with Clang
#   make fuzz            every fuzz harness for FUZZ_SECONDS each (Clang)
BUILD ?= build
JOBS ?= $(shell nproc)
TESTROMS ?= $(abspath ../shared/testroms)
CTEST_ARGS ?=

SANITIZE_BUILD ?= build-sanitize
CLANG_BUILD ?= build-clang
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
# Unit tests only: the conformance translations add nothing a sanitizer sees.
UNIT_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_CONFORMANCE_TRANSLATED=OFF
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0

.PHONY: all deps configure build run test test-sanitize test-clang fuzz clean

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
# In CI the sanitizer unit tests and a few seconds of every fuzz harness
# follow (a harness that no longer builds or crashes at once fails the run).
test: build
	cd $(BUILD) && KESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}" \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS); rc=$$?; \
	  if [ -f conformance-summary.txt ]; then cat conformance-summary.txt; fi; exit $$rc
	if [ "$${CI:-}" = true ]; then $(MAKE) test-sanitize && $(MAKE) fuzz FUZZ_SECONDS=5; fi

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) $(UNIT_CONFIG) -DKESTREL_SANITIZE=ON -DKESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && KESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}" $(SANITIZER_ENV) \
	  ctest --output-on-failure -j $(JOBS) -LE conformance $(CTEST_ARGS)

test-clang: deps
	cmake -S . -B $(CLANG_BUILD) $(UNIT_CONFIG) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DKESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}"
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && KESTREL_TESTROMS="$${KESTREL_TESTROMS:-$(TESTROMS)}" \
	  ctest --output-on-failure -j $(JOBS) -LE conformance $(CTEST_ARGS)

# FUZZ_SECONDS=600 for a long run; the corpus grows in $(FUZZ_BUILD)/corpus.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(UNIT_CONFIG) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTREL_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses
	$(SANITIZER_ENV) bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(CLANG_BUILD) $(FUZZ_BUILD)
