# Front door: `make check` installs what is missing, builds and runs every test
# in an optimised and in a sanitizer build; `make scan FILE=...` runs the library on a file.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FILE ?= /usr/bin/ls

RELEASE := build/release
SANITIZE := build/sanitize
AARCH64 := build/aarch64
FUZZ := build/fuzz
TSAN := build/tsan
FUZZ_SECONDS ?= 60

.PHONY: all deps release sanitize aarch64 fuzz-build tsan check check-release check-sanitize check-aarch64 check-fuzz check-tsan fuzz scan clean

all: release

deps:
	@scripts/install-deps

# Each build folder keeps the CMAKE_FLAGS it was configured with in a stamp,
# rewritten only when they differ; its build.ninja depends on the stamp, so new
# flags configure the folder again. The project's own cache entries are
# forgotten first, so that flags left out (a trained-data path, say) go back to
# their defaults rather than linger from an earlier configure.
FLAG_STAMPS := $(foreach dir,$(RELEASE) $(SANITIZE) $(AARCH64) $(FUZZ) $(TSAN),$(dir)/cmake-flags)
FORGET_OPTIONS := '-UQUORELFXP_*'

$(FLAG_STAMPS): export QX_CMAKE_FLAGS := $(CMAKE_FLAGS)
$(FLAG_STAMPS): FORCE
	@mkdir -p $(@D)
	@printf '%s\n' "$$QX_CMAKE_FLAGS" | cmp -s - $@ || printf '%s\n' "$$QX_CMAKE_FLAGS" > $@

FORCE:

$(RELEASE)/build.ninja: $(RELEASE)/cmake-flags
	cmake -S . -B $(RELEASE) -G Ninja $(FORGET_OPTIONS) -DCMAKE_BUILD_TYPE=Release -DQUORELFXP_WERROR=ON $(CMAKE_FLAGS)

$(SANITIZE)/build.ninja: $(SANITIZE)/cmake-flags
	cmake -S . -B $(SANITIZE) -G Ninja $(FORGET_OPTIONS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORELFXP_WERROR=ON \
	  -DQUORELFXP_SANITIZE=ON -DQUORELFXP_BENCH=OFF $(CMAKE_FLAGS)

release: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

sanitize: deps $(SANITIZE)/build.ninja
	cmake --build $(SANITIZE) -j $(JOBS)

check-release: release
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

check-sanitize: sanitize
	ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# ThreadSanitizer build of the concurrency tests only: many threads through the
# public interface, first calls of a process included.
TSAN_TARGETS := test_threads
$(TSAN)/build.ninja: $(TSAN)/cmake-flags
	cmake -S . -B $(TSAN) -G Ninja $(FORGET_OPTIONS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORELFXP_WERROR=ON \
	  -DQUORELFXP_TSAN=ON -DQUORELFXP_BENCH=OFF $(CMAKE_FLAGS)

tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS) --target $(TSAN_TARGETS)

check-tsan: tsan
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/hardening/tsan-suppressions.txt" \
	  ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -R '^threads_'

# Cross build for 64-bit Arm; every test runs under user-mode emulation.
$(AARCH64)/build.ninja: $(AARCH64)/cmake-flags
	scripts/aarch64-sysroot
	cmake -S . -B $(AARCH64) -G Ninja $(FORGET_OPTIONS) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DQUORELFXP_WERROR=ON -DQUORELFXP_BENCH=OFF $(CMAKE_FLAGS)

aarch64: deps $(AARCH64)/build.ninja
	scripts/aarch64-sysroot
	cmake --build $(AARCH64) -j $(JOBS)

check-aarch64: aarch64 release
	ctest --test-dir $(AARCH64) --output-on-failure -j $(JOBS)
	scripts/compare-architectures $(RELEASE) $(AARCH64)

# libFuzzer targets (clang); `make fuzz FUZZ_SECONDS=3600` fuzzes for as long as asked.
$(FUZZ)/build.ninja: $(FUZZ)/cmake-flags
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja $(FORGET_OPTIONS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORELFXP_FUZZ=ON -DQUORELFXP_TESTS=OFF -DQUORELFXP_BENCH=OFF $(CMAKE_FLAGS)

fuzz-build: deps $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)

check-fuzz: fuzz-build
	scripts/run-fuzzers $(FUZZ) $(FUZZ_SECONDS)

fuzz: check-fuzz

check: check-release check-sanitize check-tsan check-aarch64 check-fuzz

# Builds only what it runs: the library and the scan program, no tests.
# FILE is one name, whatever it holds: single-quoted for the shell, with each
# quote in it closed, escaped and reopened.
scan: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target quorelfxp-scan
	$(RELEASE)/examples/quorelfxp-scan -- '$(subst ','\'',$(FILE))'

clean:
	rm -rf build
