# Front door: a thin wrapper over CMake.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test test-normal test-sanitize deps demo clean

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

# A round trip on the virtual tape device, no hardware needed.
demo: deps build
	scripts/demo build

clean:
	rm -rf build build-sanitize
