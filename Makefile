# Set-up, build and test in one place: `make run` and `make test` install what is
# missing (Debian 12), configure, build, then start the window or run every test.

# Every Debian package the project needs to build, test, benchmark and package.
DEBIAN_PACKAGES := build-essential cmake pkg-config ccache \
	libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev \
	qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n \
	clang libclang-rt-14-dev \
	xvfb xauth imagemagick xdotool fonts-dejavu-core \
	desktop-file-utils appstream dpkg-dev file time hyperfine locales debootstrap \
	libspng-dev zlib1g-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev libgif-dev \
	libsodium-dev libzstd-dev libjpeg-turbo-progs mate-backgrounds \
	emscripten chromium chromium-driver python3-selenium linux-perf

# Benchmark-only packages, installed by the bench targets (not by make test): photos for the
# detectability measurements, numpy for the detectors, and other programs' writers to compare.
BENCH_PACKAGES := python3-numpy mate-backgrounds gnome-backgrounds lomiri-wallpapers \
	lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 libjpeg-turbo-progs \
	steghide outguess

# The page's libraries, built to WebAssembly by make web from the Debian source packages of the
# very versions the command line links (apt-get source, from the mirror's deb-src lines), and
# the npm client for its one npm package (web/package-lock.json), where the machine has none.
WEB_SOURCE_PACKAGES := libspng libjpeg-turbo libwebp tiff giflib zlib libzstd
WEB_TOOL_PACKAGES := npm

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
# The browser page: emscripten's objects in WASM_DIR, the page itself in WEB_DIR.
WASM_DIR ?= build-wasm
WEB_DIR ?= build-web
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CI builds treat warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all deps bench-deps configure build run-build web web-sources run test test-asan bench stealth-auc jpeg-auc fuzz fuzz-roads screenshot package install clean

all: build

deps bench-deps: PACKAGES = $(if $(filter bench-deps,$@),$(BENCH_PACKAGES),$(DEBIAN_PACKAGES))
deps bench-deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing missing packages:" $$missing; \
		$(SUDO) apt-get update -q && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DPIXELHORT_WERROR=$(WERROR) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/CMakeCache.txt

# Under make test the program and the page build side by side and share make's job slots (the
# + hands them down), so that the two together run no more compilers than there are cores.
SHARED_JOBS = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS))

build: configure
	+cmake --build $(BUILD_DIR) $(SHARED_JOBS)

# What make run starts, and nothing else: the window and its command-line tool. No test, fuzz
# or benchmark program is compiled for it; make build and make test build those.
RUN_TARGETS := pixelhort pixelhort-cli

run-build: configure
	+cmake --build $(BUILD_DIR) $(SHARED_JOBS) --target $(RUN_TARGETS)

# Debian's emscripten finds its JavaScript helpers through NODE_PATH when the machine's node
# is not Debian's own.
EMSCRIPTEN_ENV := NODE_PATH=/usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))

# The Debian mirror's source lines, where the machine has none, as the binary lines name it.
DEB_SRC_LIST := /etc/apt/sources.list.d/debian-src.sources

web-sources: deps
	@if ! grep -rqs '^\(Types: \)\?deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then \
		printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
			'Suites: bookworm bookworm-updates' 'Components: main' \
			'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | \
			$(SUDO) tee $(DEB_SRC_LIST) >/dev/null && $(SUDO) apt-get update -q; \
	fi
	@mkdir -p $(WASM_DIR)/sources
	@cd $(WASM_DIR)/sources && for p in $(WEB_SOURCE_PACKAGES); do \
		ls -d $$p-*/ >/dev/null 2>&1 || apt-get source -q $$p >/dev/null || exit 1; \
	done
	@command -v npm >/dev/null || DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q \
		--no-install-recommends $(WEB_TOOL_PACKAGES)
	@mkdir -p $(WASM_DIR)/npm
	@if ! cmp -s web/package-lock.json $(WASM_DIR)/npm/package-lock.json; then \
		cp web/package.json web/package-lock.json $(WASM_DIR)/npm/ && \
		cd $(WASM_DIR)/npm && npm ci --no-audit --no-fund --ignore-scripts; \
	fi

web: web-sources
	$(EMSCRIPTEN_ENV) emcmake cmake -S . -B $(WASM_DIR) -DCMAKE_BUILD_TYPE=Release \
		-DPIXELHORT_WERROR=$(WERROR) -DPIXELHORT_WEB_DIR=$(abspath $(WEB_DIR)) \
		-DPIXELHORT_WEB_SOURCES=$(abspath $(WASM_DIR))/sources \
		-DPIXELHORT_WEB_NPM=$(abspath $(WASM_DIR))/npm $(CMAKE_FLAGS)
	+$(EMSCRIPTEN_ENV) cmake --build $(WASM_DIR) $(SHARED_JOBS) --target pixelhort_web

run: run-build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
		echo "make run: there is no display to show the window on (neither DISPLAY nor" >&2; \
		echo "WAYLAND_DISPLAY is set). Run it from a desktop session. Without a display," >&2; \
		echo "the command-line tool does the same: $(BUILD_DIR)/cli/pixelhort-cli --help" >&2; \
		exit 1; \
	fi
	$(BUILD_DIR)/app/pixelhort

# The program and the page build side by side: each has steps that leave a core idle (the
# page's downloads, configuring, its one long link), which the other fills.
test:
	$(MAKE) -j $(JOBS) build web
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DPIXELHORT_SANITIZE=ON -DPIXELHORT_BENCH=OFF -DPIXELHORT_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j $(JOBS)

bench: deps bench-deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPIXELHORT_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	$(BUILD_DIR)/bench/pixelhort_bench
	$(BUILD_DIR)/bench/pixelhort_guess_bench
	bench/jpeg_stealth.sh $(BUILD_DIR)
	bench/stealth.sh $(BUILD_DIR)

# How well detectors tell hidden files from untouched photos (AUC tables): in the pixels of
# lossless pictures, and in the coefficients of JPEG files.
stealth-auc: build bench-deps
	/usr/bin/python3 bench/stealth_auc.py --build $(BUILD_DIR) --jobs $(JOBS)

jpeg-auc: build bench-deps
	/usr/bin/python3 bench/jpeg_auc.py --build $(BUILD_DIR) --jobs $(JOBS)

FUZZ_SECONDS ?= 300
# The readers besides BMP; each has fuzz/fuzz_<reader>.cpp and its corpus in fuzz/corpus_<reader>.
FUZZ_READERS := png jpeg jpeg_coefficients webp tiff gif
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DPIXELHORT_FUZZ=ON -DPIXELHORT_GUI=OFF -DBUILD_TESTING=OFF -DPIXELHORT_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_bmp $(addprefix fuzz_,$(FUZZ_READERS))
	mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/fuzz/fuzz_bmp -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=2048 \
		-dict=fuzz/bmp.dict $(FUZZ_DIR)/corpus fuzz/corpus
	for r in $(FUZZ_READERS); do \
		mkdir -p $(FUZZ_DIR)/corpus_$$r && \
		$(FUZZ_DIR)/fuzz/fuzz_$$r -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=10 \
			-rss_limit_mb=2048 $(FUZZ_DIR)/corpus_$$r fuzz/corpus_$$r || exit 1; \
	done

# The band reader against the whole decoder, the restore road and the stealth way on small
# pictures, and stealth in JPEG files.
fuzz-roads: deps
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DPIXELHORT_FUZZ=ON -DPIXELHORT_GUI=OFF -DBUILD_TESTING=OFF -DPIXELHORT_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_bands fuzz_restore fuzz_stealth fuzz_jpeg_stealth
	for t in bands restore stealth jpeg_stealth; do \
		mkdir -p $(FUZZ_DIR)/corpus_$$t && \
		$(FUZZ_DIR)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=20 \
			-rss_limit_mb=2048 -dict=fuzz/bmp.dict $(FUZZ_DIR)/corpus_$$t fuzz/corpus_$$t || exit 1; \
	done

screenshot: build
	tools/screenshot.sh $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(WASM_DIR) $(WEB_DIR)
