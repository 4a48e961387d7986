# The two commands a firmware engineer needs:
#   make boot   builds the host release build and boots the three driver
#               images on the default board (outputs in out/)
#   make test   builds the firmware images and the host test build, then
#               runs every test
BOARD ?= boards/default
OUT ?= out
JOBS ?= $(shell nproc)

.PHONY: boot test deps firmware release test-build clean fuzz

deps:
	@scripts/ensure-deps.sh

firmware: deps
	cmake --preset firmware >/dev/null
	cmake --build --preset firmware -j $(JOBS)

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

boot: release
	build/release/tools/dxesim/dxesim boot --board $(BOARD) --out $(OUT)

test-build: firmware
	cmake --preset test >/dev/null
	cmake --build --preset test -j $(JOBS)

test: test-build
	ctest --preset test

# Every fuzz target for FUZZ_SECONDS (default 300) each, one after another.
FUZZ_SECONDS ?= 300
fuzz: test-build
	cmake --preset test -DFUZZ_LONG_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset test --target fuzz_long

clean:
	rm -rf build $(OUT)
