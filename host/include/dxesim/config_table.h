// The system configuration table.
//
// The array that the system table's ConfigurationTable and
// NumberOfTableEntries describe. It is rebuilt in a fresh host allocation on
// every change, as a firmware core reallocates it, so a driver that kept a
// pointer to an old array reads freed memory (the sanitizer build reports it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

class ConfigurationTable {
 public:
  struct ConfigRecord {
    EFI_GUID guid;
    void* table;  // null: the entry was removed
    std::string by;
    std::uint64_t time = 0;  // simulated time of the change
  };

  explicit ConfigurationTable(Platform& platform);
  ~ConfigurationTable();
  // Puts this subsystem's services into the boot services table.
  void FillBootServices(EFI_BOOT_SERVICES& bs);

  // InstallConfigurationTable with its UEFI results: a GUID installed again
  // replaces its entry, a null table removes it (EFI_NOT_FOUND when absent).
  EFI_STATUS Install(const EFI_GUID& guid, void* table, const std::string& by);
  // The entry's table; an entry in an unloaded image is a fault (see
  // ReadAll) and reads as absent.
  void* Find(const EFI_GUID& guid) const;
  // The whole table read, as the operating system does at ExitBootServices:
  // a fault naming the image for each entry whose table lies in an image
  // unloaded after its start failed.
  void ReadAll(const std::string& reader) const;
  // The live entries, in table order.
  std::vector<ConfigRecord> Entries() const;
  // Every change, in order: installations, replacements and removals.
  const std::vector<ConfigRecord>& History() const { return history_; }
  // Drops the history so far; the live entries stay.
  void ForgetHistory() { history_.clear(); }

  // Pages of simulated memory the platform allocated for a table it
  // installed (the HOB list); freed when the platform goes.
  void KeepPlatformPages(std::uint64_t address, std::size_t pages);

 private:
  void Publish();
  // Whether an entry points into an unloaded image; records the fault.
  bool Dangling(const ConfigRecord& entry, const std::string& reader) const;

  Platform& platform_;
  std::vector<ConfigRecord> entries_;
  std::vector<ConfigRecord> history_;
  std::unique_ptr<EFI_CONFIGURATION_TABLE[]> array_;
  struct PageRun {
    std::uint64_t address;
    std::size_t pages;
  };
  std::vector<PageRun> platform_pages_;
};

using ConfigRecord = ConfigurationTable::ConfigRecord;

}  // namespace dxesim
