// Fuzz target: any bytes, of any length, handed to acpi_manager as a table,
// through InstallAcpiTable (the buffer size is the input's size; half the
// inputs get a Length that matches it) or through the ACPI support
// protocol's SetAcpiTable (version and checksum flag picked by the input),
// after ready to boot, so that every change is published at once. The table
// is then removed again. A platform fault, a sanitizer report, a removal
// refused, memory left behind or a published block an operating system
// would stumble on aborts.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dxesim/acpi_dump.h"
#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "fuzz_support.h"
#include "uefi/event_groups.h"
#include "uefi/protocols/acpi_support.h"
#include "uefi/protocols/acpi_table.h"

namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kLengthOffset = 4;
constexpr std::size_t kModeOffset = 9;  // the checksum byte: anything goes there
constexpr std::size_t kMaxTable = 64 * 1024;
// Versions SetAcpiTable is asked for: none, each ACPI version, all of them,
// the protocol's own mask and one with unknown bits.
constexpr EFI_ACPI_TABLE_VERSION kVersions[] = {0x00, 0x02, 0x04, 0x08, 0x10, 0x1E, 0xFFFFFFFE, 0x40};
// A store that grows its list may keep one more block than before.
constexpr std::size_t kListGrowthSlack = 1;

struct Harness {
  fuzzing::BoardPlatform board{{"acpi_manager_fuzz"}};
  EFI_ACPI_TABLE_PROTOCOL* table = board.Locate<EFI_ACPI_TABLE_PROTOCOL>(EFI_ACPI_TABLE_PROTOCOL_GUID);
  EFI_ACPI_SUPPORT_PROTOCOL* support = board.Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
  // What the driver holds between inputs: after one input, before the next.
  std::size_t held = 0;

  Harness() {
    board.platform->events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    board.CheckFaults("ready to boot");
    CheckPublished("ready to boot");
    held = board.AllocationsHeldBy("acpi_manager_fuzz");
  }

  void CheckPublished(const char* when) {
    dxesim::PublishedTables published = dxesim::FindPublishedTables(*board.platform);
    if (!published.problems.empty()) {
      fuzzing::Finding(std::string("published tables after ") + when + ": " + published.problems.front());
    }
  }
};

Harness& TheHarness() {
  static Harness* harness = new Harness();
  return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxTable) return -1;
  Harness& h = TheHarness();
  const std::uint8_t mode = data[kModeOffset % size] ^ data[size - 1];
  std::vector<std::uint8_t> buffer(data, data + size);
  std::uint32_t length = 0;
  if (size >= kLengthOffset + sizeof(length)) std::memcpy(&length, data + kLengthOffset, sizeof(length));

  if ((mode & 1) == 0) {
    if ((mode & 2) != 0 && size >= kLengthOffset + sizeof(length)) {
      length = static_cast<std::uint32_t>(size);
      std::memcpy(buffer.data() + kLengthOffset, &length, sizeof(length));
    }
    UINTN key = 0;
    if (h.table->InstallAcpiTable(h.table, buffer.data(), buffer.size(), &key) == EFI_SUCCESS) {
      if (h.table->UninstallAcpiTable(h.table, key) != EFI_SUCCESS) fuzzing::Finding("an installed table stayed");
    }
  } else {
    // SetAcpiTable has no size: the caller vouches for Length bytes, so the
    // buffer holds them (zero-filled past the input), or Length is cut to
    // the input when it names more than a table can be.
    if (size < kHeaderSize) buffer.resize(kHeaderSize, 0);
    std::memcpy(&length, buffer.data() + kLengthOffset, sizeof(length));
    if (length > kMaxTable) {
      length = static_cast<std::uint32_t>(buffer.size());
      std::memcpy(buffer.data() + kLengthOffset, &length, sizeof(length));
    }
    if (length > buffer.size()) buffer.resize(length, 0);
    const EFI_ACPI_TABLE_VERSION version = kVersions[(mode >> 1) & 7];
    const BOOLEAN checksum = (mode & 0x10) != 0;
    UINTN handle = 0;
    if (h.support->SetAcpiTable(h.support, buffer.data(), checksum, version, &handle) == EFI_SUCCESS &&
        handle != 0) {
      if (h.support->SetAcpiTable(h.support, nullptr, FALSE, version, &handle) != EFI_SUCCESS) {
        fuzzing::Finding("a stored table could not be removed");
      }
    }
  }
  h.board.CheckFaults("the end of an input");
  h.CheckPublished("an input");
  const std::size_t held = h.board.AllocationsHeldBy("acpi_manager_fuzz");
  if (held > h.held + kListGrowthSlack) fuzzing::Finding("memory left behind by a table that came and went");
  h.held = held;
  fuzzing::ForgetBetweenInputs(*h.board.platform);
  return 0;
}
