# The two commands of the README: `make run` and `make test`.
#   make run       build MORVANEL and start it in this terminal
#   make test      install what is missing, build, and run every test: the unit and end-to-end
#                  tests (g++), again built with the POSIX.1-2008 calls alone (g++), then all of
#                  them again with AddressSanitizer and UndefinedBehaviorSanitizer together with
#                  the fuzzers (clang), then test-windows and test-cross (below)
#   make install   install the program and its man page under PREFIX (default /usr/local)
#   make cross     build for aarch64, s390x and i686 into build-<arch>/ (Debian's cross compilers)
#   make test-cross  run each cross build's unit and end-to-end tests (aarch64 and s390x under
#                  qemu-user, i686 on the x86-64 kernel itself), then compare their documents and
#                  time texts with this machine's, byte for byte
#   make windows   cross-build the Windows program, build-windows/morvanel.exe (mingw-w64)
#   make test-windows  its tests under Wine: the Windows host's unit tests and the end-to-end
#                  tests beside the Linux build (part of make test)
BUILD ?= build
SAN_BUILD ?= build-sanitize
POSIX_BUILD ?= build-posix
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 20
JOBS := $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev \
            libvterm-dev libbenchmark-dev tmux
# The Windows build and its tests under Wine.
WIN_BUILD ?= build-windows
PACKAGES += mingw-w64 wine wine64

CROSS_ARCHES := aarch64 s390x i686
# The cross tools, and for each Debian architecture of the builds the libraries that the tests
# link and the C library they run on (the same version as this machine's, as multiarch needs).
CROSS_PACKAGES := g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu qemu-user faketime
CROSS_DEB_ARCHES := arm64 s390x i386
CROSS_LIBS := libc6 libstdc++6 libgtest-dev libvterm-dev libfaketime

.PHONY: all deps configure build run test test-plain test-posix test-sanitize install clean \
        cross-deps cross test-cross test-cross-gate windows test-windows

all: build

# Installs the Debian packages that are missing (as root), or says which line to run.
# A package counts as installed for this machine's own architecture (or for all): with the cross
# builds' libraries beside it, a bare `dpkg -s NAME` is ambiguous and fails.
NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null)
APT_INSTALL := DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Architecture} $${Status}\n' $$p 2>/dev/null | \
	    grep -Eq "^($(NATIVE_ARCH)|all) install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get -o DPkg::Lock::Timeout=600 update -qq && $(APT_INSTALL) $$missing; \
	  else \
	    echo "Missing packages. Run: sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

# The same for the cross builds, after adding the foreign architectures dpkg does not have yet.
cross-deps:
	@missing=""; for p in $(CROSS_PACKAGES); do \
	  dpkg-query -W -f='$${Architecture} $${Status}\n' $$p 2>/dev/null | \
	    grep -Eq "^($(NATIVE_ARCH)|all) install ok installed" || missing="$$missing $$p"; \
	done; \
	arches=""; for a in $(CROSS_DEB_ARCHES); do \
	  dpkg --print-foreign-architectures | grep -qx $$a || arches="$$arches $$a"; \
	  for p in $(CROSS_LIBS); do dpkg -s $$p:$$a >/dev/null 2>&1 || missing="$$missing $$p:$$a"; done; \
	done; \
	if [ -n "$$missing" ]; then \
	  libc=$$(dpkg-query -W -f='$${Version}' libc6:$(NATIVE_ARCH)); \
	  cxx=$$(dpkg-query -W -f='$${Version}' libstdc++6:$(NATIVE_ARCH)); \
	  missing=$$(echo "$$missing" | sed "s/\(libc6:[a-z0-9]*\)/\1=$$libc/g; s/\(libstdc++6:[a-z0-9]*\)/\1=$$cxx/g"); \
	  add=""; for a in $$arches; do add="$$add dpkg --add-architecture $$a &&"; done; \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    sh -c "$$add true" && apt-get -o DPkg::Lock::Timeout=600 update -qq && \
	      $(APT_INSTALL) $$missing; \
	  else \
	    echo "Missing packages. Run: sudo sh -c '$$add apt-get update && apt-get install -y$$missing'"; exit 1; \
	  fi; \
	fi

cross: cross-deps
	@for a in $(CROSS_ARCHES); do \
	  cmake -S . -B build-$$a -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/$$a.cmake -DMORVANEL_WERROR=ON \
	    -DMORVANEL_BENCH=OFF > /dev/null && cmake --build build-$$a || exit 1; \
	done

test-cross: cross build
	@failed=""; for a in $(CROSS_ARCHES); do \
	  echo "== $$a"; ctest --test-dir build-$$a --output-on-failure -j$(JOBS) || failed="$$failed $$a"; \
	done; \
	echo "== the same documents and time texts as $(BUILD)"; \
	tests/cross/compare.sh $(BUILD) $(addprefix build-,$(CROSS_ARCHES)) || failed="$$failed compare"; \
	if [ -n "$$failed" ]; then echo "test-cross failed:$$failed"; exit 1; fi

# Configuring again each time is quick, and picks up files added since the last time.
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DMORVANEL_WERROR=ON > /dev/null

build: configure
	cmake --build $(BUILD)

run: build
	./$(BUILD)/morvanel

test: test-plain test-posix test-sanitize test-windows test-cross-gate

# test-cross as part of the gate: when the cross packages cannot be installed at all (a mirror
# that no longer has this machine's C library for the other architectures, say), the gate says so
# and goes on without them; once they are there, every failure of the cross tests fails it.
test-cross-gate:
	@if $(MAKE) --no-print-directory cross-deps; then \
	  $(MAKE) --no-print-directory test-cross; \
	else \
	  echo "test-cross SKIPPED: the cross packages could not be installed (see above)"; \
	fi

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The whole suite built as for a host that has POSIX and nothing more (macOS, the BSDs): a Linux
# extension fails to compile, and the host's portable ways round run on Linux.
test-posix: deps
	@cmake -S . -B $(POSIX_BUILD) -G Ninja -DMORVANEL_WERROR=ON -DMORVANEL_POSIX_ONLY=ON > /dev/null
	cmake --build $(POSIX_BUILD)
	ctest --test-dir $(POSIX_BUILD) --output-on-failure -j$(JOBS)

test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANEL_WERROR=ON \
	  -DMORVANEL_SANITIZE=ON -DMORVANEL_FUZZ=ON -DMORVANEL_BENCH=OFF \
	  -DMORVANEL_FUZZ_SECONDS=$(FUZZ_SECONDS) > /dev/null
	cmake --build $(SAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j$(JOBS)

# Statically linked, so that it needs nothing but Windows. Its end-to-end tests are a program of
# the Linux build, which drives morvanel.exe under Wine in a pseudo-terminal.
windows: deps
	@cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake \
	  -DMORVANEL_WERROR=ON -DMORVANEL_BENCH=OFF \
	  -DMORVANEL_E2E_DRIVER=$(abspath $(BUILD))/tests/wine_e2e_test > /dev/null
	cmake --build $(WIN_BUILD)

test-windows: build windows
	ctest --test-dir $(WIN_BUILD) --output-on-failure -j$(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(POSIX_BUILD) $(WIN_BUILD) $(addprefix build-,$(CROSS_ARCHES))
