/*
 * The SATA controller's ports in AHCI and RAID mode: the south bridge
 * installs this table (OEM table ID "SataTabl") from the SATA table file
 * when the controller's sub-class is AHCI or RAID.
 */
DefinitionBlock ("", "SSDT", 2, "_KEWO_", "SataTabl", 0x00001000)
{
    External (\_SB.PCI0.SATA, DeviceObj)

    Scope (\_SB.PCI0.SATA)
    {
        Device (PRT0)
        {
            Name (_ADR, 0x0000FFFF)
        }

        Device (PRT1)
        {
            Name (_ADR, 0x0001FFFF)
        }
    }
}
