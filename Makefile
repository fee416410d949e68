# One command per job; each installs what it needs first (as root, on Debian).
#   make test   build and run every test
#   make demo   the helper, a sample main application, a real tunnel and a ping
#   make asan   the tests again under AddressSanitizer and UBSan
#   make fuzz   build the fuzz targets with clang and run each a little while
#   make bench  build and run the benchmarks

JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 20

.PHONY: deps build test asan fuzz bench demo clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

asan: deps
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF $(CMAKE_FLAGS)"

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DTARVO_FUZZ=ON -DTARVO_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	bash scripts/run-benchmarks.sh $(BUILD)

demo: build
	bash scripts/demo.sh $(BUILD)

clean:
	rm -rf build build-asan build-fuzz
