/*
 * The SATA controller in legacy IDE mode: its primary channel and master
 * drive. The south bridge installs the SATA table file's last section when
 * the controller is in neither AHCI nor RAID mode.
 */
DefinitionBlock ("", "SSDT", 2, "_KEWO_", "SataIde ", 0x00001000)
{
    External (\_SB.PCI0.SATA, DeviceObj)

    Scope (\_SB.PCI0.SATA)
    {
        Device (PRID)
        {
            Name (_ADR, Zero)

            Device (P_D0)
            {
                Name (_ADR, Zero)
            }
        }
    }
}
