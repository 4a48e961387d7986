// Firmware target only.
// A UEFI loader that places an image away from its preferred base applies
// the image's base relocation directory, and some loaders refuse an image
// without one. lld-link leaves the directory out of an image that holds no
// absolute address, so every image carries this one self-reference (the
// link keeps it with /include).
extern "C" __attribute__((used)) const void* const gImageRelocationAnchor = &gImageRelocationAnchor;
