# Front door: a thin wrapper over CMake.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

# A filter's exit status must not hide the one of the command it reads.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

# The three builds are the presets of CMakePresets.json: default in build/,
# sanitize in build-sanitize/, fuzz in build-fuzz/; each target below names
# one. Quiet builds and test runs: the compiler's warnings and errors, the
# failing tests with their output and ctest's summary; no directory,
# rule or per-test chatter.
CONFIGURE = cmake -DCMAKE_RULE_MESSAGES=OFF --preset
BUILD = cmake --build --preset
BUILD_FLAGS = -j $(JOBS) -- --no-print-directory
BUILT_TARGET = ^(\[ *[0-9]+%\] )?Built target [^ ]+$$
CTEST_CHATTER = ^Internal ctest changing|^Test project |^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +\#[0-9]+: .* +Passed +[0-9.]+ sec$$|^Label Time Summary:|^memcheck += 
CTEST = ctest -j $(JOBS) --preset

.PHONY: all build build-tests test test-normal test-sanitize memcheck deps demo install package package-deps fuzz fuzz-build corpus bench soak clean

all: build

# The three programs alone (BUILD_TESTING off), for make, demo, install and
# package; build-tests adds the tests and the benchmark's launcher, for
# test, bench and soak. Switching between the two only regenerates build/.
build:
	@$(CONFIGURE) default -DBUILD_TESTING=OFF >/dev/null
	@$(BUILD) default $(BUILD_FLAGS) | { grep -Ev '$(BUILT_TARGET)' || true; }

build-tests:
	@$(CONFIGURE) default -DBUILD_TESTING=ON >/dev/null
	@$(BUILD) default $(BUILD_FLAGS) | { grep -Ev '$(BUILT_TARGET)' || true; }

deps:
	@scripts/install-deps

# Every test twice: a normal build, then one under ASan and UBSan.
test: deps test-normal test-sanitize

test-normal: build-tests
	@echo "Tests, normal build:"
	@$(CTEST) default | grep -Ev '$(CTEST_CHATTER)'

test-sanitize:
	@$(CONFIGURE) sanitize -DBUILD_TESTING=ON >/dev/null
	@$(BUILD) sanitize $(BUILD_FLAGS) | { grep -Ev '$(BUILT_TARGET)' || true; }
	@echo "Tests, AddressSanitizer and UndefinedBehaviorSanitizer build:"
	@$(CTEST) sanitize | grep -Ev '$(CTEST_CHATTER)'

# The programs' own tests (quorvane's, the menu's, the device's) with each
# program run under valgrind's memcheck (the memcheck test preset, label
# memcheck): a memory error or a definite leak makes the program's exit
# status 99, so its test fails, and fails this target even where a test
# looks at no status. valgrind's account of each run is in
# build/memcheck/PID.log; the ones that found anything are printed. The
# send's status lines to the byte (ProgressOfASend) are left out: each
# write's own time counts on the program's clock, and valgrind's slowness
# moves them, not a fault; their code runs in the others.
memcheck: deps build-tests
	@scripts/install-deps valgrind
	@rm -rf build/memcheck && mkdir build/memcheck
	@echo "Tests, each program under valgrind's memcheck:"
	@status=0; \
	$(CTEST) memcheck | grep -Ev '$(CTEST_CHATTER)' || status=1; \
	for log in $$(grep -l 'ERROR SUMMARY: [1-9]' build/memcheck/*.log); do \
	  cat "$$log"; status=1; \
	done; \
	exit $$status

# Installs the programs and their manual pages under PREFIX.
install: build
	cmake --install build --prefix $(PREFIX)

# The Debian package of the three programs, in build/, from the install
# rules above; Debian's checker, lintian, must find no error or warning in
# it. Prints the package's path.
package: package-deps build
	@said=$$(cd build && cpack -G DEB 2>&1) || { echo "$$said" >&2; exit 1; }; \
	deb=$$(echo "$$said" | sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p') && \
	lintian --fail-on error,warning "$$deb" 2>&1 | { grep -v '^running with root privileges' || true; } && \
	echo "$$deb"

package-deps:
	@scripts/install-package-deps

# A round trip on the virtual tape device, no hardware needed.
demo: deps build
	scripts/demo build

# Coverage-guided fuzzing: the targets in fuzz/, built with clang++ into
# build-fuzz/fuzz/, each run for FUZZ_SECONDS, all at once.
FUZZ_SECONDS ?= 60

fuzz: fuzz-build
	@fuzz/run build-fuzz $(FUZZ_SECONDS)

fuzz-build:
	@scripts/install-fuzz-deps
	@$(CONFIGURE) fuzz >/dev/null
	@$(BUILD) fuzz $(BUILD_FLAGS) | { grep -Ev '$(BUILT_TARGET)' || true; }

# The fuzz targets' seeds written again from the tests' streams and cases,
# after a stream case is added, changed or renamed (a test fails until
# then): fuzz/corpus/ replaced whole, so no seed of an old case is left.
corpus: deps build-tests
	@rm -rf build/corpus.new && build/tests/make_corpus build/corpus.new && \
	rm -rf fuzz/corpus && mv build/corpus.new fuzz/corpus && \
	echo "fuzz/corpus/ written again: $$(find fuzz/corpus -type f | wc -l) seeds"

# What a transfer costs: one table, each figure the median of 5 runs.
bench: deps build-tests
	@scripts/install-deps python3 valgrind
	@bench/run build

# Random transfers with one random fault each, for SOAK_SECONDS; prints the
# trials, the faults by kind and the violations, and fails on any.
SOAK_SECONDS ?= 60

soak: deps build-tests
	@build/tests/soak $(SOAK_SECONDS)

clean:
	rm -rf build build-sanitize build-fuzz
