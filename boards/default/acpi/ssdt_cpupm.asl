/*
 * Processor power management for the four logical processors of the
 * default board: performance states (_PCT/_PSS/_PPC/_PSD) driven through
 * the IA32_PERF_CTL/IA32_PERF_STATUS MSRs, and idle states (_CST) with C1
 * by HLT and C3/C6/C7 entered through the P_BLK-free FFH (MWAIT) interface.
 * Loaded from the firmware volume's static ACPI table file.
 */
DefinitionBlock ("", "SSDT", 2, "_KEWO_", "CpuPm", 0x00003000)
{
    External (\_SB.CPU0, DeviceObj)
    External (\_SB.CPU1, DeviceObj)
    External (\_SB.CPU2, DeviceObj)
    External (\_SB.CPU3, DeviceObj)

    Scope (\_SB)
    {
        /* Highest performance state the platform allows (0: none held back) */
        Name (PPCL, Zero)

        /* Performance states: frequency (MHz), power (mW), latencies (us),
         * control and status values of IA32_PERF_CTL/STATUS */
        Name (PSST, Package (0x06)
        {
            Package (0x06) { 0x00000A8C, 0x00003A98, 0x0A, 0x0A, 0x00001B00, 0x00001B00 },
            Package (0x06) { 0x00000960, 0x000032C8, 0x0A, 0x0A, 0x00001800, 0x00001800 },
            Package (0x06) { 0x00000834, 0x00002AF8, 0x0A, 0x0A, 0x00001500, 0x00001500 },
            Package (0x06) { 0x000006A4, 0x00002328, 0x0A, 0x0A, 0x00001100, 0x00001100 },
            Package (0x06) { 0x00000514, 0x00001B58, 0x0A, 0x0A, 0x00000D00, 0x00000D00 },
            Package (0x06) { 0x00000190, 0x00000FA0, 0x0A, 0x0A, 0x00000400, 0x00000400 }
        })

        /* Idle states: C1 (HLT), C3, C6, C7 by MWAIT hints */
        Name (CSTT, Package (0x05)
        {
            0x04,
            Package (0x04)
            {
                ResourceTemplate ()
                {
                    Register (FFixedHW, 0x01, 0x02, 0x0000000000000000, 0x01, )
                },
                One, One, 0x03E8
            },
            Package (0x04)
            {
                ResourceTemplate ()
                {
                    Register (FFixedHW, 0x01, 0x02, 0x0000000000000010, 0x01, )
                },
                0x02, 0x97, 0x01F4
            },
            Package (0x04)
            {
                ResourceTemplate ()
                {
                    Register (FFixedHW, 0x01, 0x02, 0x0000000000000020, 0x01, )
                },
                0x03, 0xFA, 0x015E
            },
            Package (0x04)
            {
                ResourceTemplate ()
                {
                    Register (FFixedHW, 0x01, 0x02, 0x0000000000000030, 0x01, )
                },
                0x03, 0x0100, 0xC8
            }
        })
    }

    Scope (\_SB.CPU0)
    {
        Method (_PCT, 0, NotSerialized)
        {
            Return (Package (0x02)
            {
                ResourceTemplate ()
                {
                    Register (FFixedHW, 0x00, 0x00, 0x0000000000000000, , )
                },
                ResourceTemplate ()
                {
                    Register (FFixedHW, 0x00, 0x00, 0x0000000000000000, , )
                }
            })
        }

        Method (_PSS, 0, NotSerialized)
        {
            Return (\_SB.PSST)
        }

        Method (_PPC, 0, NotSerialized)
        {
            Return (\_SB.PPCL)
        }

        /* All four threads share one clock domain, coordinated by hardware */
        Name (_PSD, Package (0x01)
        {
            Package (0x05) { 0x05, Zero, Zero, 0xFE, 0x04 }
        })

        Method (_CST, 0, NotSerialized)
        {
            Return (\_SB.CSTT)
        }
    }

    Scope (\_SB.CPU1)
    {
        Method (_PCT, 0, NotSerialized)
        {
            Return (\_SB.CPU0._PCT ())
        }

        Method (_PSS, 0, NotSerialized)
        {
            Return (\_SB.PSST)
        }

        Method (_PPC, 0, NotSerialized)
        {
            Return (\_SB.PPCL)
        }

        Name (_PSD, Package (0x01)
        {
            Package (0x05) { 0x05, Zero, Zero, 0xFE, 0x04 }
        })

        Method (_CST, 0, NotSerialized)
        {
            Return (\_SB.CSTT)
        }
    }

    Scope (\_SB.CPU2)
    {
        Method (_PCT, 0, NotSerialized)
        {
            Return (\_SB.CPU0._PCT ())
        }

        Method (_PSS, 0, NotSerialized)
        {
            Return (\_SB.PSST)
        }

        Method (_PPC, 0, NotSerialized)
        {
            Return (\_SB.PPCL)
        }

        Name (_PSD, Package (0x01)
        {
            Package (0x05) { 0x05, Zero, Zero, 0xFE, 0x04 }
        })

        Method (_CST, 0, NotSerialized)
        {
            Return (\_SB.CSTT)
        }
    }

    Scope (\_SB.CPU3)
    {
        Method (_PCT, 0, NotSerialized)
        {
            Return (\_SB.CPU0._PCT ())
        }

        Method (_PSS, 0, NotSerialized)
        {
            Return (\_SB.PSST)
        }

        Method (_PPC, 0, NotSerialized)
        {
            Return (\_SB.PPCL)
        }

        Name (_PSD, Package (0x01)
        {
            Package (0x05) { 0x05, Zero, Zero, 0xFE, 0x04 }
        })

        Method (_CST, 0, NotSerialized)
        {
            Return (\_SB.CSTT)
        }
    }
}
