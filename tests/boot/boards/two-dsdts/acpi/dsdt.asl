/*
 * Boot-test DSDT (revision 2): SS4 as One, which cannot take S4Enable 2, so
 * the integers of this DSDT end there.
 */
DefinitionBlock ("", "DSDT", 2, "_KEWO_", "Notebook", 0x01072009)
{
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
}
