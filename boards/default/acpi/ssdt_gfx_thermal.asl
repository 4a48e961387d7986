/*
 * Integrated graphics output devices and the system thermal zone of the
 * default board. The graphics device, the embedded controller and the
 * processors are the DSDT's; this table adds the panel (brightness
 * control), the display-output enumeration and a passive/critical thermal
 * zone fed by the embedded controller's CPU temperature sensor.
 * Loaded from the firmware volume's static ACPI table file.
 */
DefinitionBlock ("", "SSDT", 2, "_KEWO_", "GfxTherm", 0x00001000)
{
    External (\_SB.PCI0, DeviceObj)
    External (\_SB.PCI0.GFX0, DeviceObj)
    External (\_SB.PCI0.GFX0.DSEN, IntObj)
    External (\_SB.PCI0.LPCB.EC0, DeviceObj)
    External (\_SB.PCI0.LPCB.EC0.ECOK, IntObj)
    External (\_SB.CPU0, DeviceObj)
    External (\_SB.CPU1, DeviceObj)
    External (\_SB.CPU2, DeviceObj)
    External (\_SB.CPU3, DeviceObj)

    Scope (\_SB.PCI0.GFX0)
    {
        /* Display outputs: the internal panel and one external port */
        Method (_DOD, 0, NotSerialized)
        {
            Return (Package (0x02)
            {
                0x80010400,
                0x80010300
            })
        }

        Device (LCD0)
        {
            Name (_ADR, 0x0400)
            Name (BRTL, 0x64)

            Method (_DCS, 0, NotSerialized)
            {
                Return (0x1F)
            }

            Method (_DGS, 0, NotSerialized)
            {
                Return (One)
            }

            Method (_DSS, 1, NotSerialized)
            {
            }

            /* Brightness levels: full power, on battery, then the steps */
            Method (_BCL, 0, NotSerialized)
            {
                Return (Package (0x0D)
                {
                    0x64, 0x32,
                    0x05, 0x0A, 0x14, 0x1E, 0x28, 0x32, 0x3C, 0x46, 0x50, 0x5A, 0x64
                })
            }

            Method (_BCM, 1, Serialized)
            {
                If (((Arg0 >= 0x05) && (Arg0 <= 0x64)))
                {
                    BRTL = Arg0
                }
            }

            Method (_BQC, 0, NotSerialized)
            {
                Return (BRTL)
            }
        }

        Device (DP0)
        {
            Name (_ADR, 0x0300)

            Method (_DCS, 0, NotSerialized)
            {
                If ((\_SB.PCI0.GFX0.DSEN & One))
                {
                    Return (0x1F)
                }

                Return (0x1D)
            }

            Method (_DGS, 0, NotSerialized)
            {
                Return (Zero)
            }

            Method (_DSS, 1, NotSerialized)
            {
            }
        }
    }

    Scope (\_SB.PCI0.LPCB.EC0)
    {
        /* CPU temperature sensor of the embedded controller (degrees C) */
        OperationRegion (ECTZ, EmbeddedControl, 0x40, 0x02)
        Field (ECTZ, ByteAcc, Lock, Preserve)
        {
            CTMP,   8,
            CTCR,   8
        }
    }

    Scope (\_TZ)
    {
        ThermalZone (TZ00)
        {
            /* Temperatures in tenths of a kelvin */
            Method (_TMP, 0, Serialized)
            {
                If (\_SB.PCI0.LPCB.EC0.ECOK)
                {
                    Return (((\_SB.PCI0.LPCB.EC0.CTMP * 0x0A) + 0x0AAC))
                }

                /* No embedded controller yet: report 40 degrees C */
                Return (0x0C1C)
            }

            Method (_PSV, 0, NotSerialized)
            {
                Return (0x0E8A)
            }

            Method (_CRT, 0, NotSerialized)
            {
                Return (0x0EF8)
            }

            Name (_TC1, 0x02)
            Name (_TC2, 0x05)
            Name (_TSP, 0x14)
            Name (_PSL, Package (0x04)
            {
                \_SB.CPU0,
                \_SB.CPU1,
                \_SB.CPU2,
                \_SB.CPU3
            })
        }
    }
}
