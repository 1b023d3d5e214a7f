# Two commands for a fresh machine: `make run` and `make test`. Each first
# installs what it needs and the machine lacks (tools/setup-deps.sh; set
# KORVANEL_SETUP=no to skip that step).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SETUP = bash tools/setup-deps.sh

.PHONY: run test build package asan fuzz clean

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# `make run` builds the two programs alone, not the suites and benchmarks,
# and quietly: what configuring and building say goes to $(BUILD)/run.log,
# shown only when a step fails. ARGS reaches the program as typed:
# `make run ARGS='*.txt'` sets that wildcard instead of the shell expanding
# it into file names.
RUNLOG = $(BUILD)/run.log
run:
	@$(SETUP) run
	@mkdir -p $(BUILD); : >$(RUNLOG); \
	if [ ! -f $(BUILD)/build.ninja ]; then \
	    echo "Configuring in $(BUILD)/ ..."; \
	    cmake -S . -B $(BUILD) -G Ninja >>$(RUNLOG) 2>&1 || { cat $(RUNLOG); exit 1; }; \
	fi; \
	cmake --build $(BUILD) -j $(JOBS) --target korvanel korvanel-replay >>$(RUNLOG) 2>&1 || { cat $(RUNLOG); exit 1; }
	@set -f; "$$(cd $(BUILD) && pwd)/korvanel" $(ARGS)

# A build directory configured before GoogleTest was there is configured again.
test:
	@$(SETUP) test
	@if grep -qs '^KORVANEL_TESTS:INTERNAL=OFF' $(BUILD)/CMakeCache.txt; then cmake -S . -B $(BUILD) -G Ninja; fi
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The .deb of the programs and their manuals, in $(BUILD).
package:
	@$(SETUP) test
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && cpack -G DEB

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	@$(SETUP) test
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG='-g -O1' -DKORVANEL_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --no-tests=error -j $(JOBS)

# The libFuzzer targets (clang only), each run FUZZ_SECONDS over its seeds.
FUZZ_SECONDS ?= 20
fuzz:
	@if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, long) { return 0; }' | \
	     clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then \
	    echo "fuzz: clang++ with libFuzzer not found; fuzzing skipped"; exit 0; fi; \
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKORVANEL_FUZZ=ON && \
	cmake --build build-fuzz -j $(JOBS) && \
	bash tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
