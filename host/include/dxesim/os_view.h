// What an operating system finds when boot services end: the ACPI tables
// reachable from the RSDP, the MP floating pointer and configuration table in
// the legacy region, the variables and the configuration-table GUIDs. Two
// views compare byte for byte, except for the fields that hold addresses (or
// checksums over them), which each layout names as set aside: those differ
// from boot to boot with where memory was found, not with what was built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dxesim/acpi_dump.h"
#include "dxesim/platform.h"

namespace dxesim {

struct ViewField {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::string name;
  bool set_aside = false;  // an address, or a checksum over bytes that hold one
};

struct ViewTable {
  std::string name;  // "FACP (OEM table ID \"Notebook\", in RSDT)", "MP configuration table", ...
  std::string key;   // what pairs it with its counterpart in another view
  std::vector<std::uint8_t> bytes;
  std::vector<ViewField> fields;  // named fields, in offset order (not every byte need be named)
  bool checksum_valid = true;
};

struct ViewVariable {
  std::string name;  // "Setup EC87D643-..."
  std::uint32_t attributes = 0;
  std::vector<std::uint8_t> data;
  bool set_aside = false;  // its data is an address
};

struct OsView {
  std::vector<ViewTable> tables;
  std::vector<ViewVariable> variables;
  std::vector<std::string> configuration_guids;  // sorted
  std::vector<std::string> problems;             // what the OS would stumble on (bad checksums, bad links)
};

// Reads the view of the platform's current state (call it after the boot).
OsView CaptureOsView(Platform& platform);
// The same, with the ACPI tables FindPublishedTables(platform) has found
// (their bytes and problems move into the view).
OsView CaptureOsView(Platform& platform, PublishedTables published);

struct ViewDifference {
  enum Kind { kMissing, kUnexpected, kLength, kField, kVariable, kConfiguration } kind;
  std::string what;   // the table's name, "variable <name> <GUID>" or "configuration table"
  std::string field;  // the field's name (kField)
  std::string text;   // one line naming the table (or variable) and the field
};

// The differences between two views, naming the table (or variable) and the
// field: empty when they agree.
std::vector<ViewDifference> CompareOsViews(const OsView& expected, const OsView& actual);

// Whether `actual` is `expected` with some of its interrupt controller
// structures (MADT) or entries (MP table) left out and the rest unchanged,
// in order.
bool OnlyStructuresLeftOut(const ViewTable& expected, const ViewTable& actual);

// The variables whose data is an address, and the reason, as CompareOsViews
// sets them aside.
struct SetAsideVariable {
  const char16_t* name;
  const char* why;
};
const std::vector<SetAsideVariable>& SetAsideVariables();

}  // namespace dxesim
