# Thin wrappers over CMake; see README.md.
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: all deps run test bench build-release build-test clean

all: build-release

deps:
	scripts/install-deps

build-release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

build-test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVRAX_SANITIZE=ON
	cmake --build build/test -j $(JOBS)

run: build-release
	build/release/tovrax $(ARGS)

test: build-test
	cd build/test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build-release
	bench/run-bench build/release

clean:
	rm -rf build
