/*
 * Tall-panel board: differentiated system description of a 2019-class
 * laptop with an H-series platform controller hub, four logical processors
 * and a 2560 x 1440 internal panel on the integrated graphics.
 *
 * As on the default board, SS1 .. SS4 and TOPM receive the user's
 * sleep-state choices and the top of low memory just before the operating
 * system starts, and the sleep packages of the states switched off are
 * renamed.
 */
DefinitionBlock ("", "DSDT", 2, "_KEWO_", "Notebook", 0x01072009)
{
    Name (SS1, Zero)
    Name (SS2, Zero)
    Name (SS3, One)
    Name (SS4, One)
    Name (TOPM, 0x40000000)

    /* Sleep type values of the PCH's PM1 control register */
    Name (_S0, Package (0x04) { Zero, Zero, Zero, Zero })
    Name (_S3, Package (0x04) { 0x05, Zero, Zero, Zero })
    Name (_S4, Package (0x04) { 0x06, Zero, Zero, Zero })
    Name (_S5, Package (0x04) { 0x07, Zero, Zero, Zero })

    Scope (_SB)
    {
        /* The four logical processors; _UID matches the MADT processor IDs */
        Device (CPU0)
        {
            Name (_HID, "ACPI0007")
            Name (_UID, One)
        }

        Device (CPU1)
        {
            Name (_HID, "ACPI0007")
            Name (_UID, 0x02)
        }

        Device (CPU2)
        {
            Name (_HID, "ACPI0007")
            Name (_UID, 0x03)
        }

        Device (CPU3)
        {
            Name (_HID, "ACPI0007")
            Name (_UID, 0x04)
        }

        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Name (_CID, EisaId ("PNP0A03"))
            Name (_SEG, Zero)
            Name (_BBN, Zero)
            Name (_UID, Zero)

            /* Integrated graphics with the internal panel */
            Device (GFX0)
            {
                Name (_ADR, 0x00020000)

                Method (_DOD, 0, NotSerialized)
                {
                    Return (Package (0x02) { 0x00000400, 0x00000300 })
                }

                Device (DD1F)
                {
                    Name (_ADR, 0x0400)
                }
            }

            /* LPC bridge */
            Device (LPCB)
            {
                Name (_ADR, 0x001F0000)
            }
        }
    }
}
