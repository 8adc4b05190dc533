# The two commands of the README: `make run` and `make test`.
#   make run       build MORVANEL and start it in this terminal
#   make test      install what is missing, build, and run every test: the unit and end-to-end
#                  tests (g++), then all of them again with AddressSanitizer and
#                  UndefinedBehaviorSanitizer together with the fuzzers (clang)
#   make install   install the program and its man page under PREFIX (default /usr/local)
#   make windows   cross-build the Windows program, build-windows/morvanel.exe (mingw-w64)
#   make test-windows  its tests under Wine: the Windows host's unit tests and the end-to-end
#                  tests beside the Linux build (part of make test)
BUILD ?= build
SAN_BUILD ?= build-sanitize
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 20
JOBS := $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev \
            libvterm-dev libbenchmark-dev tmux
# The Windows build and its tests under Wine.
WIN_BUILD ?= build-windows
PACKAGES += mingw-w64 wine wine64

.PHONY: all deps configure build run test test-plain test-sanitize install clean
.PHONY: windows test-windows

all: build

# Installs the Debian packages that are missing (as root), or says which line to run.
deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages. Run: sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

# Configuring again each time is quick, and picks up files added since the last time.
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DMORVANEL_WERROR=ON > /dev/null

build: configure
	cmake --build $(BUILD)

run: build
	./$(BUILD)/morvanel

test: test-plain test-sanitize test-windows

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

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
	rm -rf $(BUILD) $(SAN_BUILD) $(WIN_BUILD)
