/*
 * Boot-test DSDT: the four bytes of each sleep package's name appear first
 * where they are no Name object, then as the packages, then once more in a
 * buffer behind a NameOp byte. Only the packages may be renamed, once.
 */
DefinitionBlock ("", "DSDT", 2, "_KEWO_", "Notebook", 0x01072009)
{
    Method (MSG0, 0, NotSerialized)
    {
        Return ("_S3_ and _S1_ are sleep packages")
    }

    Method (HAS1, 0, NotSerialized)
    {
        Return (CondRefOf (\_S1))
    }

    Method (HAS4, 0, NotSerialized)
    {
        Return (CondRefOf (\_SB.DEV0._S4))
    }

    Name (SS1, One)
    Name (SS2, One)
    Name (SS3, One)
    Name (SS4, One)
    Name (TOPM, 0x40000000)

    Name (_S0, Package (0x04) { Zero, Zero, Zero, Zero })
    Name (_S1, Package (0x04) { One, Zero, Zero, Zero })
    Name (_S3, Package (0x04) { 0x05, Zero, Zero, Zero })
    Name (_S4, Package (0x04) { 0x06, Zero, Zero, Zero })
    Name (_S5, Package (0x04) { 0x07, Zero, Zero, Zero })

    /* NameOp, _S3_, NameOp, _S1_, NameOp, _S4_ */
    Name (FAKE, Buffer () { 0x08, 0x5F, 0x53, 0x33, 0x5F, 0x08, 0x5F, 0x53, 0x31, 0x5F, 0x08, 0x5F, 0x53, 0x34, 0x5F })

    Scope (_SB)
    {
        Device (DEV0)
        {
            Name (_ADR, Zero)
        }
    }
}
