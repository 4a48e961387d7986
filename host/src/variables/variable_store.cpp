/*
 * Implements the UEFI variable services on a sorted map, with non-volatile variables backed by a
 * JSON file. Firmware calls enter through the thunks, which find the live platform's store; these
 * calls are checked in full. Host code uses Seed, Set, Get and All, which skip those checks. Load
 * fills the map at construction. Later changes only set unwritten_, and Flush, called by Set and
 * by the destructor, rewrites the file. Locks take effect once EndOfDxe has been called, and after
 * boot services exit only runtime variables are visible to firmware.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "dxesim/hex_text.h"
#include "dxesim/guid_text.h"
#include "dxesim/events.h"
#include "dxesim/memory.h"
#include "dxesim/variables.h"

namespace dxesim {
namespace {

constexpr UINT32 kAccessAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kAuthenticatedAttributes = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                            EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | kAccessAttributes |
                                    EFI_VARIABLE_HARDWARE_ERROR_RECORD | kAuthenticatedAttributes |
                                    EFI_VARIABLE_APPEND_WRITE;
// Hardware error records live in non-volatile storage visible at runtime.
constexpr UINT32 kHardwareErrorRecordNeeds = EFI_VARIABLE_NON_VOLATILE | kAccessAttributes;

constexpr int kStoreFormatVersion = 1;

// Size with the terminator, as the services count it: a four-letter name takes 10 bytes.
std::size_t NameBytes(const std::u16string& name) { return (name.size() + 1) * sizeof(CHAR16); }

// A caller's null-terminated name, read never past `max_chars` code units
// nor past the memory the caller may hand over. Without a terminator within
// both, `name` is empty and `why` tells when the memory ended first.
struct NameRead {
  std::optional<std::u16string> name;
  std::string why;
};

NameRead ReadName(const PhysicalMemory& memory, const CHAR16* name, std::size_t max_chars) {
  NameRead read;
  const std::uint64_t usable =
      memory.UsableBytes(reinterpret_cast<std::uint64_t>(name), max_chars * sizeof(CHAR16), &read.why);
  // Half a character at the end of the usable memory does not count.
  const std::size_t chars = usable / sizeof(CHAR16);
  for (std::size_t i = 0; i < chars; ++i) {
    if (name[i] == u'\0') {
      read.name = std::u16string(name, i);
      // The memory may have ended before the limit and left a reason behind. The name ended
      // sooner, so that reason no longer matters.
      read.why.clear();
      return read;
    }
  }
  // The whole limit was readable, so the name is simply too long. An empty reason is how
  // NameProblem tells this case from memory that ran out.
  if (chars == max_chars) read.why.clear();
  return read;
}

// The fault for a name ReadName could not read: `unterminated` when it ran
// to its length limit, the memory's reason when that ended it first.
std::string NameProblem(const NameRead& read, const std::string& unterminated) {
  return read.why.empty() ? unterminated : "VariableName runs into memory the caller may not hand over: " + read.why;
}

std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> BytesOfHex(const std::string& text) {
  // Two digits make one byte, so an odd count is malformed. Empty text is well formed and gives an
  // empty vector, which callers must refuse themselves if they need data.
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "3f" gives 3 << 4 | 15, which is 63.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Writes the low byte first on any host, as Load reads it back: the unit 0xD83D becomes 3D D8.
std::vector<std::uint8_t> CodeUnitBytes(const std::u16string& name) {
  std::vector<std::uint8_t> out;
  for (char16_t c : name) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The calling service's thunks: each finds the live platform's store.
EFI_STATUS EFIAPI GetVariableService(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                     UINTN* DataSize, VOID* Data) {
  ServiceCall call("GetVariable", __builtin_return_address(0));
  // UEFI allows the variable services at TPL_CALLBACK and below.
  call.CheckTpl(TPL_CALLBACK);
  return call.platform.variables().GetVariable(call, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableNameService(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid) {
  ServiceCall call("GetNextVariableName", __builtin_return_address(0));
  call.CheckTpl(TPL_CALLBACK);
  return call.platform.variables().GetNextVariableName(call, VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariableService(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                     UINTN DataSize, const VOID* Data) {
  ServiceCall call("SetVariable", __builtin_return_address(0));
  call.CheckTpl(TPL_CALLBACK);
  return call.platform.variables().SetVariable(call, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI QueryVariableInfoService(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                           UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize) {
  ServiceCall call("QueryVariableInfo", __builtin_return_address(0));
  call.CheckTpl(TPL_CALLBACK);
  return call.platform.variables().QueryVariableInfo(call, Attributes, MaximumVariableStorageSize,
                                                     RemainingVariableStorageSize, MaximumVariableSize);
}

}  // namespace

// Meant for display and for the store file. It loses information when a name holds an unpaired
// surrogate, so WriteStoreFile compares the round trip before it relies on the result.
std::string VariableNameToUtf8(std::u16string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t cp = name[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200, which is 0x1F600. The extra increment skips the second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogate(static_cast<char16_t>(cp))) {
      // An unpaired surrogate has no UTF-8 form and becomes the replacement character.
      cp = 0xFFFD;
    }
    // The lead byte tells the length and each following byte carries six bits. 0xE9 falls in the
    // two-byte range and becomes C3 A9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string VariableNameFromUtf8(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // The lead byte's top bits give the sequence length. 0 marks a byte that cannot start a
    // sequence, such as a stray continuation byte.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Checked before the following bytes are read, so a sequence cut off by the end of the text is
    // not read past it.
    bool ok = length != 0 && i + length <= text.size();
    char32_t cp = 0;
    if (ok) {
      cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
      for (std::size_t k = 1; k < length && ok; ++k) {
        ok = (byte(i + k) & 0xC0) == 0x80;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
      }
    }
    if (!ok) {
      out += u'\uFFFD';
      // Only one byte is skipped, so decoding picks up again at the next valid lead byte and the
      // rest of the name survives.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
      // splits into D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

// Orders by the name's code units, then by the GUID's raw bytes. This is also the order in which
// GetNextVariableName walks the variables and the file lists them.
bool VariableStore::Key::operator<(const Key& other) const {
  if (name != other.name) return name < other.name;
  return std::memcmp(&guid, &other.guid, sizeof(EFI_GUID)) < 0;
}

VariableStore::VariableStore(Platform& platform, const std::filesystem::path& store)
    : platform_(platform), store_(store) {
  Load();
}

// Last chance to save: SetVariable only marks the store as changed and does not write the file
// itself.
VariableStore::~VariableStore() { Flush(); }

void VariableStore::FillRuntimeServices(EFI_RUNTIME_SERVICES& rt) {
  rt.GetVariable = &GetVariableService;
  rt.GetNextVariableName = &GetNextVariableNameService;
  rt.SetVariable = &SetVariableService;
  rt.QueryVariableInfo = &QueryVariableInfoService;
}

void VariableStore::Load() {
  std::error_code ec;
  // No path means the store lives in memory only, and a missing file means it starts empty.
  // Neither is a fault.
  if (store_.empty() || !std::filesystem::exists(store_, ec)) return;
  auto refuse = [&](const std::string& why) {
    platform_.faults().Record("host", "variable store", store_.string() + ": " + why);
  };
  std::ifstream in(store_);
  // With exceptions off, broken JSON comes back as a discarded value, which the next test handles
  // together with a wrong layout.
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("variables") || !doc["variables"].is_array()) {
    refuse("not a variable store (a JSON object with a \"variables\" array)");
    return;
  }
  for (const nlohmann::json& entry : doc["variables"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("guid") ||
        !entry["guid"].is_string() || !entry.contains("attributes") || !entry["attributes"].is_number_unsigned() ||
        !entry.contains("data") || !entry["data"].is_string()) {
      // A bad entry is reported and skipped, and the remaining ones still load.
      refuse("an entry lacks name, guid, attributes or data");
      continue;
    }
    std::u16string name = VariableNameFromUtf8(entry["name"].get<std::string>());
    // When present, this holds the exact code units of a name that UTF-8 could not carry, and it
    // replaces the decoded name. Two bytes make one unit, so the byte count must be even.
    if (entry.contains("name_ucs2")) {
      auto units = entry["name_ucs2"].is_string() ? BytesOfHex(entry["name_ucs2"].get<std::string>()) : std::nullopt;
      if (!units || units->size() % 2 != 0) {
        refuse("bad name_ucs2 of " + entry["name"].get<std::string>());
        continue;
      }
      name.clear();
      for (std::size_t i = 0; i < units->size(); i += 2)
        name += static_cast<char16_t>((*units)[i] | (*units)[i + 1] << 8);
    }
    std::optional<EFI_GUID> guid = ParseGuid(entry["guid"].get<std::string>());
    std::optional<std::vector<std::uint8_t>> data = BytesOfHex(entry["data"].get<std::string>());
    std::uint64_t attributes = entry["attributes"].get<std::uint64_t>();
    // Entries must satisfy what the store itself guarantees: a name, at least one byte of data,
    // and attributes that are non-volatile with boot-service access. The 64-bit attributes are
    // compared with UINT32_MAX before they are narrowed below.
    if (!guid || !data || data->empty() || name.empty() || attributes > UINT32_MAX ||
        (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 || (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      refuse("bad entry for " + entry["name"].get<std::string>());
      continue;
    }
    // If the file lists a variable twice, the later entry wins. Loading does not mark the store as
    // changed, so a run without changes leaves the file alone.
    variables_[Key{name, *guid}] = Value{static_cast<UINT32>(attributes), std::move(*data)};
  }
}

bool VariableStore::WriteStoreFile(std::string* error) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, value] : variables_) {
    // Volatile variables end with the run and are never written.
    if ((value.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    nlohmann::json entry = {{"name", VariableNameToUtf8(key.name)},
                            {"guid", FormatGuid(key.guid)},
                            {"attributes", value.attributes},
                            {"data", HexOf(value.data)}};
    // The exact units are added only when the UTF-8 name does not convert back to the same name,
    // as with an unpaired surrogate.
    if (VariableNameFromUtf8(VariableNameToUtf8(key.name)) != key.name)
      entry["name_ucs2"] = HexOf(CodeUnitBytes(key.name));
    list.push_back(std::move(entry));
  }
  nlohmann::json doc = {{"version", kStoreFormatVersion}, {"variables", std::move(list)}};
  // Written beside the store and renamed over it, so a store file is
  // always whole.
  std::filesystem::path temporary = store_;
  temporary += ".tmp";
  std::error_code ec;
  // The error code is not looked at here: if the directory is missing, opening the temporary file
  // fails and is reported below.
  if (store_.has_parent_path()) std::filesystem::create_directories(store_.parent_path(), ec);
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << doc.dump(2) << "\n";
    // Closed before the test, because buffered output may fail only when it is flushed. The file
    // must also be closed before it is renamed.
    out.close();
    if (!out) {
      *error = "cannot write " + temporary.string();
      return false;
    }
  }
  std::filesystem::rename(temporary, store_, ec);
  if (ec) {
    *error = "cannot replace " + store_.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Volatile changes, and any change in a store without a path, need no file write.
void VariableStore::MarkChanged(bool non_volatile_changed) {
  if (non_volatile_changed && !store_.empty()) unwritten_ = true;
}

bool VariableStore::Flush() {
  if (!unwritten_) return true;
  std::string error;
  if (!WriteStoreFile(&error)) {
    platform_.faults().Record("host", "variable store", "the store file could not be written: " + error);
    // unwritten_ stays set after a failure, so the next Flush tries again.
    return false;
  }
  unwritten_ = false;
  return true;
}

// Seed followed by a write to disk. For many variables in a row, Seed them all and Flush once.
void VariableStore::Set(const Variable& variable) {
  Seed(variable);
  Flush();
}

// Host-side write that bypasses locks, attribute rules and storage limits. Empty data deletes the
// variable, which keeps the rule that a stored variable has at least one byte.
void VariableStore::Seed(Variable variable) {
  Key key{std::move(variable.name), variable.guid};
  bool non_volatile = (variable.attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  auto old = variables_.find(key);
  if (old != variables_.end()) {
    // The old attributes count as well: a variable that turns volatile, or is deleted, must still
    // disappear from the file.
    non_volatile = non_volatile || (old->second.attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    if (variable.data.empty())
      variables_.erase(old);
    else
      old->second = Value{variable.attributes, std::move(variable.data)};
  } else if (!variable.data.empty()) {
    variables_.emplace(std::move(key), Value{variable.attributes, std::move(variable.data)});
  }
  MarkChanged(non_volatile);
}

// Returns a copy, so changing it does not touch the store. Visibility is not considered: host code
// also sees boot-service-only variables after boot services exit.
std::optional<Variable> VariableStore::Get(std::u16string_view name, const EFI_GUID& guid) const {
  auto it = variables_.find(Key{std::u16string(name), guid});
  if (it == variables_.end()) return std::nullopt;
  return Variable{it->first.name, it->first.guid, it->second.attributes, it->second.data};
}

std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> out;
  for (const auto& [key, value] : variables_) out.push_back({key.name, key.guid, value.attributes, value.data});
  return out;
}

// Repeated requests collapse into one entry, and there is no way to withdraw one. The set is
// separate from the variables, so a name can be locked before it exists or after it is deleted.
void VariableStore::Lock(std::u16string name, EFI_GUID guid) { lock_requests_.insert(Key{std::move(name), guid}); }

void VariableStore::EndOfDxe() { end_of_dxe_ = true; }

bool VariableStore::IsLocked(std::u16string_view name, const EFI_GUID& guid) const {
  // Both conditions are needed: before EndOfDxe a request is only remembered.
  return end_of_dxe_ && lock_requests_.count(Key{std::u16string(name), guid}) != 0;
}

// Counts names with their terminators plus data, separately for the two storage classes. A
// four-letter name with 3 bytes of data uses 13. SetChecked must count a new variable the same
// way.
std::uint64_t VariableStore::UsedBytes(bool non_volatile) const {
  std::uint64_t used = 0;
  for (const auto& [key, value] : variables_) {
    if (((value.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == non_volatile)
      used += NameBytes(key.name) + value.data.size();
  }
  return used;
}

// Before boot services exit everything is visible; afterwards a variable without runtime access is
// treated as absent.
bool VariableStore::Visible(const Value& value) const {
  return !platform_.events().BootServicesExited() || (value.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

EFI_STATUS VariableStore::GetVariable(const ServiceCall& call, const CHAR16* name, const EFI_GUID* guid,
                                      UINT32* attributes, UINTN* data_size, VOID* data) {
  if (name == nullptr || guid == nullptr || data_size == nullptr) {
    call.Fault("null VariableName, VendorGuid or DataSize");
    return EFI_INVALID_PARAMETER;
  }
  // The output pointers are checked up front, so a failure there leaves all outputs untouched.
  // Attributes is optional and is checked only when given.
  if (!call.Usable(guid, sizeof(*guid), "VendorGuid") || !call.Usable(data_size, sizeof(*data_size), "DataSize") ||
      (attributes != nullptr && !call.Usable(attributes, sizeof(*attributes), "Attributes")))
    return EFI_INVALID_PARAMETER;
  const NameRead read = ReadName(platform_.memory(), name, kMaxNameChars);
  if (!read.name) {
    call.Fault(NameProblem(read, "variable name has no terminator within " + std::to_string(kMaxNameChars) +
                                     " characters"));
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string* text = &*read.name;
  auto it = variables_.find(Key{*text, *guid});
  // A variable hidden after boot services exit gives the same answer as one that does not exist.
  if (it == variables_.end() || !Visible(it->second)) return EFI_NOT_FOUND;
  const Value& value = it->second;
  // The attributes are returned with EFI_BUFFER_TOO_SMALL as well.
  if (value.data.size() > *data_size) {
    if (attributes != nullptr) *attributes = value.attributes;
    *data_size = value.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null Data is fine for a size query: stored data is never empty, so DataSize 0 always ends in
  // the branch above. Only a caller that claims enough room must supply a buffer.
  if (data == nullptr) {
    call.Fault("null Data with a DataSize that holds the variable \"" + VariableNameToUtf8(*text) + "\"");
    return EFI_INVALID_PARAMETER;
  }
  // Only the bytes about to be written must be usable, not the whole DataSize the caller claims.
  if (!call.Usable(data, value.data.size(), "Data")) return EFI_INVALID_PARAMETER;
  if (attributes != nullptr) *attributes = value.attributes;
  std::memcpy(data, value.data.data(), value.data.size());
  *data_size = value.data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(const ServiceCall& call, UINTN* name_size, CHAR16* name,
                                              EFI_GUID* guid) {
  if (name_size == nullptr || name == nullptr || guid == nullptr) {
    call.Fault("null VariableNameSize, VariableName or VendorGuid");
    return EFI_INVALID_PARAMETER;
  }
  if (!call.Usable(name_size, sizeof(*name_size), "VariableNameSize") ||
      !call.Usable(guid, sizeof(*guid), "VendorGuid"))
    return EFI_INVALID_PARAMETER;
  // The previous name must end within the buffer the caller says it has.
  std::size_t room = std::min<std::size_t>(*name_size / sizeof(CHAR16), kMaxNameChars);
  const NameRead read = ReadName(platform_.memory(), name, room);
  if (!read.name) {
    call.Fault(NameProblem(read, "VariableName has no terminator within VariableNameSize (" +
                                     std::to_string(*name_size) + " bytes)"));
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string* previous = &*read.name;
  Map::const_iterator next;
  // An empty name starts the walk at the first variable, and its GUID is ignored.
  if (previous->empty()) {
    next = variables_.begin();
  } else {
    // The walk keeps no state: the name and GUID passed in are the position. Deleting that
    // variable between two calls therefore breaks the walk, and the caller must start again.
    auto current = variables_.find(Key{*previous, *guid});
    if (current == variables_.end() || !Visible(current->second)) {
      call.Fault("VariableName \"" + VariableNameToUtf8(*previous) + "\" with VendorGuid " + FormatGuid(*guid) +
                 " is not a variable");
      return EFI_INVALID_PARAMETER;
    }
    next = std::next(current);
  }
  while (next != variables_.end() && !Visible(next->second)) ++next;
  // Nothing visible is left, so the walk is over. The caller's name, GUID and size stay unchanged.
  if (next == variables_.end()) return EFI_NOT_FOUND;
  std::size_t needed = NameBytes(next->first.name);
  // The name and GUID are left alone here, so the caller can enlarge its buffer and repeat the
  // call from the same position.
  if (*name_size < needed) {
    *name_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!call.Usable(name, needed, "VariableName")) return EFI_INVALID_PARAMETER;
  // The byte count includes the terminator, which c_str provides.
  std::memcpy(name, next->first.name.c_str(), needed);
  *guid = next->first.guid;
  *name_size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const ServiceCall& call, const CHAR16* name, const EFI_GUID* guid,
                                      UINT32 attributes, UINTN data_size, const VOID* data) {
  VariableWrite write{call.caller, {}, EFI_GUID{}, attributes, data_size, EFI_SUCCESS, platform_.Now()};
  // Every return goes through this, so writes_ logs refused writes as well as successful ones. The
  // name and GUID in the record stay empty when they could not be read.
  auto finish = [&](EFI_STATUS status) {
    write.status = status;
    writes_.push_back(write);
    return status;
  };
  if (name == nullptr || guid == nullptr) {
    call.Fault("null VariableName or VendorGuid");
    return finish(EFI_INVALID_PARAMETER);
  }
  if (!call.Usable(guid, sizeof(*guid), "VendorGuid")) return finish(EFI_INVALID_PARAMETER);
  write.guid = *guid;
  const NameRead read = ReadName(platform_.memory(), name, kMaxNameChars);
  if (!read.name) {
    call.Fault(NameProblem(read, "variable name has no terminator within " + std::to_string(kMaxNameChars) +
                                     " characters"));
    return finish(EFI_INVALID_PARAMETER);
  }
  write.name = *read.name;
  return finish(SetChecked(call, *read.name, *guid, attributes, data_size, data));
}

EFI_STATUS VariableStore::SetChecked(const ServiceCall& call, const std::u16string& name, const EFI_GUID& guid,
                                     UINT32 attributes, UINTN data_size, const VOID* data) {
  // Spelled out only for a fault.
  auto quoted = [&] { return "\"" + VariableNameToUtf8(name) + "\""; };
  if (name.empty()) {
    call.Fault("empty variable name");
    return EFI_INVALID_PARAMETER;
  }
  if (data_size != 0 && data == nullptr) {
    call.Fault("null Data with DataSize " + std::to_string(data_size) + " for " + quoted());
    return EFI_INVALID_PARAMETER;
  }
  // All attribute bits the store knows, append and authentication included, pass this test; the
  // authentication bits are then turned down by the next one with a different status.
  if ((attributes & ~kKnownAttributes) != 0) {
    call.Fault("undefined attribute bits in " + HexText(attributes) + " for " + quoted());
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & kAuthenticatedAttributes) != 0) {
    call.Fault("authenticated variable writes are not provided (" + quoted() + ")");
    return EFI_UNSUPPORTED;
  }
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Append describes the write, not the variable. Were the bit stored, a later write without it
  // would fail the attribute comparison below.
  const UINT32 stored_attributes = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // No access attributes, or no data without appending: the variable goes.
  const bool remove = (attributes & kAccessAttributes) == 0 || (data_size == 0 && !append);
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    call.Fault("runtime access without boot-service access for " + quoted());
    return EFI_INVALID_PARAMETER;
  }
  // Deletions are exempt, since nothing is stored that would need these attributes.
  if (!remove && (attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (attributes & kHardwareErrorRecordNeeds) != kHardwareErrorRecordNeeds) {
    call.Fault("hardware error record without non-volatile, boot-service and runtime access for " + quoted());
    return EFI_INVALID_PARAMETER;
  }
  // Covers deletion as well as writing. A refusal is an expected answer and records no fault.
  if (IsLocked(name, guid)) return EFI_WRITE_PROTECTED;

  // Every check comes before the store changes: a refused write leaves it
  // as it was.
  auto existing = variables_.find(Key{name, guid});
  if (platform_.events().BootServicesExited()) {
    // Boot-service-only variables are gone for runtime callers: none can be
    // written, and one that exists is not there to delete.
    if (!remove && (attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) return EFI_INVALID_PARAMETER;
    if (existing != variables_.end() && !Visible(existing->second))
      return remove ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  // A variable keeps its attributes for life; changing them takes a deletion first. A write
  // without access attributes is itself a deletion and need not match.
  if (existing != variables_.end() && (attributes & kAccessAttributes) != 0 &&
      existing->second.attributes != stored_attributes) {
    call.Fault("attributes " + HexText(stored_attributes) + " differ from the stored " +
               HexText(existing->second.attributes) + " of " + quoted());
    return EFI_INVALID_PARAMETER;
  }
  // Appending nothing changes nothing; above all it creates no variable
  // without data where none was.
  if (append && data_size == 0) return EFI_SUCCESS;
  if (remove) {
    if (existing == variables_.end()) return EFI_NOT_FOUND;
    // Must be read before the erase, which ends the entry's life.
    const bool non_volatile = (existing->second.attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    variables_.erase(existing);
    MarkChanged(non_volatile);
    return EFI_SUCCESS;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Appending to a variable that does not exist creates it, as an ordinary write would.
  const bool appending = append && existing != variables_.end();
  std::uint64_t size = data_size;
  if (appending) size += existing->second.data.size();
  // data_size is tested alone first because adding a huge value to the other sizes could wrap to a
  // small sum. The name counts towards the limit, and for an append so does the data already
  // stored.
  if (data_size > kMaxVariableSize || NameBytes(name) + size > kMaxVariableSize) {
    call.Fault("variable " + quoted() + " of " + std::to_string(size) + " bytes is larger than the " +
               std::to_string(kMaxVariableSize) + " a variable may hold");
    return EFI_INVALID_PARAMETER;
  }
  if (data_size != 0 && !call.Usable(data, data_size, "Data")) return EFI_INVALID_PARAMETER;
  const bool non_volatile = (stored_attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  // The storage the variable's class uses once written. A variable that is
  // there has the attributes of this write (checked above), so its bytes
  // count in the same class.
  std::uint64_t used = UsedBytes(non_volatile) + data_size;
  if (existing == variables_.end())
    used += NameBytes(name);
  else if (!appending)
    used -= existing->second.data.size();
  // The two storage classes have separate capacities, so a full volatile store does not block
  // non-volatile writes.
  const std::uint64_t capacity = non_volatile ? kNonVolatileStorageSize : kVolatileStorageSize;
  if (used > capacity) return EFI_OUT_OF_RESOURCES;
  if (appending) {
    existing->second.data.insert(existing->second.data.end(), bytes, bytes + data_size);
  } else if (existing != variables_.end()) {
    existing->second = Value{stored_attributes, std::vector<std::uint8_t>(bytes, bytes + data_size)};
  } else {
    variables_.emplace(Key{name, guid}, Value{stored_attributes, std::vector<std::uint8_t>(bytes, bytes + data_size)});
  }
  // The file is not written here; the change waits for the next Flush.
  MarkChanged(non_volatile);
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(const ServiceCall& call, UINT32 attributes, UINT64* maximum_storage,
                                            UINT64* remaining_storage, UINT64* maximum_variable) {
  if (maximum_storage == nullptr || remaining_storage == nullptr || maximum_variable == nullptr) {
    call.Fault("null output pointer");
    return EFI_INVALID_PARAMETER;
  }
  if (!call.Usable(maximum_storage, sizeof(*maximum_storage), "MaximumVariableStorageSize") ||
      !call.Usable(remaining_storage, sizeof(*remaining_storage), "RemainingVariableStorageSize") ||
      !call.Usable(maximum_variable, sizeof(*maximum_variable), "MaximumVariableSize"))
    return EFI_INVALID_PARAMETER;
  // The attributes choose which storage is asked about. Boot-service access is required even when
  // runtime access is given.
  if (attributes == 0 || (attributes & ~kKnownAttributes) != 0 ||
      (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    call.Fault("attributes " + HexText(attributes) + " name no storage (boot-service access is needed)");
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & kAuthenticatedAttributes) != 0) return EFI_UNSUPPORTED;
  const bool non_volatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  const std::uint64_t capacity = non_volatile ? kNonVolatileStorageSize : kVolatileStorageSize;
  // Load and Seed apply no capacity limit, so the used bytes can exceed the capacity. The
  // remaining size is then 0, as the unsigned subtraction would wrap.
  const std::uint64_t used = UsedBytes(non_volatile);
  *maximum_storage = capacity;
  *remaining_storage = used >= capacity ? 0 : capacity - used;
  *maximum_variable = kMaxVariableSize;
  return EFI_SUCCESS;
}

}  // namespace dxesim
