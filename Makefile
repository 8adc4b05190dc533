# The two commands of the README: `make run` and `make test`.
BUILD ?= build
GENERATOR := Ninja
PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev tmux

.PHONY: all deps configure build run test clean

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

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G $(GENERATOR) -DMORVANEL_WERROR=ON

build: configure
	cmake --build $(BUILD)

run: build
	./$(BUILD)/morvanel

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

clean:
	rm -rf $(BUILD)
