// UEFI variables, non-volatile ones kept in a store file between boots.
//
// The store answers GetVariable, SetVariable, GetNextVariableName and
// QueryVariableInfo with the UEFI rules (attribute checks, EFI_BUFFER_TOO_SMALL
// with the needed size, deletion by size 0 or by no access attributes,
// enumeration in a fixed order). Non-volatile variables reach the store file
// once per boot, not per call: a change marks the store unwritten and Flush
// writes it, which the reset service does before the boot ends and the store
// does when it goes away, so a reset that ends a boot loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

class VariableStore {
 public:
  struct Variable {
    std::u16string name;
    EFI_GUID guid;
    UINT32 attributes;
    std::vector<std::uint8_t> data;
  };
  // One SetVariable call by a driver (or the host through the service table).
  struct VariableWrite {
    std::string by;
    std::u16string name;
    EFI_GUID guid;
    UINT32 attributes;
    std::size_t size;
    EFI_STATUS status;
    std::uint64_t time;  // simulated time of the call
  };

  // Longest variable name read from a caller, terminator included; a name
  // with no terminator within it is refused as a fault.
  static constexpr std::size_t kMaxNameChars = 1024;
  // Room of the two stores and of one variable (name bytes plus data bytes).
  static constexpr std::uint64_t kNonVolatileStorageSize = 128 * 1024;
  static constexpr std::uint64_t kVolatileStorageSize = 128 * 1024;
  static constexpr std::uint64_t kMaxVariableSize = 32 * 1024;

  VariableStore(Platform& platform, const std::filesystem::path& store);
  ~VariableStore();
  // Puts this subsystem's services into the runtime services table.
  void FillRuntimeServices(EFI_RUNTIME_SERVICES& rt);

  // Host-side seeding (a board's "Setup", a test's fixture); no rule checks,
  // no lock. Empty data deletes. Non-volatile variables reach the store file
  // at once.
  void Set(const Variable& variable);
  // Set without the file write: the store file gets the variable with the
  // boot's next Flush (a board's variables, seeded before every boot).
  void Seed(Variable variable);
  std::optional<Variable> Get(std::u16string_view name, const EFI_GUID& guid) const;
  // Every variable, in enumeration order (by name, then by GUID bytes).
  std::vector<Variable> All() const;
  const std::vector<VariableWrite>& Writes() const { return writes_; }
  // Drops the write records so far; the variables stay.
  void ForgetWrites() { writes_.clear(); }
  // Writes the store file when a non-volatile variable changed since it was
  // last written; a file that cannot be written is a fault. False then.
  bool Flush();
  // Whether a change waits for Flush.
  bool Unwritten() const { return unwritten_; }

  // Asks that later writes of a variable be refused with EFI_WRITE_PROTECTED.
  // As with the variable lock of real firmware, requests take effect at the
  // end of DXE; a request made after it takes effect at once.
  void Lock(std::u16string name, EFI_GUID guid);
  // The end of DXE: pending lock requests now apply.
  void EndOfDxe();
  bool AfterEndOfDxe() const { return end_of_dxe_; }
  bool IsLocked(std::u16string_view name, const EFI_GUID& guid) const;

  // The services behind the runtime services table entries.
  EFI_STATUS GetVariable(const ServiceCall& call, const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                         UINTN* data_size, VOID* data);
  EFI_STATUS GetNextVariableName(const ServiceCall& call, UINTN* name_size, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS SetVariable(const ServiceCall& call, const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                         UINTN data_size, const VOID* data);
  EFI_STATUS QueryVariableInfo(const ServiceCall& call, UINT32 attributes, UINT64* maximum_storage,
                               UINT64* remaining_storage, UINT64* maximum_variable);

 private:
  struct Key {
    std::u16string name;
    EFI_GUID guid;
    bool operator<(const Key& other) const;
  };
  struct Value {
    UINT32 attributes;
    std::vector<std::uint8_t> data;
  };
  using Map = std::map<Key, Value>;
  // Whether a caller can see the variable: after ExitBootServices only
  // variables with runtime access remain.
  bool Visible(const Value& value) const;

  EFI_STATUS SetChecked(const ServiceCall& call, const std::u16string& name, const EFI_GUID& guid,
                        UINT32 attributes, UINTN data_size, const VOID* data);
  // Bytes (names and data) the variables of one kind take in the store.
  std::uint64_t UsedBytes(bool non_volatile) const;
  // Marks the store file unwritten when a non-volatile variable changed.
  void MarkChanged(bool non_volatile_changed);
  bool WriteStoreFile(std::string* error) const;
  void Load();

  Platform& platform_;
  std::filesystem::path store_;
  Map variables_;
  std::vector<VariableWrite> writes_;
  std::set<Key> lock_requests_;
  bool end_of_dxe_ = false;
  bool unwritten_ = false;
};

using Variable = VariableStore::Variable;
using VariableWrite = VariableStore::VariableWrite;

// UCS-2 names to and from UTF-8 (the store file and the summary). A code unit
// that UTF-8 cannot carry on its own (an unpaired surrogate) becomes U+FFFD.
std::string VariableNameToUtf8(std::u16string_view name);
std::u16string VariableNameFromUtf8(std::string_view text);

}  // namespace dxesim
