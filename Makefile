# Front door: a thin wrapper over CMake.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test test-normal test-sanitize deps fuzz fuzz-build bench clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS)

deps:
	scripts/install-deps

# Every test twice: a normal build, then one under ASan and UBSan.
test: deps test-normal test-sanitize

test-normal: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:verify_asan_link_order=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Coverage-guided fuzzing: the targets in fuzz/, built with clang++ into
# build-fuzz/, each run for FUZZ_SECONDS, all at once.
FUZZ_SECONDS ?= 60

fuzz: fuzz-build
	fuzz/run build-fuzz $(FUZZ_SECONDS)

fuzz-build:
	scripts/install-fuzz-deps
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)

# What a transfer costs: one table, each figure the median of 5 runs.
bench: deps build
	scripts/install-deps python3
	bench/run build

clean:
	rm -rf build build-sanitize build-fuzz
