/*
 * Keeps the list of configuration table entries and mirrors it into the EFI system table. A boot
 * service call is checked first, then adds, replaces or removes an entry in entries_, is logged in
 * history_, and ends in Publish, which builds a new array from the list. The list is the master
 * copy, so a change to it is visible through the system table only after Publish. Reads test each
 * entry they use and record a fault if it points into an image that has been unloaded.
 */
#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"

namespace dxesim {
namespace {

EFI_STATUS EFIAPI InstallConfigurationTableService(const EFI_GUID* Guid, VOID* Table) {
  ServiceCall call("InstallConfigurationTable", __builtin_return_address(0));
  if (call.platform.events().BootServicesExited()) {
    call.Fault("boot service called after ExitBootServices");
    return EFI_UNSUPPORTED;
  }
  call.CheckTpl(TPL_NOTIFY);
  if (!call.Usable(Guid, sizeof(*Guid), "Guid")) return EFI_INVALID_PARAMETER;
  return call.platform.config().Install(*Guid, Table, call.caller);
}

}  // namespace

ConfigurationTable::ConfigurationTable(Platform& platform) : platform_(platform) { Publish(); }

ConfigurationTable::~ConfigurationTable() {
  // The system table is emptied first, so it does not point at the array or the pages while they
  // are being released.
  EFI_SYSTEM_TABLE* st = platform_.SystemTable();
  st->NumberOfTableEntries = 0;
  st->ConfigurationTable = nullptr;
  for (const PageRun& run : platform_pages_) platform_.memory().FreePagesFrom(run.address, run.pages, "platform");
}

void ConfigurationTable::FillBootServices(EFI_BOOT_SERVICES& bs) {
  bs.InstallConfigurationTable = &InstallConfigurationTableService;
}

EFI_STATUS ConfigurationTable::Install(const EFI_GUID& guid, void* table, const std::string& by) {
  auto it = entries_.begin();
  while (it != entries_.end() && it->guid != guid) ++it;
  // A null table means removal, and removing a GUID that is not listed changes nothing and is not
  // logged.
  if (table == nullptr) {
    if (it == entries_.end()) return EFI_NOT_FOUND;
    entries_.erase(it);
  } else if (it != entries_.end()) {
    it->table = table;
    it->by = by;
  } else {
    entries_.push_back({guid, table, by});
  }
  history_.push_back({guid, table, by, platform_.Now()});
  Publish();
  return EFI_SUCCESS;
}

// Null means either that the GUID is not listed or that its table lies in an unloaded image; the
// second case also records a fault.
void* ConfigurationTable::Find(const EFI_GUID& guid) const {
  for (const ConfigRecord& entry : entries_)
    if (entry.guid == guid) return Dangling(entry, "platform") ? nullptr : entry.table;
  return nullptr;
}

void ConfigurationTable::ReadAll(const std::string& reader) const {
  for (const ConfigRecord& entry : entries_) Dangling(entry, reader);
}

bool ConfigurationTable::Dangling(const ConfigRecord& entry, const std::string& reader) const {
  const std::string gone = platform_.images().UnloadedImageAt(entry.table);
  if (gone.empty()) return false;
  // The fault is charged to the unloaded image, not to the reader.
  platform_.faults().Record(gone, "ConfigurationTableRead",
                            "the " + HandleDatabase::ProtocolName(entry.guid) + " entry installed by " + entry.by +
                                " lies in " + gone + ", unloaded when its start failed (read by " + reader + ")");
  return true;
}

std::vector<ConfigRecord> ConfigurationTable::Entries() const { return entries_; }

void ConfigurationTable::KeepPlatformPages(std::uint64_t address, std::size_t pages) {
  platform_pages_.push_back({address, pages});
}

void ConfigurationTable::Publish() {
  // A fresh array each time: the old one is released only after the system
  // table points at the new one.
  std::unique_ptr<EFI_CONFIGURATION_TABLE[]> next;
  if (!entries_.empty()) {
    next = std::make_unique<EFI_CONFIGURATION_TABLE[]>(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) next[i] = {entries_[i].guid, entries_[i].table};
  }
  EFI_SYSTEM_TABLE* st = platform_.SystemTable();
  // With no entries, next is still null, so the count becomes 0 and the pointer null.
  st->NumberOfTableEntries = entries_.size();
  st->ConfigurationTable = next.get();
  array_ = std::move(next);
  platform_.UpdateTableCrcs();
}

}  // namespace dxesim
