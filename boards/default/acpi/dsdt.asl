/*
 * Default board: differentiated system description of a 2018-class laptop
 * with a mobile (LP) platform controller hub, four logical processors, one
 * I/O APIC with 120 inputs, an embedded controller with battery, AC adapter
 * and lid, and 24 PCI Express root-port devices.
 *
 * The firmware edits a few objects of this table just before the operating
 * system starts:
 *   - SS1 .. SS4 receive the user's sleep-state choices, TOPM the top of
 *     system memory below 4 GiB as the memory map shows it (any 32-bit
 *     value: PCI0._CRS copes with each); SS1..SS4 are Zero/One encodings,
 *     TOPM a DWord;
 *   - the sleep packages of the states switched off are renamed (_S1, _S3
 *     or _S4 becomes XS1, XS3 or XS4) so that the OS does not offer them;
 *   - the function number in the _ADR of each root port RPxx is set from
 *     the PCH's function-assignment registers. Every root port therefore
 *     starts with its Name (_ADR, ...).
 */
DefinitionBlock ("", "DSDT", 2, "_KEWO_", "Notebook", 0x01072009)
{
    Name (SS1, Zero)
    Name (SS2, Zero)
    Name (SS3, One)
    Name (SS4, One)
    Name (TOPM, 0x40000000)

    Name (PICM, Zero)
    Name (OSYS, 0x07D0)
    Name (PWRS, One)

    /* Sleep type values of the PCH's PM1 control register */
    Name (_S0, Package (0x04) { Zero, Zero, Zero, Zero })
    Name (_S1, Package (0x04) { One, Zero, Zero, Zero })
    Name (_S3, Package (0x04) { 0x05, Zero, Zero, Zero })
    Name (_S4, Package (0x04) { 0x06, Zero, Zero, Zero })
    Name (_S5, Package (0x04) { 0x07, Zero, Zero, Zero })

    Method (_PIC, 1, NotSerialized)
    {
        PICM = Arg0
    }

    Method (_PTS, 1, NotSerialized)
    {
        If (\_SB.PCI0.LPCB.EC0.ECOK)
        {
            \_SB.PCI0.LPCB.EC0.ECSS = Arg0
        }
    }

    Method (_WAK, 1, NotSerialized)
    {
        If (\_SB.PCI0.LPCB.EC0.ECOK)
        {
            \_SB.PCI0.LPCB.EC0.ECSS = Zero
            PWRS = \_SB.PCI0.LPCB.EC0.ACST
        }

        If ((Arg0 == 0x03) || (Arg0 == 0x04))
        {
            Notify (\_SB.PCI0.LPCB.EC0.BAT0, 0x81)
            Notify (\_SB.PCI0, Zero)
        }

        Return (Package (0x02) { Zero, Zero })
    }

    Scope (_GPE)
    {
        /* PCI Express wake events of the root ports */
        Method (_L69, 0, Serialized)
        {
            Notify (\_SB.PCI0.RP01, 0x02)
            Notify (\_SB.PCI0.RP02, 0x02)
            Notify (\_SB.PCI0.RP03, 0x02)
            Notify (\_SB.PCI0.RP04, 0x02)
            Notify (\_SB.PCI0.RP05, 0x02)
            Notify (\_SB.PCI0.RP06, 0x02)
        }

        /* USB wake */
        Method (_L6D, 0, Serialized)
        {
            Notify (\_SB.PCI0.XHC, 0x02)
        }
    }

    Scope (_SB)
    {
        Method (_INI, 0, NotSerialized)
        {
            If (CondRefOf (\_OSI))
            {
                If (\_OSI ("Windows 2009"))
                {
                    OSYS = 0x07D9
                }

                If (\_OSI ("Windows 2015"))
                {
                    OSYS = 0x07DF
                }
            }
        }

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

        /* PIRQ routing registers of the interrupt router (ITSS sideband port) */
        OperationRegion (ITSS, SystemMemory, 0xFDC43100, 0x08)
        Field (ITSS, ByteAcc, NoLock, Preserve)
        {
            PIRA,   8,
            PIRB,   8,
            PIRC,   8,
            PIRD,   8,
            PIRE,   8,
            PIRF,   8,
            PIRG,   8,
            PIRH,   8
        }

        Name (PRSL, ResourceTemplate ()
        {
            IRQ (Level, ActiveLow, Shared, )
                {3,4,5,6,10,11,12,14,15}
        })

        Device (LNKA)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x01)
            Method (_STA, 0, Serialized)
            {
                If (PIRA & 0x80)
                {
                    Return (0x09)
                }

                Return (0x0B)
            }

            Method (_DIS, 0, Serialized)
            {
                PIRA |= 0x80
            }

            Method (_PRS, 0, Serialized)
            {
                Return (PRSL)
            }

            Method (_CRS, 0, Serialized)
            {
                Name (RTLX, ResourceTemplate ()
                {
                    IRQ (Level, ActiveLow, Shared, )
                        {}
                })
                CreateWordField (RTLX, One, IRQM)
                IRQM = (One << (PIRA & 0x0F))
                Return (RTLX)
            }

            Method (_SRS, 1, Serialized)
            {
                CreateWordField (Arg0, One, IRQM)
                FindSetRightBit (IRQM, Local0)
                Local0--
                PIRA = Local0
            }
        }

        Device (LNKB)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x02)
            Method (_STA, 0, Serialized)
            {
                If (PIRB & 0x80)
                {
                    Return (0x09)
                }

                Return (0x0B)
            }

            Method (_DIS, 0, Serialized)
            {
                PIRB |= 0x80
            }

            Method (_PRS, 0, Serialized)
            {
                Return (PRSL)
            }

            Method (_CRS, 0, Serialized)
            {
                Name (RTLX, ResourceTemplate ()
                {
                    IRQ (Level, ActiveLow, Shared, )
                        {}
                })
                CreateWordField (RTLX, One, IRQM)
                IRQM = (One << (PIRB & 0x0F))
                Return (RTLX)
            }

            Method (_SRS, 1, Serialized)
            {
                CreateWordField (Arg0, One, IRQM)
                FindSetRightBit (IRQM, Local0)
                Local0--
                PIRB = Local0
            }
        }

        Device (LNKC)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x03)
            Method (_STA, 0, Serialized)
            {
                If (PIRC & 0x80)
                {
                    Return (0x09)
                }

                Return (0x0B)
            }

            Method (_DIS, 0, Serialized)
            {
                PIRC |= 0x80
            }

            Method (_PRS, 0, Serialized)
            {
                Return (PRSL)
            }

            Method (_CRS, 0, Serialized)
            {
                Name (RTLX, ResourceTemplate ()
                {
                    IRQ (Level, ActiveLow, Shared, )
                        {}
                })
                CreateWordField (RTLX, One, IRQM)
                IRQM = (One << (PIRC & 0x0F))
                Return (RTLX)
            }

            Method (_SRS, 1, Serialized)
            {
                CreateWordField (Arg0, One, IRQM)
                FindSetRightBit (IRQM, Local0)
                Local0--
                PIRC = Local0
            }
        }

        Device (LNKD)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x04)
            Method (_STA, 0, Serialized)
            {
                If (PIRD & 0x80)
                {
                    Return (0x09)
                }

                Return (0x0B)
            }

            Method (_DIS, 0, Serialized)
            {
                PIRD |= 0x80
            }

            Method (_PRS, 0, Serialized)
            {
                Return (PRSL)
            }

            Method (_CRS, 0, Serialized)
            {
                Name (RTLX, ResourceTemplate ()
                {
                    IRQ (Level, ActiveLow, Shared, )
                        {}
                })
                CreateWordField (RTLX, One, IRQM)
                IRQM = (One << (PIRD & 0x0F))
                Return (RTLX)
            }

            Method (_SRS, 1, Serialized)
            {
                CreateWordField (Arg0, One, IRQM)
                FindSetRightBit (IRQM, Local0)
                Local0--
                PIRD = Local0
            }
        }

        Device (LNKE)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x05)
            Method (_STA, 0, Serialized)
            {
                If (PIRE & 0x80)
                {
                    Return (0x09)
                }

                Return (0x0B)
            }

            Method (_DIS, 0, Serialized)
            {
                PIRE |= 0x80
            }

            Method (_PRS, 0, Serialized)
            {
                Return (PRSL)
            }

            Method (_CRS, 0, Serialized)
            {
                Name (RTLX, ResourceTemplate ()
                {
                    IRQ (Level, ActiveLow, Shared, )
                        {}
                })
                CreateWordField (RTLX, One, IRQM)
                IRQM = (One << (PIRE & 0x0F))
                Return (RTLX)
            }

            Method (_SRS, 1, Serialized)
            {
                CreateWordField (Arg0, One, IRQM)
                FindSetRightBit (IRQM, Local0)
                Local0--
                PIRE = Local0
            }
        }

        Device (LNKF)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x06)
            Method (_STA, 0, Serialized)
            {
                If (PIRF & 0x80)
                {
                    Return (0x09)
                }

                Return (0x0B)
            }

            Method (_DIS, 0, Serialized)
            {
                PIRF |= 0x80
            }

            Method (_PRS, 0, Serialized)
            {
                Return (PRSL)
            }

            Method (_CRS, 0, Serialized)
            {
                Name (RTLX, ResourceTemplate ()
                {
                    IRQ (Level, ActiveLow, Shared, )
                        {}
                })
                CreateWordField (RTLX, One, IRQM)
                IRQM = (One << (PIRF & 0x0F))
                Return (RTLX)
            }

            Method (_SRS, 1, Serialized)
            {
                CreateWordField (Arg0, One, IRQM)
                FindSetRightBit (IRQM, Local0)
                Local0--
                PIRF = Local0
            }
        }

        Device (LNKG)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x07)
            Method (_STA, 0, Serialized)
            {
                If (PIRG & 0x80)
                {
                    Return (0x09)
                }

                Return (0x0B)
            }

            Method (_DIS, 0, Serialized)
            {
                PIRG |= 0x80
            }

            Method (_PRS, 0, Serialized)
            {
                Return (PRSL)
            }

            Method (_CRS, 0, Serialized)
            {
                Name (RTLX, ResourceTemplate ()
                {
                    IRQ (Level, ActiveLow, Shared, )
                        {}
                })
                CreateWordField (RTLX, One, IRQM)
                IRQM = (One << (PIRG & 0x0F))
                Return (RTLX)
            }

            Method (_SRS, 1, Serialized)
            {
                CreateWordField (Arg0, One, IRQM)
                FindSetRightBit (IRQM, Local0)
                Local0--
                PIRG = Local0
            }
        }

        Device (LNKH)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x08)
            Method (_STA, 0, Serialized)
            {
                If (PIRH & 0x80)
                {
                    Return (0x09)
                }

                Return (0x0B)
            }

            Method (_DIS, 0, Serialized)
            {
                PIRH |= 0x80
            }

            Method (_PRS, 0, Serialized)
            {
                Return (PRSL)
            }

            Method (_CRS, 0, Serialized)
            {
                Name (RTLX, ResourceTemplate ()
                {
                    IRQ (Level, ActiveLow, Shared, )
                        {}
                })
                CreateWordField (RTLX, One, IRQM)
                IRQM = (One << (PIRH & 0x0F))
                Return (RTLX)
            }

            Method (_SRS, 1, Serialized)
            {
                CreateWordField (Arg0, One, IRQM)
                FindSetRightBit (IRQM, Local0)
                Local0--
                PIRH = Local0
            }
        }

        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Name (_CID, EisaId ("PNP0A03"))
            Name (_SEG, Zero)
            Name (_UID, Zero)
            Name (_BBN, Zero)

            Method (_PRT, 0, NotSerialized)
            {
                If (PICM)
                {
                    Return (AR00)
                }

                Return (PR00)
            }

            Name (BUF0, ResourceTemplate ()
            {
                WordBusNumber (ResourceProducer, MinFixed, MaxFixed, PosDecode,
                    0x0000, 0x0000, 0x00FF, 0x0000, 0x0100,,,)
                DWordIO (ResourceProducer, MinFixed, MaxFixed, PosDecode, EntireRange,
                    0x00000000, 0x00000000, 0x00000CF7, 0x00000000, 0x00000CF8,,,, TypeStatic, DenseTranslation)
                IO (Decode16, 0x0CF8, 0x0CF8, 0x01, 0x08, )
                DWordIO (ResourceProducer, MinFixed, MaxFixed, PosDecode, EntireRange,
                    0x00000000, 0x00000D00, 0x0000FFFF, 0x00000000, 0x0000F300,,,, TypeStatic, DenseTranslation)
                DWordMemory (ResourceProducer, PosDecode, MinFixed, MaxFixed, Cacheable, ReadWrite,
                    0x00000000, 0x000A0000, 0x000BFFFF, 0x00000000, 0x00020000,,,, AddressRangeMemory, TypeStatic)
            })

            /* The PCI memory window: from the top of low memory up to its fixed end */
            Name (BUF1, ResourceTemplate ()
            {
                DWordMemory (ResourceProducer, PosDecode, MinFixed, MaxFixed, NonCacheable, ReadWrite,
                    0x00000000, 0x00000000, 0xDFFFFFFF, 0x00000000, 0xE0000000,,, PM01, AddressRangeMemory, TypeStatic)
            })

            /*
             * TOPM is the first address above system memory below 4 GiB. The
             * window starts there; when memory reaches past the window's end
             * there is no window at all (a fixed window cannot be empty).
             */
            Method (_CRS, 0, Serialized)
            {
                CreateDWordField (BUF1, \_SB.PCI0.PM01._MIN, M1MN)
                CreateDWordField (BUF1, \_SB.PCI0.PM01._MAX, M1MX)
                CreateDWordField (BUF1, \_SB.PCI0.PM01._LEN, M1LN)
                If ((TOPM > M1MX))
                {
                    Return (BUF0)
                }

                M1MN = TOPM
                M1LN = ((M1MX - M1MN) + One)
                Return (ConcatenateResTemplate (BUF0, BUF1))
            }

            Name (SUPP, Zero)
            Name (CTRL, Zero)
            Method (_OSC, 4, Serialized)
            {
                CreateDWordField (Arg3, Zero, CDW1)
                If ((Arg0 == ToUUID ("33db4d5b-1ff7-401c-9657-7441c03dd766")))
                {
                    CreateDWordField (Arg3, 0x04, CDW2)
                    CreateDWordField (Arg3, 0x08, CDW3)
                    SUPP = CDW2
                    CTRL = CDW3
                    /* Native hot plug, PME and capability control are the OS's; AER stays with firmware */
                    CTRL &= 0x17
                    If ((Arg1 != One))
                    {
                        CDW1 |= 0x08
                    }

                    If ((CDW3 != CTRL))
                    {
                        CDW1 |= 0x10
                    }

                    CDW3 = CTRL
                    Return (Arg3)
                }

                CDW1 |= 0x04
                Return (Arg3)
            }

            Name (PR00, Package (0x14)
            {
                Package (0x04) { 0x0002FFFF, 0x00, LNKA, Zero },
                Package (0x04) { 0x0014FFFF, 0x00, LNKC, Zero },
                Package (0x04) { 0x0016FFFF, 0x00, LNKA, Zero },
                Package (0x04) { 0x0017FFFF, 0x00, LNKD, Zero },
                Package (0x04) { 0x001BFFFF, 0x00, LNKA, Zero },
                Package (0x04) { 0x001BFFFF, 0x01, LNKB, Zero },
                Package (0x04) { 0x001BFFFF, 0x02, LNKC, Zero },
                Package (0x04) { 0x001BFFFF, 0x03, LNKD, Zero },
                Package (0x04) { 0x001CFFFF, 0x00, LNKA, Zero },
                Package (0x04) { 0x001CFFFF, 0x01, LNKB, Zero },
                Package (0x04) { 0x001CFFFF, 0x02, LNKC, Zero },
                Package (0x04) { 0x001CFFFF, 0x03, LNKD, Zero },
                Package (0x04) { 0x001DFFFF, 0x00, LNKA, Zero },
                Package (0x04) { 0x001DFFFF, 0x01, LNKB, Zero },
                Package (0x04) { 0x001DFFFF, 0x02, LNKC, Zero },
                Package (0x04) { 0x001DFFFF, 0x03, LNKD, Zero },
                Package (0x04) { 0x001FFFFF, 0x00, LNKA, Zero },
                Package (0x04) { 0x001FFFFF, 0x01, LNKB, Zero },
                Package (0x04) { 0x001FFFFF, 0x02, LNKC, Zero },
                Package (0x04) { 0x001FFFFF, 0x03, LNKD, Zero }
            })

            Name (AR00, Package (0x14)
            {
                Package (0x04) { 0x0002FFFF, 0x00, Zero, 0x10 },
                Package (0x04) { 0x0014FFFF, 0x00, Zero, 0x12 },
                Package (0x04) { 0x0016FFFF, 0x00, Zero, 0x10 },
                Package (0x04) { 0x0017FFFF, 0x00, Zero, 0x13 },
                Package (0x04) { 0x001BFFFF, 0x00, Zero, 0x10 },
                Package (0x04) { 0x001BFFFF, 0x01, Zero, 0x11 },
                Package (0x04) { 0x001BFFFF, 0x02, Zero, 0x12 },
                Package (0x04) { 0x001BFFFF, 0x03, Zero, 0x13 },
                Package (0x04) { 0x001CFFFF, 0x00, Zero, 0x10 },
                Package (0x04) { 0x001CFFFF, 0x01, Zero, 0x11 },
                Package (0x04) { 0x001CFFFF, 0x02, Zero, 0x12 },
                Package (0x04) { 0x001CFFFF, 0x03, Zero, 0x13 },
                Package (0x04) { 0x001DFFFF, 0x00, Zero, 0x10 },
                Package (0x04) { 0x001DFFFF, 0x01, Zero, 0x11 },
                Package (0x04) { 0x001DFFFF, 0x02, Zero, 0x12 },
                Package (0x04) { 0x001DFFFF, 0x03, Zero, 0x13 },
                Package (0x04) { 0x001FFFFF, 0x00, Zero, 0x10 },
                Package (0x04) { 0x001FFFFF, 0x01, Zero, 0x11 },
                Package (0x04) { 0x001FFFFF, 0x02, Zero, 0x12 },
                Package (0x04) { 0x001FFFFF, 0x03, Zero, 0x13 }
            })

            Name (PR04, Package (0x04)
            {
                Package (0x04) { 0x0000FFFF, 0x00, LNKA, Zero },
                Package (0x04) { 0x0000FFFF, 0x01, LNKB, Zero },
                Package (0x04) { 0x0000FFFF, 0x02, LNKC, Zero },
                Package (0x04) { 0x0000FFFF, 0x03, LNKD, Zero }
            })

            Name (AR04, Package (0x04)
            {
                Package (0x04) { 0x0000FFFF, 0x00, Zero, 0x10 },
                Package (0x04) { 0x0000FFFF, 0x01, Zero, 0x11 },
                Package (0x04) { 0x0000FFFF, 0x02, Zero, 0x12 },
                Package (0x04) { 0x0000FFFF, 0x03, Zero, 0x13 }
            })

            Name (PR05, Package (0x04)
            {
                Package (0x04) { 0x0000FFFF, 0x00, LNKB, Zero },
                Package (0x04) { 0x0000FFFF, 0x01, LNKC, Zero },
                Package (0x04) { 0x0000FFFF, 0x02, LNKD, Zero },
                Package (0x04) { 0x0000FFFF, 0x03, LNKA, Zero }
            })

            Name (AR05, Package (0x04)
            {
                Package (0x04) { 0x0000FFFF, 0x00, Zero, 0x11 },
                Package (0x04) { 0x0000FFFF, 0x01, Zero, 0x12 },
                Package (0x04) { 0x0000FFFF, 0x02, Zero, 0x13 },
                Package (0x04) { 0x0000FFFF, 0x03, Zero, 0x10 }
            })

            Name (PR06, Package (0x04)
            {
                Package (0x04) { 0x0000FFFF, 0x00, LNKC, Zero },
                Package (0x04) { 0x0000FFFF, 0x01, LNKD, Zero },
                Package (0x04) { 0x0000FFFF, 0x02, LNKA, Zero },
                Package (0x04) { 0x0000FFFF, 0x03, LNKB, Zero }
            })

            Name (AR06, Package (0x04)
            {
                Package (0x04) { 0x0000FFFF, 0x00, Zero, 0x12 },
                Package (0x04) { 0x0000FFFF, 0x01, Zero, 0x13 },
                Package (0x04) { 0x0000FFFF, 0x02, Zero, 0x10 },
                Package (0x04) { 0x0000FFFF, 0x03, Zero, 0x11 }
            })

            Name (PR07, Package (0x04)
            {
                Package (0x04) { 0x0000FFFF, 0x00, LNKD, Zero },
                Package (0x04) { 0x0000FFFF, 0x01, LNKA, Zero },
                Package (0x04) { 0x0000FFFF, 0x02, LNKB, Zero },
                Package (0x04) { 0x0000FFFF, 0x03, LNKC, Zero }
            })

            Name (AR07, Package (0x04)
            {
                Package (0x04) { 0x0000FFFF, 0x00, Zero, 0x13 },
                Package (0x04) { 0x0000FFFF, 0x01, Zero, 0x10 },
                Package (0x04) { 0x0000FFFF, 0x02, Zero, 0x11 },
                Package (0x04) { 0x0000FFFF, 0x03, Zero, 0x12 }
            })

            Device (GFX0)
            {
                Name (_ADR, 0x00020000)
                Name (DSEN, One)
                Method (_DOS, 1, NotSerialized)
                {
                    DSEN = (Arg0 & 0x07)
                }
            }

            Device (XHC)
            {
                Name (_ADR, 0x00140000)
                Name (_PRW, Package (0x02) { 0x6D, 0x03 })
                Method (_S3D, 0, NotSerialized)
                {
                    Return (0x03)
                }
            }

            Device (HECI)
            {
                Name (_ADR, 0x00160000)
            }

            Device (SATA)
            {
                Name (_ADR, 0x00170000)
            }

            Device (HDAS)
            {
                Name (_ADR, 0x001F0003)
                Name (_PRW, Package (0x02) { 0x6D, 0x03 })
            }

            Device (SBUS)
            {
                Name (_ADR, 0x001F0004)
            }

            Device (LPCB)
            {
                Name (_ADR, 0x001F0000)

                Device (IPIC)
                {
                    Name (_HID, EisaId ("PNP0000"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x0020, 0x0020, 0x01, 0x02, )
                        IO (Decode16, 0x00A0, 0x00A0, 0x01, 0x02, )
                        IO (Decode16, 0x04D0, 0x04D0, 0x01, 0x02, )
                        IRQNoFlags ()
                            {2}
                    })
                }

                Device (DMAC)
                {
                    Name (_HID, EisaId ("PNP0200"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x0000, 0x0000, 0x01, 0x20, )
                        IO (Decode16, 0x0081, 0x0081, 0x01, 0x11, )
                        IO (Decode16, 0x0093, 0x0093, 0x01, 0x0D, )
                        IO (Decode16, 0x00C0, 0x00C0, 0x01, 0x20, )
                        DMA (Compatibility, NotBusMaster, Transfer8_16, )
                            {4}
                    })
                }

                Device (TIMR)
                {
                    Name (_HID, EisaId ("PNP0100"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x0040, 0x0040, 0x01, 0x04, )
                        IO (Decode16, 0x0050, 0x0050, 0x10, 0x04, )
                        IRQNoFlags ()
                            {0}
                    })
                }

                Device (RTC)
                {
                    Name (_HID, EisaId ("PNP0B00"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x0070, 0x0070, 0x01, 0x08, )
                        IRQNoFlags ()
                            {8}
                    })
                }

                Device (HPET)
                {
                    Name (_HID, EisaId ("PNP0103"))
                    Name (_UID, Zero)
                    Name (_CRS, ResourceTemplate ()
                    {
                        Memory32Fixed (ReadOnly, 0xFED00000, 0x00000400, )
                    })
                }

                Device (MATH)
                {
                    Name (_HID, EisaId ("PNP0C04"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x00F0, 0x00F0, 0x01, 0x01, )
                        IRQNoFlags ()
                            {13}
                    })
                }

                /* Motherboard resources: chipset ports the OS must leave alone */
                Device (LDRC)
                {
                    Name (_HID, EisaId ("PNP0C02"))
                    Name (_UID, 0x02)
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x002E, 0x002E, 0x01, 0x02, )
                        IO (Decode16, 0x004E, 0x004E, 0x01, 0x02, )
                        IO (Decode16, 0x0061, 0x0061, 0x01, 0x01, )
                        IO (Decode16, 0x0063, 0x0063, 0x01, 0x01, )
                        IO (Decode16, 0x0065, 0x0065, 0x01, 0x01, )
                        IO (Decode16, 0x0067, 0x0067, 0x01, 0x01, )
                        IO (Decode16, 0x0080, 0x0080, 0x01, 0x01, )
                        IO (Decode16, 0x0092, 0x0092, 0x01, 0x01, )
                        IO (Decode16, 0x00B2, 0x00B2, 0x01, 0x02, )
                        IO (Decode16, 0x1800, 0x1800, 0x01, 0xFF, )
                        Memory32Fixed (ReadWrite, 0xF0000000, 0x08000000, )
                        Memory32Fixed (ReadWrite, 0xFD000000, 0x01000000, )
                        Memory32Fixed (ReadWrite, 0xFEC00000, 0x00001000, )
                        Memory32Fixed (ReadWrite, 0xFEE00000, 0x00100000, )
                    })
                }

                Device (PS2K)
                {
                    Name (_HID, EisaId ("PNP0303"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x0060, 0x0060, 0x01, 0x01, )
                        IO (Decode16, 0x0064, 0x0064, 0x01, 0x01, )
                        IRQNoFlags ()
                            {1}
                    })
                }

                Device (PS2M)
                {
                    Name (_HID, EisaId ("PNP0F13"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IRQNoFlags ()
                            {12}
                    })
                }

                Device (EC0)
                {
                    Name (_HID, EisaId ("PNP0C09"))
                    Name (_UID, One)
                    Name (_GPE, 0x6E)
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x0062, 0x0062, 0x00, 0x01, )
                        IO (Decode16, 0x0066, 0x0066, 0x00, 0x01, )
                    })

                    Name (ECOK, Zero)
                    OperationRegion (ECOR, EmbeddedControl, Zero, 0xFF)
                    Field (ECOR, ByteAcc, Lock, Preserve)
                    {
                        Offset (0x10),
                        ECSS,   8,
                        LIDS,   1,
                        ACST,   1,
                            ,   6,
                        Offset (0x20),
                        B0ST,   8,
                        B0PR,   16,
                        B0RC,   16,
                        B0PV,   16,
                        B0FC,   16,
                        B0DC,   16,
                        B0DV,   16
                    }

                    Method (_REG, 2, NotSerialized)
                    {
                        If ((Arg0 == 0x03))
                        {
                            ECOK = Arg1
                        }
                    }

                    /* AC adapter plugged or unplugged */
                    Method (_Q20, 0, NotSerialized)
                    {
                        PWRS = ACST
                        Notify (ADP1, 0x80)
                        Notify (BAT0, 0x80)
                    }

                    /* Lid opened or closed */
                    Method (_Q21, 0, NotSerialized)
                    {
                        Notify (\_SB.LID0, 0x80)
                    }

                    /* Sleep hot key */
                    Method (_Q22, 0, NotSerialized)
                    {
                        Notify (\_SB.SLPB, 0x80)
                    }

                    Device (ADP1)
                    {
                        Name (_HID, "ACPI0003")
                        Method (_PSR, 0, NotSerialized)
                        {
                            If (ECOK)
                            {
                                Return (ACST)
                            }

                            Return (One)
                        }

                        Name (_PCL, Package (0x01) { \_SB })
                    }

                    Device (BAT0)
                    {
                        Name (_HID, EisaId ("PNP0C0A"))
                        Name (_UID, One)
                        Name (_PCL, Package (0x01) { \_SB })
                        Method (_STA, 0, NotSerialized)
                        {
                            If (ECOK)
                            {
                                If ((B0ST & 0x80))
                                {
                                    Return (0x1F)
                                }
                            }

                            Return (0x0F)
                        }

                        Name (PBIF, Package (0x0D)
                        {
                            One,
                            0x0B54,
                            0x0B54,
                            One,
                            0x2B5C,
                            0x012C,
                            0x96,
                            0x0A,
                            0x0A,
                            "KW-45",
                            "0001",
                            "LION",
                            "KEWO"
                        })
                        Method (_BIF, 0, NotSerialized)
                        {
                            If (ECOK)
                            {
                                PBIF [One] = B0DC
                                PBIF [0x02] = B0FC
                                PBIF [0x04] = B0DV
                            }

                            Return (PBIF)
                        }

                        Name (PBST, Package (0x04) { Zero, 0xFFFFFFFF, 0xFFFFFFFF, 0x2B5C })
                        Method (_BST, 0, NotSerialized)
                        {
                            If (ECOK)
                            {
                                PBST [Zero] = (B0ST & 0x07)
                                PBST [One] = B0PR
                                PBST [0x02] = B0RC
                                PBST [0x03] = B0PV
                            }

                            Return (PBST)
                        }
                    }
                }
            }

            Device (RP01)
            {
                Name (_ADR, 0x001C0000)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR04)
                    }

                    Return (PR04)
                }
            }

            Device (RP02)
            {
                Name (_ADR, 0x001C0001)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR05)
                    }

                    Return (PR05)
                }
            }

            Device (RP03)
            {
                Name (_ADR, 0x001C0002)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR06)
                    }

                    Return (PR06)
                }
            }

            Device (RP04)
            {
                Name (_ADR, 0x001C0003)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR07)
                    }

                    Return (PR07)
                }
            }

            Device (RP05)
            {
                Name (_ADR, 0x001C0004)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR04)
                    }

                    Return (PR04)
                }
            }

            Device (RP06)
            {
                Name (_ADR, 0x001C0005)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR05)
                    }

                    Return (PR05)
                }
            }

            Device (RP07)
            {
                Name (_ADR, 0x001C0006)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR06)
                    }

                    Return (PR06)
                }
            }

            Device (RP08)
            {
                Name (_ADR, 0x001C0007)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR07)
                    }

                    Return (PR07)
                }
            }

            Device (RP09)
            {
                Name (_ADR, 0x001D0000)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR04)
                    }

                    Return (PR04)
                }
            }

            Device (RP10)
            {
                Name (_ADR, 0x001D0001)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR05)
                    }

                    Return (PR05)
                }
            }

            Device (RP11)
            {
                Name (_ADR, 0x001D0002)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR06)
                    }

                    Return (PR06)
                }
            }

            Device (RP12)
            {
                Name (_ADR, 0x001D0003)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR07)
                    }

                    Return (PR07)
                }
            }

            Device (RP13)
            {
                Name (_ADR, 0x001D0004)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR04)
                    }

                    Return (PR04)
                }
            }

            Device (RP14)
            {
                Name (_ADR, 0x001D0005)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR05)
                    }

                    Return (PR05)
                }
            }

            Device (RP15)
            {
                Name (_ADR, 0x001D0006)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR06)
                    }

                    Return (PR06)
                }
            }

            Device (RP16)
            {
                Name (_ADR, 0x001D0007)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR07)
                    }

                    Return (PR07)
                }
            }

            Device (RP17)
            {
                Name (_ADR, 0x001B0000)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR04)
                    }

                    Return (PR04)
                }
            }

            Device (RP18)
            {
                Name (_ADR, 0x001B0001)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR05)
                    }

                    Return (PR05)
                }
            }

            Device (RP19)
            {
                Name (_ADR, 0x001B0002)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR06)
                    }

                    Return (PR06)
                }
            }

            Device (RP20)
            {
                Name (_ADR, 0x001B0003)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR07)
                    }

                    Return (PR07)
                }
            }

            Device (RP21)
            {
                Name (_ADR, 0x001B0004)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR04)
                    }

                    Return (PR04)
                }
            }

            Device (RP22)
            {
                Name (_ADR, 0x001B0005)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR05)
                    }

                    Return (PR05)
                }
            }

            Device (RP23)
            {
                Name (_ADR, 0x001B0006)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR06)
                    }

                    Return (PR06)
                }
            }

            Device (RP24)
            {
                Name (_ADR, 0x001B0007)
                Name (_PRW, Package (0x02) { 0x69, 0x04 })
                Method (_PRT, 0, NotSerialized)
                {
                    If (PICM)
                    {
                        Return (AR07)
                    }

                    Return (PR07)
                }
            }
        }

        Device (LID0)
        {
            Name (_HID, EisaId ("PNP0C0D"))
            Method (_LID, 0, NotSerialized)
            {
                If (\_SB.PCI0.LPCB.EC0.ECOK)
                {
                    Return (\_SB.PCI0.LPCB.EC0.LIDS)
                }

                Return (One)
            }

            Name (_PRW, Package (0x02) { 0x6E, 0x03 })
        }

        Device (SLPB)
        {
            Name (_HID, EisaId ("PNP0C0E"))
            Name (_PRW, Package (0x02) { 0x6E, 0x03 })
        }
    }
}
