# The two commands of the README: `make run` and `make test`.
#   make run       build MORVANEL and start it in this terminal
#   make test      install what is missing, build, and run every test: the unit and end-to-end
#                  tests (g++), again built with the POSIX.1-2008 calls alone (g++), then all of
#                  them again with AddressSanitizer and UndefinedBehaviorSanitizer together with
#                  the fuzzers (clang)
#   make install   install the program and its man page under PREFIX (default /usr/local)
BUILD ?= build
SAN_BUILD ?= build-sanitize
POSIX_BUILD ?= build-posix
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 20
JOBS := $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev \
            libvterm-dev libbenchmark-dev tmux

.PHONY: all deps configure build run test test-plain test-posix test-sanitize install clean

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

test: test-plain test-posix test-sanitize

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

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(POSIX_BUILD)
