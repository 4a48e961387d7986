// The variable services through the runtime services table: the attribute
// rules, deletion, EFI_BUFFER_TOO_SMALL, enumeration, locks and the write log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dxesim/events.h"
#include "dxesim/memory.h"
#include "dxesim/status_codes.h"
#include "dxesim/variables.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

// Calls the variable services through the runtime services table and compares status, outputs,
// stored variables and recorded faults. Write goes through SetVariable as a driver would, while
// Seed puts a variable in place directly, so a test can set its starting state without the service
// rules. Misuse is expected to give an error status and one fault naming the service; ordinary
// outcomes such as a missing variable or a small buffer give only the status. Later tests cover
// locks, the write log, the state after ExitBootServices and calls at too high a TPL.
constexpr EFI_GUID kVendor = MakeGuid("5E1C3A7B-2D4F-4A6B-9C8D-0E1F2A3B4C5D");
constexpr EFI_GUID kOtherVendor = MakeGuid("0B7E4D21-96A3-4C5F-8E12-7D6C5B4A3F20");
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;

class VariableServicesTest : public testing::PlatformTest {
 protected:
  EFI_STATUS Write(const char16_t* name, UINT32 attributes, const std::vector<std::uint8_t>& data,
                   const EFI_GUID& guid = kVendor) {
    // Size 0 goes with a null pointer, so an empty list can stand for a deletion.
    return rt()->SetVariable(name, &guid, attributes, data.size(), data.empty() ? nullptr : data.data());
  }
  void Seed(const char16_t* name, UINT32 attributes, std::vector<std::uint8_t> data,
            const EFI_GUID& guid = kVendor) {
    // Goes straight to the store: such a change is not logged and is not stopped by a lock, as
    // tests below show.
    platform().variables().Set({name, guid, attributes, std::move(data)});
  }
};

// --- SetVariable rules ------------------------------------------------------

struct SetCase {
  const char* what;
  UINT32 existing;  // attributes of a 4-byte variable present before; 0: none
  UINT32 attributes;
  std::size_t size;
  EFI_STATUS expected;
  // Whether exactly one fault naming SetVariable is expected; if false, none may be recorded.
  bool fault;
  std::size_t size_after;  // 0: the variable is absent afterwards
  // Looked at only when size_after is not 0.
  UINT32 attributes_after;
};

class SetVariableRules : public VariableServicesTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetVariableRules, FollowTheAttributeAndDeletionRules) {
  const SetCase& c = GetParam();
  // Attributes 0 in the table mean that the variable does not exist beforehand.
  if (c.existing != 0) Seed(u"Var", c.existing, {1, 2, 3, 4});
  std::vector<std::uint8_t> data(c.size, 0x5A);
  EXPECT_EQ(Write(u"Var", c.attributes, data), c.expected);
  if (c.fault) {
    ExpectOneFault("SetVariable");
  } else {
    EXPECT_TRUE(TakeFaults().empty());
  }
  // The store is checked after refused calls too: an error must leave the old value and attributes
  // as they were.
  std::optional<Variable> after = platform().variables().Get(u"Var", kVendor);
  if (c.size_after == 0) {
    EXPECT_FALSE(after.has_value());
  } else {
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->data.size(), c.size_after);
    EXPECT_EQ(after->attributes, c.attributes_after);
  }
}

// Attributes 0, or none that give access, delete whatever the size, but size 0 deletes only with
// matching attributes. Append turns an empty value into a successful no-op, even for a missing
// variable: 4 bytes plus 3 give 7, and the append bit is not stored. A value of exactly
// kMaxVariableSize is already too large, while FullStoreRefusesWithOutOfResources writes 64 bytes
// less.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetVariableRules,
    ::testing::Values(
        SetCase{"new boot-service variable", 0, BS, 10, EFI_SUCCESS, false, 10, BS},
        SetCase{"new NV BS RT variable", 0, NV | BS | RT, 4, EFI_SUCCESS, false, 4, NV | BS | RT},
        SetCase{"rewrite with the same attributes", NV | BS, NV | BS, 6, EFI_SUCCESS, false, 6, NV | BS},
        SetCase{"runtime without boot-service access", 0, RT, 4, EFI_INVALID_PARAMETER, true, 0, 0},
        SetCase{"NV runtime without boot-service access", 0, NV | RT, 4, EFI_INVALID_PARAMETER, true, 0, 0},
        SetCase{"changing the attributes", NV | BS, NV | BS | RT, 4, EFI_INVALID_PARAMETER, true, 4, NV | BS},
        SetCase{"delete by size 0", NV | BS, NV | BS, 0, EFI_SUCCESS, false, 0, 0},
        SetCase{"delete by attributes 0", NV | BS | RT, 0, 4, EFI_SUCCESS, false, 0, 0},
        SetCase{"delete by no access attributes", NV | BS, NV, 4, EFI_SUCCESS, false, 0, 0},
        SetCase{"size 0 with other attributes", NV | BS, NV | BS | RT, 0, EFI_INVALID_PARAMETER, true, 4, NV | BS},
        SetCase{"delete a missing variable by size 0", 0, NV | BS, 0, EFI_NOT_FOUND, false, 0, 0},
        SetCase{"delete a missing variable by attributes 0", 0, 0, 0, EFI_NOT_FOUND, false, 0, 0},
        SetCase{"undefined attribute bit", 0, BS | 0x100, 4, EFI_INVALID_PARAMETER, true, 0, 0},
        SetCase{"authenticated write", 0, NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 4,
                EFI_UNSUPPORTED, true, 0, 0},
        SetCase{"hardware error record without runtime access", 0, NV | BS | EFI_VARIABLE_HARDWARE_ERROR_RECORD, 4,
                EFI_INVALID_PARAMETER, true, 0, 0},
        SetCase{"append", NV | BS, NV | BS | EFI_VARIABLE_APPEND_WRITE, 3, EFI_SUCCESS, false, 7, NV | BS},
        SetCase{"append nothing", NV | BS, NV | BS | EFI_VARIABLE_APPEND_WRITE, 0, EFI_SUCCESS, false, 4, NV | BS},
        SetCase{"append creates", 0, BS | EFI_VARIABLE_APPEND_WRITE, 3, EFI_SUCCESS, false, 3, BS},
        SetCase{"append nothing to a missing variable", 0, NV | BS | EFI_VARIABLE_APPEND_WRITE, 0, EFI_SUCCESS, false,
                0, 0},
        SetCase{"larger than a variable may be", 0, BS, VariableStore::kMaxVariableSize, EFI_INVALID_PARAMETER,
                true, 0, 0}),
    [](const ::testing::TestParamInfo<SetCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so the spaces of the description
      // are replaced.
      for (const char* p = info.param.what; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

TEST_F(VariableServicesTest, SetVariableRefusesBadNamesAndPointers) {
  const std::vector<std::uint8_t> data = {1};
  // Fills the whole limit with letters and has no terminator within it, so it is refused for its
  // length and not looked at beyond.
  std::vector<CHAR16> unterminated(VariableStore::kMaxNameChars, u'A');
  // Each call below has one bad argument and is followed at once by its own fault check, so a
  // refusal cannot be credited to the wrong call.
  EXPECT_EQ(rt()->SetVariable(nullptr, &kVendor, BS, 1, data.data()), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetVariable");
  EXPECT_EQ(rt()->SetVariable(u"Var", nullptr, BS, 1, data.data()), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetVariable");
  EXPECT_EQ(rt()->SetVariable(u"", &kVendor, BS, 1, data.data()), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetVariable");
  EXPECT_EQ(rt()->SetVariable(unterminated.data(), &kVendor, BS, 1, data.data()), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetVariable");
  EXPECT_EQ(rt()->SetVariable(u"Var", &kVendor, BS, 1, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetVariable");
  // None of the refused calls may have created a variable.
  EXPECT_TRUE(platform().variables().All().empty());
}

// Every case hands over one pointer that is not null but does not cover the memory the service
// would use. The service has to check it against the caller's memory and refuse before reading or
// writing through it.
TEST_F(VariableServicesTest, PointersOutsideTheCallersMemoryAreRefusedNotFollowed) {
  Seed(u"Var", BS, {1, 2, 3, 4, 5, 6, 7, 8});
  EFI_BOOT_SERVICES* boot = bs();
  auto pool = [boot](UINTN size) {
    void* buffer = nullptr;
    EXPECT_EQ(boot->AllocatePool(EfiBootServicesData, size, &buffer), EFI_SUCCESS);
    return buffer;
  };
  void* keep = pool(16);  // keeps the pool pages
  // "Var" with its terminator cut off by the end of the buffer.
  auto* cut_name = static_cast<CHAR16*>(pool(3 * sizeof(CHAR16)));
  // Copies the three letters only; the buffer ends where the terminator would be.
  std::memcpy(cut_name, u"Var", 3 * sizeof(CHAR16));
  void* four = pool(4);
  auto* empty_name = static_cast<CHAR16*>(pool(sizeof(CHAR16)));
  empty_name[0] = u'\0';
  // Freed right away, so the address was valid once but no longer belongs to an allocation.
  void* freed = pool(32);
  EXPECT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  const auto* freed_guid = static_cast<const EFI_GUID*>(freed);
  // A handle identifies an object and does not point to a UINTN the caller may use, although it
  // has the form of a pointer.
  auto* handle_value = reinterpret_cast<UINTN*>(platform().status_codes().Handle());
  auto* device_window = reinterpret_cast<UINT64*>(0xFEC00000);
  const std::uint8_t eight[8] = {};
  UINT32 attributes = 0;
  // Shared by the cases through reference captures. A case that needs a particular size sets it
  // just before its call, because an earlier call may have changed it.
  UINTN size = 8;
  UINT64 storage = 0, remaining = 0, largest = 0;
  EFI_GUID guid = kVendor;

  struct Case {
    const char* what;
    const char* service;
    std::function<EFI_STATUS()> call;
  };
  // The other arguments of each case are valid, so only the pointer named in the description can
  // cause the refusal.
  const Case cases[] = {
      {"name running past its buffer", "SetVariable",
       [&] { return rt()->SetVariable(cut_name, &kVendor, BS, 1, eight); }},
      {"data shorter than DataSize", "SetVariable", [&] { return rt()->SetVariable(u"New", &kVendor, BS, 8, four); }},
      {"vendor GUID in freed pool", "SetVariable", [&] { return rt()->SetVariable(u"Var", freed_guid, BS, 1, eight); }},
      {"name running past its buffer", "GetVariable",
       [&] { return rt()->GetVariable(cut_name, &kVendor, nullptr, &size, &storage); }},
      {"data buffer shorter than DataSize", "GetVariable",
       [&] { size = 8; return rt()->GetVariable(u"Var", &kVendor, nullptr, &size, four); }},
      {"attributes written to freed pool", "GetVariable",
       [&] { size = 8; return rt()->GetVariable(u"Var", &kVendor, static_cast<UINT32*>(freed), &size, &storage); }},
      {"a handle value for DataSize", "GetVariable",
       [&] { return rt()->GetVariable(u"Var", &kVendor, &attributes, handle_value, &storage); }},
      {"name buffer shorter than VariableNameSize", "GetNextVariableName",
       [&] { size = 64; return rt()->GetNextVariableName(&size, empty_name, &guid); }},
      {"vendor GUID at an unmapped address", "GetNextVariableName",
       [&] { size = 64; return rt()->GetNextVariableName(&size, empty_name, reinterpret_cast<EFI_GUID*>(0x800)); }},
      {"storage size written to a device window", "QueryVariableInfo",
       [&] { return rt()->QueryVariableInfo(BS, device_window, &remaining, &largest); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + ": " + c.what);
    EXPECT_EQ(c.call(), EFI_INVALID_PARAMETER);
    ExpectOneFault(c.service);
  }
  // Still only the seeded "Var": the refused write of "New" created nothing.
  EXPECT_EQ(platform().variables().All().size(), 1u);
  // The enumeration calls were refused before they stored a name.
  EXPECT_EQ(empty_name[0], u'\0');
  // Returns the remaining blocks; `freed` is left out because it was released above.
  for (void* buffer : {keep, static_cast<void*>(cut_name), four, static_cast<void*>(empty_name)})
    EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
}

TEST_F(VariableServicesTest, NameOfTheLongestAllowedLengthIsAccepted) {
  // kMaxNameChars includes the terminator, so the longest name has one character less.
  std::u16string longest(VariableStore::kMaxNameChars - 1, u'N');
  EXPECT_EQ(Write(longest.c_str(), BS, {7}), EFI_SUCCESS);
  EXPECT_TRUE(platform().variables().Get(longest, kVendor).has_value());
}

// Name and vendor GUID together identify a variable, so the second write neither replaces the
// first nor counts as a change of its attributes.
TEST_F(VariableServicesTest, SameNameUnderTwoVendorsIsTwoVariables) {
  ASSERT_EQ(Write(u"Var", BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Write(u"Var", NV | BS, {2, 2}, kOtherVendor), EFI_SUCCESS);
  EXPECT_EQ(platform().variables().Get(u"Var", kVendor)->data, std::vector<std::uint8_t>({1}));
  EXPECT_EQ(platform().variables().Get(u"Var", kOtherVendor)->data, std::vector<std::uint8_t>({2, 2}));
}

TEST_F(VariableServicesTest, FullStoreRefusesWithOutOfResources) {
  // Close to the largest size, so a few writes fill the store; the 64 bytes below the limit leave
  // room for the name.
  std::vector<std::uint8_t> chunk(VariableStore::kMaxVariableSize - 64, 0xEE);
  std::u16string name = u"Fill0";
  EFI_STATUS status = EFI_SUCCESS;
  int written = 0;
  while (status == EFI_SUCCESS) {
    // Gives each write a new name, Fill0, Fill1 and so on, since repeating a name would replace
    // the value and never fill the store.
    name.back() = static_cast<char16_t>(u'0' + written);
    status = Write(name.c_str(), NV | BS, chunk);
    if (status == EFI_SUCCESS) ++written;
  }
  EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  // The division ignores the 12 bytes each name takes, so the equality relies on the names not
  // costing a whole chunk.
  EXPECT_EQ(written, static_cast<int>(VariableStore::kNonVolatileStorageSize / chunk.size()));
  // After the loop `name` is the one that was refused, so it must not exist even in part.
  EXPECT_FALSE(platform().variables().Get(name, kVendor).has_value());
  // A write that does not fit leaves the variable it would change as it was,
  // whether it replaces or appends; a variable's own bytes make room for
  // its new value.
  const std::vector<std::uint8_t> small(8, 0x5A);
  // The space left over must take these 8 bytes but not the 512 below; the test depends on both.
  ASSERT_EQ(Write(u"Small", NV | BS, small), EFI_SUCCESS);
  const std::vector<std::uint8_t> larger(512, 0x77);
  EXPECT_EQ(Write(u"Small", NV | BS, larger), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Write(u"Small", NV | BS | EFI_VARIABLE_APPEND_WRITE, larger), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform().variables().Get(u"Small", kVendor)->data, small);
  const std::vector<std::uint8_t> refill(chunk.size(), 0x11);
  // No free space for a second chunk is left, so this succeeds only because the old value of Fill0
  // is counted as free.
  EXPECT_EQ(Write(u"Fill0", NV | BS, refill), EFI_SUCCESS);
  EXPECT_EQ(platform().variables().Get(u"Fill0", kVendor)->data, refill);
  // Volatile storage is separate.
  EXPECT_EQ(Write(u"Volatile", BS, chunk), EFI_SUCCESS);
}

// --- GetVariable ------------------------------------------------------------

TEST_F(VariableServicesTest, GetVariableReportsTheNeededSizeWhenTheBufferIsTooSmall) {
  Seed(u"Setup", NV | BS, {1, 2, 3, 4, 5, 6});
  // Two bytes short of the 6 stored, and filled with a pattern so that a partial copy would show.
  std::vector<std::uint8_t> buffer(4, 0xAA);
  UINT32 attributes = 0;
  UINTN size = buffer.size();
  EXPECT_EQ(rt()->GetVariable(u"Setup", &kVendor, &attributes, &size, buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
  // The attributes are delivered even though the data is not.
  EXPECT_EQ(attributes, NV | BS);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(4, 0xAA));  // untouched

  // The size query of the two-call pattern: size 0 and no buffer.
  size = 0;
  // Null data is accepted here because nothing could be copied into 0 bytes; with a size that
  // fits, it is a fault, as GetVariableRefusesNullPointersAsFaults shows.
  EXPECT_EQ(rt()->GetVariable(u"Setup", &kVendor, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
}

TEST_F(VariableServicesTest, GetVariableReturnsTheDataAndItsSize) {
  Seed(u"Setup", BS, {1, 2, 3});
  // One buffer fits exactly and one has room to spare; both must report the 3 bytes stored and not
  // the room offered.
  for (std::size_t room : {3u, 16u}) {
    std::vector<std::uint8_t> buffer(room, 0xAA);
    UINTN size = room;
    UINT32 attributes = 0;
    ASSERT_EQ(rt()->GetVariable(u"Setup", &kVendor, &attributes, &size, buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(attributes, BS);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 3), std::vector<std::uint8_t>({1, 2, 3}));
    if (room > 3) EXPECT_EQ(buffer[3], 0xAA);  // nothing written past the data
  }
  // Attributes are optional.
  std::uint8_t bytes[3];
  UINTN size = sizeof(bytes);
  EXPECT_EQ(rt()->GetVariable(u"Setup", &kVendor, nullptr, &size, bytes), EFI_SUCCESS);
}

TEST_F(VariableServicesTest, GetVariableOfAMissingVariableIsNotFound) {
  Seed(u"Setup", BS, {1});
  std::uint8_t byte;
  UINTN size = 1;
  // The name exists, but under the other vendor.
  EXPECT_EQ(rt()->GetVariable(u"Setup", &kOtherVendor, nullptr, &size, &byte), EFI_NOT_FOUND);
  // A name that only begins with an existing one does not match.
  EXPECT_EQ(rt()->GetVariable(u"SetupX", &kVendor, nullptr, &size, &byte), EFI_NOT_FOUND);
  // An empty name is simply not found here, whereas SetVariable refuses it as a fault.
  EXPECT_EQ(rt()->GetVariable(u"", &kVendor, nullptr, &size, &byte), EFI_NOT_FOUND);
}

TEST_F(VariableServicesTest, GetVariableRefusesNullPointersAsFaults) {
  Seed(u"Setup", BS, {1, 2});
  std::uint8_t bytes[2];
  // Large enough for the stored 2 bytes, so no call below can end early with EFI_BUFFER_TOO_SMALL.
  UINTN size = sizeof(bytes);
  EXPECT_EQ(rt()->GetVariable(nullptr, &kVendor, nullptr, &size, bytes), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetVariable");
  EXPECT_EQ(rt()->GetVariable(u"Setup", nullptr, nullptr, &size, bytes), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetVariable");
  EXPECT_EQ(rt()->GetVariable(u"Setup", &kVendor, nullptr, nullptr, bytes), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetVariable");
  // A size that holds the data, but no buffer.
  EXPECT_EQ(rt()->GetVariable(u"Setup", &kVendor, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetVariable");
  // A name without a terminator within the limit is a fault for reading just as for writing.
  std::vector<CHAR16> unterminated(VariableStore::kMaxNameChars, u'S');
  EXPECT_EQ(rt()->GetVariable(unterminated.data(), &kVendor, nullptr, &size, bytes), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetVariable");
}

// --- GetNextVariableName ----------------------------------------------------

struct Found {
  std::u16string name;
  EFI_GUID guid;
};

// Adds the calling pattern of GetNextVariableName: pass the previous name and GUID, get the next
// pair in the same buffers, and stop at EFI_NOT_FOUND.
class EnumerationTest : public VariableServicesTest {
 protected:
  // Walks every variable with a buffer of `room` bytes, growing it when told.
  std::vector<Found> Enumerate(std::size_t room) {
    std::vector<Found> out;
    // The empty name in the first element starts the walk. The extra element keeps the buffer
    // terminated when it is read as a string.
    std::vector<CHAR16> name(room / sizeof(CHAR16) + 1, u'\0');
    EFI_GUID guid{};
    // Bounds the number of calls, so a service that keeps returning the same name fails the test
    // and does not hang it.
    for (int guard = 0; guard < 100; ++guard) {
      // Set again each time, because the service replaces it with the size of the name it found.
      UINTN size = room;
      EFI_STATUS status = rt()->GetNextVariableName(&size, name.data(), &guid);
      if (status == EFI_BUFFER_TOO_SMALL) {
        EXPECT_GT(size, room);
        std::vector<CHAR16> bigger(size / sizeof(CHAR16), u'\0');
        // The current name has to move to the new buffer: it is the service's position in the
        // walk, and an empty name would start over from the first variable.
        std::copy(name.begin(), name.begin() + std::min(name.size(), bigger.size()), bigger.begin());
        name = std::move(bigger);
        room = size;
        // Repeats the same step with the larger buffer; no name has been returned yet.
        continue;
      }
      if (status == EFI_NOT_FOUND) return out;
      EXPECT_EQ(status, EFI_SUCCESS);
      if (status != EFI_SUCCESS) return out;
      out.push_back({std::u16string(name.data()), guid});
      // The reported size counts bytes and includes the terminator, so "Mid" gives 8.
      EXPECT_EQ(size, (out.back().name.size() + 1) * sizeof(CHAR16));
    }
    ADD_FAILURE() << "enumeration did not end";
    return out;
  }
};

TEST_F(EnumerationTest, WalksEveryVariableOnceInNameThenGuidOrderAndEnds) {
  // Seeded out of order, so the sorted result cannot come from the order of creation.
  Seed(u"Zeta", BS, {1});
  Seed(u"Alpha", NV | BS, {1});
  Seed(u"Mid", BS, {1}, kVendor);
  Seed(u"Mid", BS, {1}, kOtherVendor);
  // With 2 bytes only the terminator fits, so the first call asks for the 12 bytes of "Alpha";
  // "Mid" with 8 and "Zeta" with 10 then fit. With 64 bytes the buffer never grows.
  for (std::size_t room : {2u, 64u}) {
    std::vector<Found> found = Enumerate(room);
    ASSERT_EQ(found.size(), 4u) << "buffer " << room;
    EXPECT_EQ(found[0].name, u"Alpha");
    EXPECT_EQ(found[1].name, u"Mid");
    EXPECT_EQ(found[1].guid, kOtherVendor);  // 0B7E... sorts before 5E1C...
    EXPECT_EQ(found[2].name, u"Mid");
    EXPECT_EQ(found[2].guid, kVendor);
    EXPECT_EQ(found[3].name, u"Zeta");
  }
}

TEST_F(EnumerationTest, EmptyStoreEndsAtOnce) { EXPECT_TRUE(Enumerate(64).empty()); }

TEST_F(EnumerationTest, BufferTooSmallGivesTheSizeAndLeavesTheBufferAlone) {
  Seed(u"Alpha", BS, {1});
  // An empty name starts the walk, and the x characters behind it would reveal a partial copy. The
  // 8 bytes are too few for the 12 of "Alpha".
  CHAR16 name[4] = {u'\0', u'x', u'x', u'x'};
  EFI_GUID guid = kOtherVendor;
  UINTN size = sizeof(name);
  EXPECT_EQ(rt()->GetNextVariableName(&size, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"Alpha"));
  EXPECT_EQ(name[1], u'x');
  // The GUID must stay as well, since name and GUID together are what the caller passes again on
  // the retry.
  EXPECT_EQ(guid, kOtherVendor);
}

TEST_F(EnumerationTest, RefusesANameThatIsNotAVariableOrNotTerminatedOrNullPointers) {
  Seed(u"Alpha", BS, {1});
  // The walk continues from the name passed in, so a name that is not in the store gives it no
  // position.
  CHAR16 name[16] = u"Beta";
  EFI_GUID guid = kVendor;
  UINTN size = sizeof(name);
  EXPECT_EQ(rt()->GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetNextVariableName");
  // "Alpha" under another vendor is not a variable either.
  std::memcpy(name, u"Alpha", sizeof(u"Alpha"));
  guid = kOtherVendor;
  EXPECT_EQ(rt()->GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetNextVariableName");
  // The terminator must lie within the size the caller gives.
  guid = kVendor;
  // Covers "Alph" only; the terminator that does exist further on may not be counted.
  size = 4 * sizeof(CHAR16);
  EXPECT_EQ(rt()->GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetNextVariableName");
  // Back to the full size, so the null pointers below are the only thing wrong with their calls.
  size = sizeof(name);
  EXPECT_EQ(rt()->GetNextVariableName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetNextVariableName");
  EXPECT_EQ(rt()->GetNextVariableName(&size, nullptr, &guid), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetNextVariableName");
  EXPECT_EQ(rt()->GetNextVariableName(&size, name, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetNextVariableName");
  // From "Alpha" itself the walk ends.
  EXPECT_EQ(rt()->GetNextVariableName(&size, name, &guid), EFI_NOT_FOUND);
}

// --- QueryVariableInfo ------------------------------------------------------

TEST_F(VariableServicesTest, QueryVariableInfoCountsEachStoreApart) {
  UINT64 maximum = 0, remaining = 0, largest = 0;
  ASSERT_EQ(rt()->QueryVariableInfo(NV | BS, &maximum, &remaining, &largest), EFI_SUCCESS);
  EXPECT_EQ(maximum, VariableStore::kNonVolatileStorageSize);
  // An empty store has all of its space free; nothing is set aside for management.
  EXPECT_EQ(remaining, maximum);
  EXPECT_EQ(largest, VariableStore::kMaxVariableSize);
  ASSERT_EQ(Write(u"Setup", NV | BS, std::vector<std::uint8_t>(100)), EFI_SUCCESS);
  ASSERT_EQ(Write(u"Volatile", BS, std::vector<std::uint8_t>(10)), EFI_SUCCESS);
  // RT does not select another store: NV alone decides between non-volatile and volatile.
  ASSERT_EQ(rt()->QueryVariableInfo(NV | BS | RT, &maximum, &remaining, &largest), EFI_SUCCESS);
  // A variable costs its data and its name with terminator: 100 + 12 = 112 bytes. The volatile one
  // written alongside does not count here.
  EXPECT_EQ(remaining, maximum - 100 - sizeof(u"Setup"));
  ASSERT_EQ(rt()->QueryVariableInfo(BS, &maximum, &remaining, &largest), EFI_SUCCESS);
  // In the volatile store the cost is 10 + 18 = 28 bytes.
  EXPECT_EQ(remaining, VariableStore::kVolatileStorageSize - 10 - sizeof(u"Volatile"));

  EXPECT_EQ(rt()->QueryVariableInfo(0, &maximum, &remaining, &largest), EFI_INVALID_PARAMETER);
  ExpectOneFault("QueryVariableInfo");
  // Runtime access without boot-service access is as invalid in a query as it is in SetVariable.
  EXPECT_EQ(rt()->QueryVariableInfo(NV | RT, &maximum, &remaining, &largest), EFI_INVALID_PARAMETER);
  ExpectOneFault("QueryVariableInfo");
  EXPECT_EQ(rt()->QueryVariableInfo(BS, nullptr, &remaining, &largest), EFI_INVALID_PARAMETER);
  ExpectOneFault("QueryVariableInfo");
}

// --- Locks and the write log ------------------------------------------------

TEST_F(VariableServicesTest, LockedVariableIsWriteProtectedFromTheEndOfDxe) {
  ASSERT_EQ(Write(u"MemCeil.", NV | BS, {0, 0, 0, 0x80}), EFI_SUCCESS);
  platform().variables().Lock(u"MemCeil.", kVendor);
  // Before the end of DXE the request waits.
  EXPECT_EQ(Write(u"MemCeil.", NV | BS, {0, 0, 0, 0x90}), EFI_SUCCESS);
  // From here the lock requested above takes effect; the value to be kept is the 0x90 written
  // while it was still waiting.
  platform().variables().EndOfDxe();
  EXPECT_EQ(Write(u"MemCeil.", NV | BS, {0, 0, 0, 0xA0}), EFI_WRITE_PROTECTED);
  // Deletion counts as a write, so the lock stops it too.
  EXPECT_EQ(Write(u"MemCeil.", 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(platform().variables().Get(u"MemCeil.", kVendor)->data, std::vector<std::uint8_t>({0, 0, 0, 0x90}));
  // Same name, other vendor: not locked.
  EXPECT_EQ(Write(u"MemCeil.", NV | BS, {1}, kOtherVendor), EFI_SUCCESS);
  // A request after the end of DXE applies at once.
  platform().variables().Lock(u"Late", kVendor);
  // The variable does not exist, so a lock also prevents creating it.
  EXPECT_EQ(Write(u"Late", BS, {1}), EFI_WRITE_PROTECTED);
  // The host still seeds it.
  Seed(u"MemCeil.", NV | BS, {9});
  // Seeding bypasses the lock, which holds only for calls to the service.
  EXPECT_EQ(platform().variables().Get(u"MemCeil.", kVendor)->data, std::vector<std::uint8_t>({9}));
}

TEST_F(VariableServicesTest, EveryWriteIsLoggedWithItsCallerAndStatus) {
  ASSERT_EQ(Write(u"A", BS, {1, 2}), EFI_SUCCESS);
  // Adding NV to an existing variable changes its attributes and is refused, which gives the log a
  // failed entry.
  ASSERT_EQ(Write(u"A", NV | BS, {1}), EFI_INVALID_PARAMETER);
  // Clears the fault of the refused write, which is expected here.
  TakeFaults();
  ASSERT_EQ(Write(u"A", 0, {}), EFI_SUCCESS);
  ASSERT_EQ(Write(u"A", 0, {}), EFI_NOT_FOUND);
  const std::vector<VariableWrite>& writes = platform().variables().Writes();
  // Refused writes and deletions are logged too, so there are four entries for four calls.
  ASSERT_EQ(writes.size(), 4u);
  // Calls made by the test itself, not by a loaded image, are logged under this name.
  EXPECT_EQ(writes[0].by, "host");
  EXPECT_EQ(writes[0].name, u"A");
  EXPECT_EQ(writes[0].guid, kVendor);
  EXPECT_EQ(writes[0].attributes, BS);
  EXPECT_EQ(writes[0].size, 2u);
  EXPECT_EQ(writes[0].status, EFI_SUCCESS);
  EXPECT_EQ(writes[1].status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(writes[2].size, 0u);
  EXPECT_EQ(writes[3].status, EFI_NOT_FOUND);
}

TEST_F(VariableServicesTest, HostSeedingWithNoDataDeletes) {
  Seed(u"Setup", NV | BS, {1});
  // An empty value removes the variable through the direct path as it does through the service.
  Seed(u"Setup", NV | BS, {});
  EXPECT_FALSE(platform().variables().Get(u"Setup", kVendor).has_value());
  EXPECT_TRUE(platform().variables().Writes().empty());  // seeding is not a driver's write
}

}  // namespace
}  // namespace dxesim

namespace dxesim {
namespace {

// Covers the point where boot services end, and calls made above the TPL the services allow.
class VariablesAfterExitTest : public testing::PlatformTest {
 protected:
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    char16_t name[64] = u"";
    EFI_GUID guid{};
    for (;;) {
      // Offers the full buffer on each round, since the service shortens `size` to the name it
      // returned.
      UINTN size = sizeof(name);
      // Stops at the first status other than success, which is EFI_NOT_FOUND at the end of the
      // list.
      if (rt()->GetNextVariableName(&size, name, &guid) != EFI_SUCCESS) break;
      names.emplace_back(name);
    }
    return names;
  }
};

TEST_F(VariablesAfterExitTest, BootServiceOnlyVariablesAreGoneAfterExitBootServices) {
  constexpr EFI_GUID kGuid = MakeGuid("5E1C3A7B-2D4F-4A6B-9C8D-0E1F2A3B4C5E");
  constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  constexpr UINT32 kBsRt = kBs | EFI_VARIABLE_RUNTIME_ACCESS;
  // Non-volatile but without runtime access, to show that being stored does not keep a variable
  // visible.
  platform().variables().Set({u"BootOnly", kGuid, kBs | EFI_VARIABLE_NON_VOLATILE, {1}});
  platform().variables().Set({u"Runtime", kGuid, kBsRt, {2}});
  platform().variables().Set({u"Temporary", kGuid, kBs, {3}});
  // The map key is taken after the variables are set, directly in the call, because
  // ExitBootServices accepts only the key of the current memory map.
  ASSERT_EQ(platform().events().ExitBootServices(nullptr, platform().memory().MapKey()), EFI_SUCCESS);

  std::uint8_t byte = 0;
  UINTN size = 1;
  EXPECT_EQ(rt()->GetVariable(u"BootOnly", &kGuid, nullptr, &size, &byte), EFI_NOT_FOUND);
  EXPECT_EQ(rt()->GetVariable(u"Runtime", &kGuid, nullptr, &size, &byte), EFI_SUCCESS);
  // The enumeration has to hide the same variables as GetVariable does.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Runtime"}));
  // No boot-service-only variable can be written, new or existing.
  EXPECT_EQ(rt()->SetVariable(u"New", &kGuid, kBs, 1, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt()->SetVariable(u"Temporary", &kGuid, kBs, 1, &byte), EFI_INVALID_PARAMETER);
  // To the caller the variable no longer exists, so deleting it finds nothing.
  EXPECT_EQ(rt()->SetVariable(u"Temporary", &kGuid, 0, 0, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(rt()->SetVariable(u"Runtime", &kGuid, kBsRt, 1, &byte), EFI_SUCCESS);
  // After the exit, the refused writes above are ordinary answers and not faults.
  EXPECT_TRUE(TakeFaults().empty());
}

TEST_F(VariablesAfterExitTest, VariableServicesAboveTplCallbackAreTplWarningsNotFaults) {
  std::uint8_t byte = 0;
  UINTN size = 1;
  // TPL_NOTIFY is above TPL_CALLBACK, the highest level the variable services are meant to be
  // called at.
  const EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  // Two equal calls have to end up in one warning with count 2, not in two warnings.
  for (int i = 0; i < 2; ++i) rt()->GetVariable(u"Setup", &kVendor, nullptr, &size, &byte);
  rt()->SetVariable(u"Setup", &kVendor, BS, 1, &byte);
  // Lowered again before the last call, which therefore adds nothing to the count.
  bs()->RestoreTPL(old);
  rt()->GetVariable(u"Setup", &kVendor, nullptr, &size, &byte);  // at TPL_APPLICATION: fine
  EXPECT_TRUE(TakeFaults().empty());
  const std::vector<TplWarning>& warnings = platform().faults().tpl_warnings();
  // One entry for each service called too high: GetVariable first, then SetVariable.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].image, "host");
  EXPECT_EQ(warnings[0].service, "GetVariable");
  EXPECT_EQ(warnings[0].tpl, TPL_NOTIFY);
  EXPECT_EQ(warnings[0].limit, TPL_CALLBACK);
  EXPECT_EQ(warnings[0].count, 2u);
  EXPECT_EQ(warnings[1].service, "SetVariable");
}

}  // namespace
}  // namespace dxesim
