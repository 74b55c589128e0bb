# Front door: a thin wrapper over CMake.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

# A filter's exit status must not hide the one of the command it reads.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

# Quiet builds and test runs: the compiler's warnings and errors, the
# failing tests with their output and ctest's summary; no directory,
# rule or per-test chatter.
CONFIGURE = cmake -DCMAKE_RULE_MESSAGES=OFF
BUILD = cmake --build
BUILD_FLAGS = -j $(JOBS) -- --no-print-directory
CTEST_CHATTER = ^Internal ctest changing|^Test project |^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +\#[0-9]+: .* +Passed +[0-9.]+ sec$$
CTEST = ctest --output-on-failure -j $(JOBS) --test-dir

.PHONY: all build test test-normal test-sanitize deps demo install fuzz fuzz-build bench soak clean

all: build

build:
	@$(CONFIGURE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(BUILD) build $(BUILD_FLAGS) | { grep -Ev '^(\[ *[0-9]+%\] )?Built target ' || true; }

deps:
	@scripts/install-deps

# Every test twice: a normal build, then one under ASan and UBSan.
test: deps test-normal test-sanitize

test-normal: build
	@echo "Tests, normal build:"
	@$(CTEST) build | grep -Ev '$(CTEST_CHATTER)'

test-sanitize:
	@$(CONFIGURE) -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON >/dev/null
	@$(BUILD) build-sanitize $(BUILD_FLAGS) | { grep -Ev '^(\[ *[0-9]+%\] )?Built target ' || true; }
	@echo "Tests, AddressSanitizer and UndefinedBehaviorSanitizer build:"
	@ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:verify_asan_link_order=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	$(CTEST) build-sanitize | grep -Ev '$(CTEST_CHATTER)'

# Installs the programs and their manual pages under PREFIX.
install: build
	cmake --install build --prefix $(PREFIX)

# A round trip on the virtual tape device, no hardware needed.
demo: deps build
	scripts/demo build

# Coverage-guided fuzzing: the targets in fuzz/, built with clang++ into
# build-fuzz/, each run for FUZZ_SECONDS, all at once.
FUZZ_SECONDS ?= 60

fuzz: fuzz-build
	@fuzz/run build-fuzz $(FUZZ_SECONDS)

fuzz-build:
	@scripts/install-fuzz-deps
	@$(CONFIGURE) -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@$(BUILD) build-fuzz $(BUILD_FLAGS) | { grep -Ev '^(\[ *[0-9]+%\] )?Built target ' || true; }

# What a transfer costs: one table, each figure the median of 5 runs.
bench: deps build
	@scripts/install-deps python3
	@bench/run build

# Random transfers with one random fault each, for SOAK_SECONDS; prints the
# trials, the faults by kind and the violations, and fails on any.
SOAK_SECONDS ?= 60

soak: deps build
	@build/tests/soak $(SOAK_SECONDS)

clean:
	rm -rf build build-sanitize build-fuzz
