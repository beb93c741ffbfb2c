# The two commands of the README: `make run` and `make test`.
.PHONY: all deps build run test fuzz soak package clean

all: build

deps:
	@scripts/install-deps.sh

# The program and the catalogue service only; the tests build in their own folders.
build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build --target wxsonvyr-player sonvyr-service

# make run MUSIC_DIR=~/Musique serves your own MP3 files instead.
run: build
	@MUSIC_DIR="$(MUSIC_DIR)" scripts/run.sh

test: deps
	@scripts/test.sh

fuzz: deps
	@scripts/fuzz.sh

# 200 loads against a misbehaving catalogue, in the sanitizer build.
soak: deps
	@scripts/soak.sh

# A Debian package (.deb) in build-package/, installed under /usr.
package: deps
	@cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build build-package --target package
	@ls build-package/*.deb

clean:
	rm -rf build build-test build-asan build-tsan build-fuzz build-package
