# The two commands a firmware engineer needs:
#   make boot   builds the host release build and boots the three driver
#               images on the default board (outputs in out/)
#   make test   builds the firmware images and the host test build, then
#               runs every test
#   make qemu   builds the firmware images and boots them under QEMU with
#               U-Boot and Debian's kernel (serial log in out/qemu/)
BOARD ?= boards/default
OUT ?= out
JOBS ?= $(shell nproc)

.PHONY: boot test deps firmware release test-build clean fuzz qemu qemu-deps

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

qemu-deps:
	@scripts/ensure-deps.sh qemu

qemu: firmware qemu-deps
	python3 scripts/qemu-boot.py --out $(OUT)/qemu $(if $(KERNEL_ARGS),--kernel-args '$(KERNEL_ARGS)')

clean:
	rm -rf build $(OUT)
