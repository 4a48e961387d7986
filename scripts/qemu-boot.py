#!/usr/bin/env python3
"""Boots the genuine firmware images under QEMU with U-Boot as the UEFI
implementation and Debian's Linux kernel as the operating system.

Builds an EFI system partition (dosfstools' mkfs.fat, mtools' mcopy) holding
the loader as EFI/BOOT/BOOTX64.EFI, the board-support driver, the three
drivers, the kernel and the loader's boot list; boots QEMU's "pc" machine
with -smp 4 and U-Boot's qemu-x86_64 ROM; captures the serial console into
<out>/serial.log; and stops QEMU once the kernel has passed its ACPI start
(its panic for the missing root file system), or when the time bound runs
out.

Exit status: 0 when the kernel got that far, 1 when it did not, 77 when the
packages or the kernel image are missing (the reason is printed).
"""
import argparse
import glob
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import time

SKIP = 77
UBOOT_ROM = "/usr/lib/u-boot/qemu-x86_64/u-boot.rom"
TOOLS = {"qemu-system-x86_64": "qemu-system-x86", "mkfs.fat": "dosfstools", "mcopy": "mtools",
         "mmd": "mtools", "dpkg-deb": "dpkg"}
DRIVERS = ["acpi_manager", "southbridge_init", "northbridge_init"]
# The kernel has passed its ACPI start once it looks for its root file system.
END_MARKERS = [re.compile(rb"Kernel panic - not syncing"), re.compile(rb"VFS: Unable to mount root fs")]
KERNEL_COMMAND_LINE = "console=ttyS0,115200 ignore_loglevel disable_mtrr_trim efi=noruntime panic=-1"
PARTITION_START_SECTOR = 2048
SECTOR = 512
PARTITION_TYPE_EFI_SYSTEM = 0xEF


def missing_prerequisites():
    missing = sorted({pkg for tool, pkg in TOOLS.items() if shutil.which(tool) is None})
    if not os.path.exists(UBOOT_ROM):
        missing.append("u-boot-qemu")
    return missing


def versioned_kernel_package():
    """The linux-image package Debian's linux-image-amd64 points at."""
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True).stdout
    match = re.search(r"Depends: (linux-image-\S+-amd64)", out)
    return match.group(1) if match else None


def ensure_kernel(kernel_dir):
    """vmlinuz from Debian's kernel package, taken out of the .deb without
    installing it. Returns its path, or None with the reason printed."""
    found = sorted(glob.glob(os.path.join(kernel_dir, "boot", "vmlinuz-*")))
    if found:
        return found[-1]
    package = versioned_kernel_package()
    if package is None:
        print("qemu-boot: no linux-image-amd64 in the package lists (run apt-get update)", file=sys.stderr)
        return None
    os.makedirs(kernel_dir, exist_ok=True)
    for old in glob.glob(os.path.join(kernel_dir, "*.deb")):
        os.remove(old)
    if subprocess.run(["apt-get", "download", "-q", package], cwd=kernel_dir).returncode != 0:
        print(f"qemu-boot: apt-get download {package} failed", file=sys.stderr)
        return None
    deb = glob.glob(os.path.join(kernel_dir, "*.deb"))[0]
    subprocess.run(["dpkg-deb", "-x", deb, os.path.join(kernel_dir, "unpacked")], check=True)
    os.makedirs(os.path.join(kernel_dir, "boot"), exist_ok=True)
    for image in glob.glob(os.path.join(kernel_dir, "unpacked", "boot", "vmlinuz-*")):
        shutil.copy(image, os.path.join(kernel_dir, "boot"))
    shutil.rmtree(os.path.join(kernel_dir, "unpacked"))
    os.remove(deb)
    found = sorted(glob.glob(os.path.join(kernel_dir, "boot", "vmlinuz-*")))
    return found[-1] if found else None


def boot_list(order, command_line):
    lines = ["# Started in this order by the loader; the board support first, while",
             "# the configuration table still holds the tables QEMU reported."]
    lines += [f"image \\{name}.efi" for name in ["qemu_board_support"] + order]
    lines += ["kernel \\vmlinuz", f"cmdline {command_line}"]
    return "\n".join(lines) + "\n"


def make_disk(work, firmware_dir, kernel, order, command_line):
    """A disk image with one MBR partition, the EFI system partition."""
    esp = os.path.join(work, "esp.img")
    files = {
        "EFI/BOOT/BOOTX64.EFI": os.path.join(firmware_dir, "boards", "qemu", "qemu_loader.efi"),
        "qemu_board_support.efi": os.path.join(firmware_dir, "boards", "qemu", "qemu_board_support.efi"),
        "vmlinuz": kernel,
    }
    for name in DRIVERS:
        files[f"{name}.efi"] = os.path.join(firmware_dir, name, f"{name}.efi")
    for path in files.values():
        if not os.path.exists(path):
            raise SystemExit(f"qemu-boot: {path} missing: build the firmware preset first")
    listing = os.path.join(work, "loader.cfg")
    with open(listing, "w") as f:
        f.write(boot_list(order, command_line))
    files["loader.cfg"] = listing
    payload = sum(os.path.getsize(p) for p in files.values())
    size_kib = (payload // 1024) + 8 * 1024
    if os.path.exists(esp):
        os.remove(esp)
    subprocess.run(["mkfs.fat", "-C", "-n", "ESP", esp, str(size_kib)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mmd", "-i", esp, "::/EFI", "::/EFI/BOOT"], check=True)
    for name, path in files.items():
        subprocess.run(["mcopy", "-i", esp, path, "::/" + name], check=True)

    disk = os.path.join(work, "disk.img")
    sectors = os.path.getsize(esp) // SECTOR
    with open(disk, "wb") as out, open(esp, "rb") as partition:
        mbr = bytearray(SECTOR)
        # One primary partition entry: status, CHS (unused), type, CHS, first LBA, sector count.
        mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\xff\xff\xff", PARTITION_TYPE_EFI_SYSTEM, b"\xff\xff\xff",
                                   PARTITION_START_SECTOR, sectors)
        mbr[510:512] = b"\x55\xaa"
        out.write(mbr)
        out.seek(PARTITION_START_SECTOR * SECTOR)
        shutil.copyfileobj(partition, out)
    return disk


def run_qemu(disk, log_path, timeout, accel):
    command = ["qemu-system-x86_64", "-M", "pc", "-accel", accel, "-smp", "4", "-m", "512",
               "-bios", UBOOT_ROM, "-drive", f"file={disk},format=raw,if=virtio", "-nic", "none",
               "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot"]
    print("qemu-boot: " + " ".join(command), file=sys.stderr)
    started = time.monotonic()
    reached_end = False
    with open(log_path, "wb") as log:
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        seen = b""
        try:
            while True:
                left = timeout - (time.monotonic() - started)
                if left <= 0:
                    print(f"qemu-boot: stopped after {timeout} s without reaching the kernel's root mount",
                          file=sys.stderr)
                    break
                ready, _, _ = select.select([qemu.stdout], [], [], min(left, 1.0))
                if not ready:
                    if qemu.poll() is not None:
                        break
                    continue
                chunk = os.read(qemu.stdout.fileno(), 65536)
                if not chunk:
                    break
                log.write(chunk)
                log.flush()
                seen = (seen + chunk)[-4096:]
                if any(marker.search(seen) for marker in END_MARKERS):
                    reached_end = True
                    # let the panic's last lines reach the log
                    end = time.monotonic() + 1.0
                    while time.monotonic() < end:
                        ready, _, _ = select.select([qemu.stdout], [], [], 0.2)
                        if ready:
                            chunk = os.read(qemu.stdout.fileno(), 65536)
                            if not chunk:
                                break
                            log.write(chunk)
                    break
        finally:
            if qemu.poll() is None:
                qemu.terminate()
                try:
                    qemu.wait(5)
                except subprocess.TimeoutExpired:
                    qemu.kill()
                    qemu.wait()
    print(f"qemu-boot: {time.monotonic() - started:.1f} s, serial log in {log_path}", file=sys.stderr)
    return reached_end


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--firmware-dir", default="build/firmware", help="build folder of the firmware preset")
    parser.add_argument("--kernel-dir", default="build/qemu/kernel", help="where the kernel image is kept")
    parser.add_argument("--out", default="out/qemu", help="folder for serial.log and the disk image")
    parser.add_argument("--log-name", default="serial.log")
    parser.add_argument("--order", default=",".join(DRIVERS),
                        help="start order of the drivers after the board support (comma-separated)")
    parser.add_argument("--kernel-args", default="", help="added to the kernel's command line (e.g. acpi=off)")
    parser.add_argument("--timeout", type=float, default=60.0, help="bound of the run in seconds")
    # Software emulation by default: the run is short (a few seconds of QEMU
    # time), and it does not depend on a working /dev/kvm (U-Boot's SPL stops
    # with a KVM emulation failure on some hosts).
    parser.add_argument("--accel", default="tcg", choices=["tcg", "kvm"])
    args = parser.parse_args()

    missing = missing_prerequisites()
    if missing:
        print("qemu-boot: skipped: missing packages; install them with:\n  apt-get install -y "
              + " ".join(sorted(set(missing))), file=sys.stderr)
        return SKIP
    kernel = ensure_kernel(args.kernel_dir)
    if kernel is None:
        print("qemu-boot: skipped: no kernel image", file=sys.stderr)
        return SKIP
    os.makedirs(args.out, exist_ok=True)
    command_line = (KERNEL_COMMAND_LINE + " " + args.kernel_args).strip()
    order = [name for name in args.order.split(",") if name]
    unknown = [name for name in order if name not in DRIVERS]
    if unknown:
        parser.error("unknown driver(s): " + ", ".join(unknown))
    disk = make_disk(args.out, args.firmware_dir, kernel, order, command_line)
    if args.accel == "kvm" and not os.access("/dev/kvm", os.R_OK | os.W_OK):
        print("qemu-boot: skipped: /dev/kvm is not usable", file=sys.stderr)
        return SKIP
    ok = run_qemu(disk, os.path.join(args.out, args.log_name), args.timeout, args.accel)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
