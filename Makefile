# Wraps CMake, with whatever generator it is given (CMAKE_GENERATOR=Ninja make works).
# `make demo` builds and runs the program (CMake and g++ are all it needs); `make test` first
# installs whatever else the tests need.
# A Makefile generator's make inherits this, and so stays as quiet as ours.
MAKEFLAGS += --no-print-directory
BUILD ?= build
ASAN_BUILD ?= build/asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Tests run by ctest at once: they wait on locks, DOSBox and wine's server more than they
# compute, and a loaded machine lets them overrun their time limits; two is safe anywhere.
TEST_JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all build demo test deps asan lint bench fuzz install uninstall deb package-check clean \
	dist dist-check

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	sh tools/demo $(BUILD)/eoftrim samples/letter.txt

deps:
	sh tools/install-deps

# Every test: unit tests on the simulated PC and end-to-end tests of the real program, in a
# plain build and again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps build asan
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(TEST_JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(TEST_JOBS)
	sh fuzz/run.sh smoke

asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DEOFTRIM_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Static analysis and documentation checks that CI runs besides the tests.
lint:
	sh tools/lint

# `make bench PART=single|bulk|parallel` runs one part alone (all by default); QUICK=1 runs it short.
bench: deps build
	sh bench/run.sh $(BUILD) $(if $(QUICK),--quick) $(if $(PART),--part=$(PART))

fuzz:
	sh fuzz/run.sh long

# Installation: `make install PREFIX=/usr/local DESTDIR=` from the release build; uninstall
# removes what the last install from that build put there.
PREFIX ?= /usr/local
DEB_BUILD ?= build/deb

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	cmake --build $(BUILD) --target uninstall

# The Debian package of the program, linked dynamically, with Debian's hardening flags. CPack
# makes the package's directories, and writes its members, with the umask in force.
deb:
	DEB_BUILD_MAINT_OPTIONS=hardening=+all; export DEB_BUILD_MAINT_OPTIONS; \
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DEOFTRIM_STATIC=OFF -DEOFTRIM_TESTS=OFF \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && umask 022 && cpack -G DEB

package-check:
	sh tools/package-check

# The release in dist/: source, Linux, Windows and DOS archives, the Debian package, SHA256SUMS
# and BUILDINFO, the same bytes from any clean clone of one commit. dist-check makes it twice,
# from two clones, compares, and runs what each archive holds.
dist: deps
	sh tools/dist/make-dist

dist-check: deps
	sh tools/dist/check

# MS-DOS: build/dos/EOFTRIM.COM and EOFEACH.COM, and their sizes.
.PHONY: dos
dos:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target dos_EOFTRIM dos_EOFEACH
	@for p in EOFTRIM EOFEACH; do echo "$(BUILD)/dos/$$p.COM: $$(wc -c <$(BUILD)/dos/$$p.COM) bytes"; done

# Windows: build/windows/eoftrim.exe and eoftrim-each.exe (mingw-w64), and their sizes.
.PHONY: windows
windows:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target windows
	@echo "$(BUILD)/windows/eoftrim.exe: $$(wc -c <$(BUILD)/windows/eoftrim.exe) bytes"
	@echo "$(BUILD)/windows/eoftrim-each.exe: $$(wc -c <$(BUILD)/windows/eoftrim-each.exe) bytes"
