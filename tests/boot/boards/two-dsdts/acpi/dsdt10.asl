/*
 * Boot-test ACPI 1.0 DSDT (revision 1: 32-bit integers): the sleep names as
 * byte constants, so that every value fits them.
 */
DefinitionBlock ("", "DSDT", 1, "_KEWO_", "Notebook", 0x01072009)
{
    Name (SS1, 0xFF)
    Name (SS2, 0xFF)
    Name (SS3, 0xFF)
    Name (SS4, 0xFF)
    Name (TOPM, 0x40000000)

    Name (_S0, Package (0x04) { Zero, Zero, Zero, Zero })
    Name (_S1, Package (0x04) { One, Zero, Zero, Zero })
    Name (_S3, Package (0x04) { 0x05, Zero, Zero, Zero })
    Name (_S4, Package (0x04) { 0x06, Zero, Zero, Zero })
    Name (_S5, Package (0x04) { 0x07, Zero, Zero, Zero })
}
