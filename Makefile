# The two commands of the README: `make run` and `make test`.
#   make run       build the program alone and start it in this terminal (needs g++, CMake, Ninja)
#   make test      install what is missing, build, and run every suite of tests (the list below),
#                  then test-packages
#   make test-plain, test-posix, test-sanitize, test-windows, test-aarch64, test-s390x, test-i686
#                  install what is missing, then configure, build and test that one suite
#   make install   install the program and its man page under PREFIX (default /usr/local)
#   make uninstall remove what make install put under the same PREFIX
#   make build     build everything with its tests and benchmarks into build/
#   make cross     build for aarch64, s390x and i686 into build-<arch>/ (Debian's cross compilers)
#   make test-cross  run each cross build's unit and end-to-end tests (aarch64 and s390x under
#                  qemu-user, i686 on the x86-64 kernel itself), one of them comparing its
#                  documents and time texts with this machine's build/, byte for byte
#   make windows   cross-build the Windows program, build-windows-program/morvanel.exe (needs
#                  mingw-w64)
#   make test-windows  its tests under Wine: the Windows host's unit tests and the end-to-end
#                  tests beside the Linux build (part of make test)
# The packages, each with its line in a SHA256SUMS file beside it:
#   make deb       build-deb/morvanel_VERSION-1_amd64.deb, built by dpkg-buildpackage (debian/)
#   make deb-arm64 build-deb/morvanel_VERSION-1_arm64.deb, the same cross-built for 64-bit ARM
#   make windows-zip  build-windows-program/morvanel-VERSION-windows-x86_64.zip
#   make dist      build-dist/morvanel-VERSION.tar.gz, the source of the last commit
#   make test-packages  build all four, check each as its user would meet it, and build each a
#                  second time elsewhere under another clock to compare the bytes (part of make test)
# Each suite of tests is a preset of CMakePresets.json that configures, builds and tests in its
# own folder, and that a developer runs alone with one command, `cmake --workflow --preset NAME`:
#   plain     g++: every unit and end-to-end test, and the benchmarks built (build/)
#   posix     the same built with the POSIX.1-2008 calls alone (build-posix/)
#   sanitize  clang with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers
#             (build-sanitize/)
#   windows   the Windows program and its tests under Wine (build-windows/), driven end to end by
#             a program of build/
#   aarch64, s390x, i686  the Linux cross builds (build-aarch64/, build-s390x/, build-i686/)
# The folders are the presets', and the scripts of tests/ and bench/ look for them there.
BUILD := build
# The folders of the presets program and windows-program (CMakePresets.json).
PROGRAM_BUILD := build-program
WIN_PROGRAM_BUILD := build-windows-program
SAN_BUILD := build-sanitize
POSIX_BUILD := build-posix
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 20
JOBS := $(shell nproc 2>/dev/null || echo 2)
# What each kind of build needs from Debian: the program alone needs a C++ compiler, CMake and
# Ninja; the Windows program mingw-w64; the tests the rest.
PROGRAM_PACKAGES := g++ cmake ninja-build
WINDOWS_PACKAGES := cmake ninja-build mingw-w64
# The sanitizers' runtime (libclang-rt-N-dev) is that of the clang installed: see deps.
PACKAGES := $(PROGRAM_PACKAGES) clang pkg-config libgtest-dev libgmock-dev libvterm-dev \
            libbenchmark-dev tmux
# The Windows build and its tests under Wine.
WIN_BUILD := build-windows
PACKAGES += mingw-w64 wine wine64
# A .deb built here needs the program's own tools and Debian's packaging tools (git lists the
# tree's files when it is a checkout); its checks add lintian, zip, man for the man page and
# faketime for the second build under another clock.
DEB_PACKAGES := $(PROGRAM_PACKAGES) build-essential debhelper dpkg-dev git
PACKAGING_PACKAGES := $(DEB_PACKAGES) lintian zip unzip man-db groff-base faketime
DEB_BUILD ?= build-deb
DIST_BUILD ?= build-dist

# The version of every package and archive is the one the program shows (app/screens.cpp, read by
# packaging/version.sh), and the date in them that of the last commit: the same sources give the
# same bytes.
# Without git (make run on a fresh machine needs none), the packages' scripts say what is missing.
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
  SOURCE_DATE_EPOCH := $(shell packaging/source_date_epoch.sh 2> /dev/null)
endif
ifneq ($(SOURCE_DATE_EPOCH),)
  export SOURCE_DATE_EPOCH
endif

CROSS_ARCHES := aarch64 s390x i686
# The cross tools, and for each Debian architecture of the builds the libraries that the tests
# link and the C library they run on (the same version as this machine's, as multiarch needs).
CROSS_PACKAGES := g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu qemu-user faketime
CROSS_DEB_ARCHES := arm64 s390x i386
CROSS_LIBS := libc6 libstdc++6 libgtest-dev libvterm-dev libfaketime

.PHONY: all deps deps-program deps-windows deps-deb deps-packages deps-gate configure \
        configure-program program build uninstall test-suites deps-all-at-once \
        run test test-plain test-posix test-sanitize install clean cross-deps cross test-cross \
        test-cross-gate windows test-windows deb deb-arm64 windows-zip dist test-packages \
        $(addprefix test-,$(CROSS_ARCHES))

all: build

# Installs the Debian packages that are missing (as root, without the packages they merely
# recommend), or says which line to run as root. A package counts as installed for this machine's
# own architecture (or for all): with the cross builds' libraries beside it, a bare `dpkg -s NAME`
# is ambiguous and fails. Packages of other architectures are named NAME:ARCH; the architectures
# that dpkg does not have yet are added first, and their C and C++ libraries are asked for at this
# machine's own versions, as multiarch needs.
NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null)
APT_INSTALL := DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
               --no-install-recommends
#   $(call install_missing,PACKAGES[,FOREIGN DEBIAN ARCHITECTURES])
define install_missing
@missing=""; for p in $(1); do \
	  case $$p in *:*) dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; continue ;; esac; \
	  dpkg-query -W -f='$${Architecture} $${Status}\n' $$p 2>/dev/null | \
	    grep -Eq "^($(NATIVE_ARCH)|all) install ok installed" || missing="$$missing $$p"; \
	done; \
	add=""; for a in $(2); do \
	  dpkg --print-foreign-architectures | grep -qx $$a || add="$$add dpkg --add-architecture $$a &&"; \
	done; \
	if [ -n "$$missing" ]; then \
	  case "$$missing" in *:*) \
	    libc=$$(dpkg-query -W -f='$${Version}' libc6:$(NATIVE_ARCH)); \
	    cxx=$$(dpkg-query -W -f='$${Version}' libstdc++6:$(NATIVE_ARCH)); \
	    missing=$$(echo "$$missing" | \
	      sed "s/\(libc6:[a-z0-9]*\)/\1=$$libc/g; s/\(libstdc++6:[a-z0-9]*\)/\1=$$cxx/g") ;; \
	  esac; \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    sh -c "$$add true" && apt-get -o DPkg::Lock::Timeout=600 update -qq && \
	      $(APT_INSTALL) $$missing; \
	  else \
	    echo "Missing packages, and installing them needs root. Run as root:"; \
	    if [ -n "$$add" ]; then \
	      echo "  sh -c '$$add apt-get update && apt-get install -y --no-install-recommends$$missing'"; \
	    else echo "  apt-get install -y --no-install-recommends$$missing"; fi; \
	    exit 1; \
	  fi; \
	fi
endef

# The sanitizers' runtime for the clang that is installed: clang depends on clang-N, whose
# runtime is libclang-rt-N-dev.
CLANG_RT = libclang-rt-$$(dpkg-query -W -f='$${Depends}' clang | sed -n 's/^clang-\([0-9]*\).*/\1/p')-dev
# The same before clang is installed: the clang that apt would install names its version.
CLANG_RT_ANY = libclang-rt-$$( (dpkg-query -W -f='$${Depends}' clang 2>/dev/null; \
  apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: //p') | \
  sed -n 's/^clang-\([0-9]*\).*/\1/p' | head -n 1)-dev

deps:
	$(call install_missing,$(PACKAGES))
	$(call install_missing,$(CLANG_RT))
deps-program:
	$(call install_missing,$(PROGRAM_PACKAGES))
deps-windows:
	$(call install_missing,$(WINDOWS_PACKAGES))
deps-deb:
	$(call install_missing,$(DEB_PACKAGES))
deps-packages: deps
	$(call install_missing,$(PACKAGING_PACKAGES))

# Everything the gate needs, for one look before it starts: run as another user, the one line to
# run as root names every package missing, the cross builds' too, so that one round as root is
# enough. As root, each step installs its own as it comes (and the cross step may go on without
# its packages, see test-cross-gate).
deps-gate:
	@if [ "$$(id -u)" != 0 ]; then \
	  $(MAKE) --no-print-directory deps-all-at-once; fi
deps-all-at-once:
	$(call install_missing,$(PACKAGES) $(CLANG_RT_ANY) $(PACKAGING_PACKAGES) $(CROSS_PACKAGES) \
	  $(foreach a,$(CROSS_DEB_ARCHES),$(addsuffix :$(a),$(CROSS_LIBS))),$(CROSS_DEB_ARCHES))

# The same for the cross builds: their tools, and each architecture's libraries.
cross-deps:
	$(call install_missing,$(CROSS_PACKAGES) \
	  $(foreach a,$(CROSS_DEB_ARCHES),$(addsuffix :$(a),$(CROSS_LIBS))),$(CROSS_DEB_ARCHES))

# A suite of tests: its preset configured (quietly: with the CMake options given), built and
# tested, as `cmake --workflow --preset NAME` does, with the tests run JOBS at a time.
#   $(call suite,PRESET[,CMAKE OPTIONS])
define suite
@cmake --preset $(1) $(2) > /dev/null
	cmake --build --preset $(1)
	ctest --preset $(1) -j$(JOBS)
endef

cross: cross-deps
	@for a in $(CROSS_ARCHES); do \
	  cmake --preset $$a > /dev/null && cmake --build --preset $$a || exit 1; \
	done

# One cross suite alone: make test-aarch64, test-s390x, test-i686. One of its tests compares its
# documents with build/'s, so build/ is built first.
$(addprefix test-,$(CROSS_ARCHES)): test-%: cross-deps build
	$(call suite,$*)

# Every cross suite, each run whatever the others gave. Each suite's tests include its documents
# compared with those of build/ (which is built first).
test-cross: cross build
	@failed=""; for a in $(CROSS_ARCHES); do \
	  echo "== $$a"; ctest --preset $$a -j$(JOBS) || failed="$$failed $$a"; \
	done; \
	if [ -n "$$failed" ]; then echo "test-cross failed:$$failed"; exit 1; fi

# Configuring again each time is quick, and picks up files added since the last time.
configure: deps
	@cmake --preset plain > /dev/null

build: configure
	cmake --build --preset plain

# The program alone, as a user builds it (make run, make install, make windows): the presets
# program and windows-program, which need neither GoogleTest nor libvterm and build nothing but
# the program, and take no warning as an error (a newer compiler's new warning must not stop a
# user's build; the gate's suites take them so).
configure-program: deps-program
	@cmake --preset program > /dev/null

program: configure-program
	cmake --build --preset program

run: program
	./$(PROGRAM_BUILD)/morvanel

# The gate: every suite, then the packages.
test: deps-gate
	@$(MAKE) --no-print-directory test-suites
test-suites: test-plain test-posix test-sanitize test-windows test-cross-gate test-packages

# test-cross as part of the gate: when the cross packages cannot be installed at all (a mirror
# that no longer has this machine's C library for the other architectures, say), the gate run as
# root says so and goes on without them; once they are there, every failure of the cross tests
# fails it. Run as another user, what is missing is root, and the gate fails.
test-cross-gate:
	@if $(MAKE) --no-print-directory cross-deps; then \
	  $(MAKE) --no-print-directory test-cross; \
	elif [ "$$(id -u)" != 0 ]; then \
	  echo "test-cross FAILED: its packages are missing, and installing them needs root" \
	    "(run the line above as root, then make test again)"; exit 1; \
	else \
	  echo "test-cross SKIPPED: the cross packages could not be installed (see above)"; \
	fi

test-plain: deps
	$(call suite,plain)

# The whole suite built as for a host that has POSIX and nothing more (macOS, the BSDs): a Linux
# extension fails to compile, and the host's portable ways round run on Linux.
test-posix: deps
	$(call suite,posix)

# The fuzzers run FUZZ_SECONDS each.
test-sanitize: deps
	$(call suite,sanitize,-DMORVANEL_FUZZ_SECONDS=$(FUZZ_SECONDS))

# Statically linked, so that it needs nothing but Windows. Its end-to-end tests are a program of
# the Linux build, which drives morvanel.exe under Wine in a pseudo-terminal.
windows: deps-windows
	@cmake --preset windows-program > /dev/null
	cmake --build --preset windows-program

# The end-to-end driver is build/'s (CMakeLists.txt names it), so build/ is built first.
test-windows: build
	$(call suite,windows)

install: program
	cmake --install $(PROGRAM_BUILD) --prefix $(PREFIX) --strip

# What make install put under PREFIX: the program and its man page (the folders stay, as they
# are the system's own under /usr/local).
uninstall:
	rm -f $(PREFIX)/bin/morvanel $(PREFIX)/share/man/man1/morvanel.1

# The Debian packages: dpkg-buildpackage in a copy of the tree under build-deb/ (debian/ says
# how), the arm64 one with the aarch64 cross compiler of make cross.
deb: deps-deb
	packaging/build_deb.sh $(DEB_BUILD) $(NATIVE_ARCH)

deb-arm64: deps-deb cross-deps
	packaging/build_deb.sh $(DEB_BUILD) arm64

# The Windows program stripped, with a readme and the license for Notepad.
windows-zip: windows
	$(call install_missing,zip)
	packaging/windows_zip.sh $(WIN_PROGRAM_BUILD)

# The source of the last commit: what is committed, not what the working tree holds.
dist:
	$(call install_missing,git)
	packaging/dist.sh $(DIST_BUILD)

# Every package built and checked as its user would meet it, then each built a second time in
# another folder under another clock and compared byte for byte (tests/packages/). Needs build/
# (the end-to-end harness), build-windows/ (Wine's prefix) and the cross packages (qemu-user); run
# as root when those cannot be installed at all, the arm64 package is left out, as in test-cross.
test-packages: build deps-packages
	@if $(MAKE) --no-print-directory cross-deps; then arm64=yes; \
	elif [ "$$(id -u)" != 0 ]; then \
	  echo "test-packages FAILED: the cross packages are missing, and installing them needs root"; \
	  exit 1; \
	else echo "deb-arm64 SKIPPED: the cross packages could not be installed (see above)"; arm64=no; \
	fi; \
	$(MAKE) --no-print-directory deb windows-zip dist && \
	  if [ $$arm64 = yes ]; then $(MAKE) --no-print-directory deb-arm64; fi && \
	  tests/packages/run.sh --build $(BUILD) --deb $(DEB_BUILD) --windows $(WIN_BUILD) \
	    --zip $(WIN_PROGRAM_BUILD) \
	    --dist $(DIST_BUILD) --arm64 $$arm64 --jobs $(JOBS)

clean:
	rm -rf $(BUILD) $(PROGRAM_BUILD) $(WIN_PROGRAM_BUILD) $(SAN_BUILD) $(POSIX_BUILD) $(WIN_BUILD) \
	  $(addprefix build-,$(CROSS_ARCHES)) $(DEB_BUILD) $(DIST_BUILD)
