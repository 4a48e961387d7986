/*
 * Processor devices of the QEMU board, one for each processor QEMU starts
 * with -smp 4 (ACPI processor UIDs 0-3, as in the MADT).
 */
DefinitionBlock ("", "SSDT", 2, "_KEWO_", "QEMUCPUS", 0x00000001)
{
    Scope (_SB)
    {
        Device (C000)
        {
            Name (_HID, "ACPI0007")
            Name (_UID, Zero)
        }
        Device (C001)
        {
            Name (_HID, "ACPI0007")
            Name (_UID, One)
        }
        Device (C002)
        {
            Name (_HID, "ACPI0007")
            Name (_UID, 0x02)
        }
        Device (C003)
        {
            Name (_HID, "ACPI0007")
            Name (_UID, 0x03)
        }
    }
}
