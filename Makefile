# Front door; CMake does the building.
BUILD      ?= build
ASAN_BUILD ?= build-asan
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
PORTABLE_BUILD ?= build-portable
CROSS_ARCHES ?= aarch64 s390x
FUZZ_TIME  ?= 60
FUZZ_SMOKE_TIME ?= 10

.PHONY: all test test-no-linux-extras demo bench fuzz install package windows test-windows \
  test-cross golden clean

# Where libcurl's or OpenSSL's headers are missing, the first step installs
# them if it can.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
PROGRAMS = tald tald-inspect tald-tree

all:
	bash scripts/install-packages.sh
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The suite runs twice: as built for release, then under ASan and UBSan;
# between the two, a short run of each fuzz target where clang can build them.
# Where GoogleTest, libcurl's headers or the web servers of the HTTP tests
# are missing, the first steps install them if they can.
test:
	bash scripts/install-packages.sh --tests
	bash scripts/configure-tests.sh $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if bash fuzz/probe.sh; then $(MAKE) --no-print-directory fuzz FUZZ_TIME=$(FUZZ_SMOKE_TIME); \
	else echo "Fuzz smoke run skipped: clang++ cannot build libFuzzer targets here"; fi
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTALD_SANITIZE=ON -DTALD_REQUIRE_TESTS=ON \
	  $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# 64-bit Windows, cross-built with mingw-w64: $(WINDOWS_BUILD)/tald.exe,
# linked statically so that it runs on its own.
windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tald tald-tree tald-publish tald-fetch

# The test suite cross-built and run under wine (needs wine, wine64 and
# Debian's googletest sources).
test-windows:
	bash scripts/test-windows.sh $(WINDOWS_BUILD) $(JOBS)

# The suite as on a POSIX system without Linux's extras (macOS, FreeBSD):
# no MAP_POPULATE, posix_fadvise or fdatasync, no /proc or /dev/full.
test-no-linux-extras:
	cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTALD_REQUIRE_TESTS=ON \
	  -DTALD_WITHOUT_LINUX_EXTRAS=ON $(CMAKE_ARGS)
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	cd $(PORTABLE_BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow

# The test suite cross-built for aarch64 and s390x Linux and run under
# qemu-user (build-aarch64, build-s390x).
test-cross:
	bash scripts/test-cross.sh $(JOBS) $(CROSS_ARCHES)

# Rewrites tests/golden from this build's binary, after a deliberate change
# to a file format.
golden:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTALD_REQUIRE_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target tald tald-publish golden_test tree_test
	TALD_UPDATE_GOLDEN=1 $(BUILD)/tests/golden_test
	TALD_UPDATE_GOLDEN=1 $(BUILD)/tests/tree_test --gtest_filter='*Golden*'

# libFuzzer needs clang, hence a build tree of its own.
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTALD_BUILD_FUZZ=ON -DTALD_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TIME)

# The programs alone: compiling every test first would take minutes.
demo:
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	bash scripts/demo.sh $(BUILD)/tald $(BUILD)/demo

# CRC-32 kernel throughput, then whole actions against the read floor
# (bench/compare.sh needs hyperfine; SIZE_MIB=64 for a quick look), then
# files past 4 GiB, dense and sparse (bench/large.sh), then tald-inspect
# comparing two checksum files against cmp, then tald-tree on a tree of
# 20,000 small files and four large ones against tar, then tald-publish and
# tald-fetch against one SHA-256 of the file (bench/publish_fetch.sh), then
# tald-fetch repairing a 1 GiB file from nginx on 127.0.0.1 (bytes sent,
# requests, peak RSS, and against curl -o at 12.5 MB/s).
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTALD_BUILD_BENCH=ON $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target crc32_bench tald tald-inspect tald-tree \
	  tald-publish tald-fetch
	$(BENCH_BUILD)/bench/crc32_bench $(BENCH_ARGS)
	bash bench/compare.sh $(BENCH_BUILD)/tald
	bash bench/large.sh $(BENCH_BUILD)/tald
	bash bench/inspect_compare.sh $(BENCH_BUILD)/tald $(BENCH_BUILD)/tald-inspect
	bash bench/tree.sh $(BENCH_BUILD)/tald-tree
	bash bench/publish_fetch.sh $(BENCH_BUILD)
	bash bench/http.sh $(BENCH_BUILD)/tald-fetch $(BENCH_BUILD)/tald-publish

# PREFIX=/usr and DESTDIR=stage, as packagers expect.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package (build/tald_VERSION_ARCH.deb) of what install installs.
package: all
	cd $(BUILD) && cpack

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(PORTABLE_BUILD) \
	  $(addprefix build-,$(CROSS_ARCHES))
