// Scopes whose names the namespace search rules resolve, beside scopes that
// are taken as written. Compiled with -vx 6085 -vx 6161: the two scopes at
// the end of LPCB name objects that do not exist, which iasl reports and the
// reference interpreter refuses to open.
DefinitionBlock ("", "SSDT", 2, "_KEWO_", "ScopeSrc", 0x00000001)
{
    Scope (\_SB)
    {
        Device (EC0)
        {
            Name (_HID, "PNP0C09")
        }
        Device (PCI0)
        {
            Name (_ADR, Zero)
            Device (LPCB)
            {
                Name (_ADR, 0x001F0000)
                // EC0 is no child of LPCB: a sibling of its ancestor PCI0.
                Scope (EC0)
                {
                    Name (ECLP, 0x02)
                }
                // A single segment that exists nowhere.
                Scope (NOWH)
                {
                    Name (LOST, 0x03)
                }
                // Several segments: never searched for.
                Scope (PCI0.LPCB)
                {
                    Name (MSEG, 0x04)
                }
            }
        }
        // The scope's own name again, as the raw AML 10 xx 5F 53 42 5F.
        Scope (_SB)
        {
            Device (SRTC)
            {
                Name (_HID, "ACPI000E")
            }
        }
    }
}
