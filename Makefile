# Thin front end over CMake + Ninja. `make run` serves the example site; `make test` runs every test.
# Each target installs only the Debian packages its purpose needs (scripts/install-deps).
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PREFIX ?= /usr/local
# Warnings stop the build only where asked: CI asks (WERROR=ON), while a user's newer compiler,
# with warnings of its own, still builds `make run`.
WERROR ?= OFF
CONFIGURE = cmake -S . -G Ninja -DVELLUM_WERROR=$(WERROR)

.PHONY: deps deps-run deps-test deps-microbench deps-bench deps-fuzz deps-lint deps-package server \
        build run check-site test test-asan test-tsan test-asio check-headers soak bench bench-build fuzz \
        fuzz-run fuzz-browser lint install package clean format format-check

# Every list at once; the targets below each install their own.
deps:
	@scripts/install-deps all

deps-run deps-test deps-microbench deps-bench deps-fuzz deps-lint deps-package:
	@scripts/install-deps $(@:deps-%=%)

# A new tree builds the tests only where GoogleTest is installed, so that `make run` needs no
# test packages; `make test` switches them on.
$(BUILD)/build.ninja:
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELLUM_TESTS=IF_FOUND

# The server and its site check, which installs beside it.
server: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vellum vellum-check

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Ctrl-C is how a run ends: the shell's trap keeps the interrupt from reading as a failure,
# while vellum itself still gets the signal's default action.
run: deps-run server
	@cd site && trap : INT && $(abspath $(BUILD))/vellum || { status=$$?; [ $$status -eq 130 ] || exit $$status; }

# What vellum would say of the example site's templates, without starting it.
check-site: deps-run server
	$(BUILD)/vellum-check site

test: deps-test
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELLUM_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

$(ASAN_BUILD)/build.ninja:
	$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELLUM_SANITIZE=ON

test-asan: deps-test
	$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELLUM_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

# The unit tests under ThreadSanitizer, then a few seconds of the soak's mixed load against the
# thread-sanitized server (any report on its standard error fails the run).
TSAN_OPTIONS_ALL = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# ThreadSanitizer records at most 65536 frames of a stack: the tests of recursion as deep as
# the templates allow stay out.
TSAN_TOO_DEEP = ChainsAndNestingAsDeepAsExecutionAllows|EndlessRecursionEndsAtTheDepthLimit|OutputAndValuesHaveASizeLimit|DeepNestingParsesOnAnyStack
test-tsan: deps-test
	$(CONFIGURE) -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELLUM_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	$(TSAN_OPTIONS_ALL) ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure -L unit \
	  -E '$(TSAN_TOO_DEEP)'
	$(TSAN_OPTIONS_ALL) tests/e2e/in_netns python3 tests/soak/soak.py --binary $(TSAN_BUILD)/vellum \
	  --seconds 8 --interval 2 --no-abort-clients

# vellum against another Asio release, from the shared third_party folder beside the repository
# (../shared/third_party: Debian 13's 1.30.2 and the newest, 1.38.2), each in build-asio-<release>:
# the end-to-end tests and the unit tests of the modules that use Asio. `make test-asio` runs
# every release there is; `make test-asio-1.30.2` one.
THIRD_PARTY ?= ../shared/third_party
ASIO_RELEASES = 1.30.2 1.38.2
ASIO_MODULES = http;server;accesslog;assets
test-asio: $(ASIO_RELEASES:%=test-asio-%)
test-asio-%: deps-test
	@[ -f "$(THIRD_PARTY)/asio-$*/include/asio/version.hpp" ] || { \
	  echo "make $@: no Asio $* in $(THIRD_PARTY)/asio-$*/include; the shared third_party folder must sit at $(THIRD_PARTY) (set THIRD_PARTY=... to say where it is)" >&2; \
	  exit 1; }
	$(CONFIGURE) -B build-asio-$* -DCMAKE_BUILD_TYPE=Release -DVELLUM_TESTS=ON \
	  -DVELLUM_ASIO_INCLUDE_DIR=$(abspath $(THIRD_PARTY))/asio-$*/include -DVELLUM_UNIT_TESTS='$(ASIO_MODULES)'
	cmake --build build-asio-$* -j $(JOBS)
	ctest --test-dir build-asio-$* -j $(JOBS) --output-on-failure -L 'unit|e2e'

# Every header of src/ compiles on its own (cmake/header_check.cmake).
check-headers: $(BUILD)/build.ninja
	@$(CONFIGURE) -B $(BUILD) >/dev/null  # a check for every header there is now
	cmake --build $(BUILD) -j $(JOBS) --target header_check

# Mixed load for SECONDS in all, half against the sanitizer build and half against the release
# build, each in a network namespace of its own; fails on any failed request, any sanitizer
# report, memory or descriptors that keep growing, or sockets that outlive their clients.
# SOAK_ABORT=0 leaves out the clients that go away in the middle of a request.
SECONDS ?= 600
SOAK_ABORT ?= 1
SOAK_ARGS = --seconds $$(( $(SECONDS) / 2 )) $(if $(filter 0,$(SOAK_ABORT)),--no-abort-clients)
soak: deps-test $(BUILD)/build.ninja $(ASAN_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vellum
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target vellum
	tests/e2e/in_netns python3 tests/soak/soak.py --binary $(ASAN_BUILD)/vellum $(SOAK_ARGS)
	tests/e2e/in_netns python3 tests/soak/soak.py --binary $(BUILD)/vellum $(SOAK_ARGS)

bench: deps-bench bench-build
	bench/run-all build-bench $(BENCH_ARGS)

# Only compiles the micro-benchmarks (CI does, so that they cannot rot unnoticed).
bench-build: deps-microbench
	$(CONFIGURE) -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELLUM_BENCH=ON -DVELLUM_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

fuzz: deps-fuzz
	CXX=clang++ $(CONFIGURE) -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DVELLUM_FUZZ=ON -DVELLUM_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

# Every fuzz target at once for FUZZ_SECONDS, from seeds drawn from the unit tests' tables.
FUZZ_SECONDS ?= 20
# A number here makes the run repeatable: the same inputs in the same order on every machine.
FUZZ_SEED ?=
fuzz-run: fuzz
	fuzz/run-all build-fuzz $(FUZZ_SECONDS) $(FUZZ_SEED)

# The browser-differential fuzzer of the escaper (fuzz/browser/): templates from a grammar,
# rendered by the server and read by headless Chromium, for SECONDS with WORKERS browsers,
# from SEED. FUZZ_BROWSER_ARGS adds options, e.g. --findings FILE to keep what it finds.
SECONDS ?= 60
WORKERS ?= 2
SEED ?= 1
PYTHON3 ?= /usr/bin/python3
fuzz-browser: deps-test server
	VELLUM_BINARY=$(abspath $(BUILD))/vellum $(PYTHON3) fuzz/browser/fuzz_browser.py --seconds $(SECONDS) --workers $(WORKERS) --seed $(SEED) \
	  $(FUZZ_BROWSER_ARGS)

install: $(BUILD)/build.ninja
	@dest="$(DESTDIR)$(PREFIX)"; \
	if ! mkdir -p "$$dest" 2>/dev/null || [ ! -w "$$dest" ]; then \
	  echo "make install: cannot write to $$dest; pick a writable prefix (make install PREFIX=$$HOME/.local) or run as a user who may write there" >&2; \
	  exit 1; \
	fi
	cmake --build $(BUILD) -j $(JOBS) --target vellum vellum-check
	cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

package: deps-package server
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/vellum_*.deb

format:
	find src tests bench fuzz -name '*.[ch]pp' | xargs clang-format -i

# Fails when a file differs from what `make format` would make of it.
format-check: deps-lint
	find src tests bench fuzz -name '*.[ch]pp' | xargs clang-format --dry-run --Werror

# The checks of .clang-tidy over the server's sources, with the build's compile commands.
# Asio turns on its coroutine support only for compilers it recognises; clang with the GNU
# library needs to be told.
TIDY_ARGS = -extra-arg=-DASIO_HAS_CO_AWAIT -extra-arg=-DASIO_HAS_STD_COROUTINE
lint: deps-lint $(BUILD)/build.ninja
	@cmake -S . -B $(BUILD) >/dev/null  # compile commands for the files as they are now
	run-clang-tidy-16 -p $(BUILD) -j $(JOBS) -quiet $(TIDY_ARGS) '$(CURDIR)/src/' >$(BUILD)/lint.log 2>&1 || \
	  { grep -E -A3 'warning:|error:' $(BUILD)/lint.log >&2; exit 1; }
	@echo "lint: no findings"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-asio-* build-bench build-fuzz
