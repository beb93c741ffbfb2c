# The two commands of the README: `make run` and `make test`.
.PHONY: all deps build run test fuzz clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build

run: build
	@scripts/run.sh

test: deps
	@scripts/test.sh

fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf build build-test build-asan build-tsan build-fuzz
