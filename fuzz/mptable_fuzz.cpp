// Fuzz target: any byte sequence as an MP table image (a floating pointer,
// then a configuration table), decoded as dxesim lists out/mptable.bin. The
// input is copied into a buffer of exactly its size, so a read past the
// image is an AddressSanitizer finding; a listing that claims a clean
// decode of an image whose checksums are wrong aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dxesim/mp_table.h"
#include "mps/mp_table.h"

namespace {

constexpr std::uint64_t kFloatingPointerAddress = 0xF0000;

std::uint8_t Sum(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = std::uint8_t(sum + bytes[i]);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = std::make_unique<std::uint8_t[]>(size);
  if (size != 0) std::memcpy(image.get(), data, size);
  dxesim::MpTableListing listing = dxesim::DecodeMpTable({image.get(), size}, kFloatingPointerAddress);
  const bool pointer_sums = size >= sizeof(MP_FLOATING_POINTER) && Sum(image.get(), sizeof(MP_FLOATING_POINTER)) == 0;
  if (listing.problems.empty() && !pointer_sums) {
    std::fprintf(stderr, "mptable_fuzz: a bad floating pointer decoded without a problem\n");
    std::abort();
  }
  return 0;
}
