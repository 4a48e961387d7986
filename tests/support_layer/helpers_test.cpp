// The boot-services helpers, run as code of the probe image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "dxesim/status_codes.h"
#include "probe_fixture.h"
#include "support/status_code.h"
#include "uefi/event_groups.h"

namespace dxesim::testing {
namespace {

constexpr EFI_GUID kGuidA = MakeGuid("0D4E3B12-7A55-4C1E-8F0B-6A2C9D1E7F30");
constexpr EFI_GUID kGuidB = MakeGuid("A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF");

// Builds a HOB list from (type, length, name) entries, ending it.
class HobListBuilder {
 public:
  // Appends one HOB with the length exactly as given, even an impossible one: a length of 0 still
  // takes 8 bytes but stores 0. With a name, length must be at least 24, since 16 bytes are
  // written at offset 8. Each call may move the buffer, so pointers from data() and at() are good
  // only once the list is complete.
  HobListBuilder& Add(UINT16 type, UINT16 length, const EFI_GUID* name = nullptr, UINT8 fill = 0) {
    // A HOB claiming less than its header still occupies the header's bytes.
    std::size_t at = bytes_.size();
    bytes_.resize(at + std::max<std::size_t>(length, sizeof(EFI_HOB_GENERIC_HEADER)), fill);
    std::memcpy(&bytes_[at], &type, 2);
    std::memcpy(&bytes_[at + 2], &length, 2);
    // Offset 8 is where a GUID HOB keeps its name, right behind the generic header.
    if (name != nullptr) std::memcpy(&bytes_[at + 8], name, sizeof *name);
    offsets_.push_back(at);
    return *this;
  }
  HobListBuilder& End() { return Add(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER)); }
  void* data() { return bytes_.data(); }
  // Counts HOBs in the order they were added, from 0; an index past the end throws.
  void* at(std::size_t index) { return bytes_.data() + offsets_.at(index); }

 private:
  std::vector<UINT8> bytes_;
  std::vector<std::size_t> offsets_;
};

class HelpersTest : public ProbeTest {
 protected:
  // Events the probe created and has not closed.
  std::vector<OpenEventInfo> ProbeEvents() {
    std::vector<OpenEventInfo> mine;
    // The log of open events covers the whole platform, so events of other owners are filtered out
    // before a test counts them.
    for (const OpenEventInfo& e : platform().events().OpenEvents())
      if (e.owner == kProbe) mine.push_back(e);
    return mine;
  }
};

// --- LocateGuidHob -------------------------------------------------------------

TEST_F(HelpersTest, LocateGuidHobOnAListThatOnlyEndsFindsNothing) {
  HobListBuilder list;
  list.End();
  // The list is set directly in the probe's driver state, so the helper walks this one and not the
  // list from the configuration table.
  probe().Driver->HobList = list.data();
  EXPECT_EQ(probe().LocateGuidHob(&kGuidA), nullptr);
}

TEST_F(HelpersTest, LocateGuidHobReturnsTheFirstOfTwoHobsOfTheSameName) {
  HobListBuilder list;
  list.Add(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
      .Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kGuidB)
      .Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), &kGuidA)  // not a GUID HOB
      .Add(EFI_HOB_TYPE_GUID_EXTENSION, 40, &kGuidA)
      .Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA)
      .End();
  probe().Driver->HobList = list.data();
  // The resource descriptor at index 2 carries the same GUID at the same offset, so a walk that
  // compared names without checking the type would stop there. Index 3 comes before the shorter
  // match at index 4.
  EXPECT_EQ(probe().LocateGuidHob(&kGuidA), list.at(3));
  EXPECT_EQ(probe().LocateGuidHob(&kGuidB), list.at(1));
  constexpr EFI_GUID kAbsent = MakeGuid("00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(probe().LocateGuidHob(&kAbsent), nullptr);
}

TEST_F(HelpersTest, LocateGuidHobStopsAtAMalformedHob) {
  // A zero-length HOB would make the walk spin in place forever; a GUID HOB
  // too short to hold a name is not compared.
  HobListBuilder zero_length;
  // The end marker behind the bad HOB cannot be reached by adding its length, so the walk has to
  // give up by itself.
  zero_length.Add(EFI_HOB_TYPE_GUID_EXTENSION, 0).End();
  probe().Driver->HobList = zero_length.data();
  EXPECT_EQ(probe().LocateGuidHob(&kGuidA), nullptr);

  HobListBuilder short_guid_hob;
  // 16 bytes hold the 8-byte header and half a GUID; comparing a name would read into the next
  // HOB. Its length is still usable for stepping on, so the match behind it is found.
  short_guid_hob.Add(EFI_HOB_TYPE_GUID_EXTENSION, 16).Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA).End();
  probe().Driver->HobList = short_guid_hob.data();
  EXPECT_EQ(probe().LocateGuidHob(&kGuidA), short_guid_hob.at(1));

  probe().Driver->HobList = nullptr;
  EXPECT_EQ(probe().LocateGuidHob(&kGuidA), nullptr) << "no HOB list at all";
}

TEST_F(HelpersTest, TheCommonStartStepTakesTheHobListFromTheConfigurationTable) {
  HobListBuilder list;
  list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA).End();
  // Kept so that the platform's own list can be put back at the end.
  void* platform_list = platform().config().Find(EFI_HOB_LIST_GUID);
  ASSERT_EQ(bs()->InstallConfigurationTable(&EFI_HOB_LIST_GUID, list.data()), EFI_SUCCESS);
  // The new list must be in the configuration table before this image starts, because the start is
  // when the pointer is taken. A second image is used for that, as the fixture's probe is already
  // running.
  SUPPORT_PROBE_PROTOCOL* second = StartProbe("state_probe_a");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Driver->HobList, list.data());
  EXPECT_EQ(second->LocateGuidHob(&kGuidA), list.at(0));
  // The list is a local object, so its address must not stay in the configuration table after the
  // test.
  ASSERT_EQ(bs()->InstallConfigurationTable(&EFI_HOB_LIST_GUID, platform_list), EFI_SUCCESS);
}

// --- FindConfigurationTable ---------------------------------------------------------

TEST_F(HelpersTest, FindConfigurationTableReturnsTheEntryOfTheGuid) {
  // Static, so the addresses stay valid even if a failed ASSERT leaves the entries installed until
  // the platform is torn down.
  static int table_a = 1, table_b = 2;
  ASSERT_EQ(bs()->InstallConfigurationTable(&kGuidA, &table_a), EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kGuidB, &table_b), EFI_SUCCESS);
  // The entry installed last is looked up first, so an answer that ignored the GUID and returned a
  // fixed entry would fail one of the two checks.
  EXPECT_EQ(probe().FindConfigurationTable(st(), &kGuidB), &table_b);
  EXPECT_EQ(probe().FindConfigurationTable(st(), &kGuidA), &table_a);
  constexpr EFI_GUID kAbsent = MakeGuid("00000000-0000-0000-0000-000000000002");
  EXPECT_EQ(probe().FindConfigurationTable(st(), &kAbsent), nullptr);
  // Installing a null table under an existing GUID removes the entry.
  ASSERT_EQ(bs()->InstallConfigurationTable(&kGuidA, nullptr), EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kGuidB, nullptr), EFI_SUCCESS);
}

// --- CompareBytes -------------------------------------------------------------------

TEST_F(HelpersTest, CompareBytesTakesBytesAsSigned) {
  struct Case {
    std::vector<UINT8> a, b;
    std::size_t length;
    INTN expected;
  };
  // The expected value is the difference of the first unequal pair, each byte read as signed: 'c'
  // minus 'd' is -1. The results therefore go beyond the range of one byte, down to -129 here.
  // Length 0 gives 0 although the bytes differ.
  const Case cases[] = {
      {{'a', 'b', 'c'}, {'a', 'b', 'd'}, 3, -1},
      {{'a', 'b', 'd'}, {'a', 'b', 'c'}, 3, 1},
      {{0x80}, {0x01}, 1, -129},  // -128 - 1
      {{0x01}, {0x80}, 1, 129},
      {{0xFF}, {0x7F}, 1, -128},  // -1 - 127
      {{1, 2, 3}, {1, 2, 3}, 3, 0},
      {{1, 2, 3}, {1, 2, 4}, 2, 0},  // the difference lies past Length
      {{9}, {7}, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(probe().CompareBytes(c.a.data(), c.b.data(), c.length), c.expected)
        << "bytes " << int(c.a[0]) << ".. length " << c.length;
}

TEST_F(HelpersTest, CompareBytesGivesTheByteResultOnEveryAlignment) {
  // The arrays are 8-byte aligned, so the offsets below are the real alignments. The largest
  // offset in b is 8, and 8 + 30 bytes fit in its 72.
  alignas(8) UINT8 a[64], b[72];
  for (std::size_t i = 0; i < sizeof a; ++i) a[i] = UINT8(i * 13);
  for (std::size_t offset_a : {0, 3}) {
    // Offsets 0/0, 0/8 and 3/3 agree modulo 8 and can be compared by words; the other five pairs
    // cannot.
    for (std::size_t offset_b : {0, 3, 8, 5}) {
      // The positions cover the first byte, both sides of an 8-byte boundary and the last byte of
      // the 30.
      for (std::size_t differ : {0, 2, 7, 8, 13, 21, 29}) {
        const std::size_t length = 30;
        std::memcpy(b + offset_b, a + offset_a, length);
        // XOR with 0x90 flips the top bit, so the two bytes differ in sign. For a byte 0 the other
        // becomes 0x90, which is -112, and the expected result is 112; an unsigned comparison
        // would give -144.
        b[offset_b + differ] = UINT8(a[offset_a + differ] ^ 0x90);
        INTN expected = INTN(INT8(a[offset_a + differ])) - INTN(INT8(b[offset_b + differ]));
        EXPECT_EQ(probe().CompareBytes(a + offset_a, b + offset_b, length), expected)
            << "offsets " << offset_a << "/" << offset_b << ", differing at " << differ;
        // Undoes the change, so the next check sees equal ranges and the next round starts from a
        // clean copy.
        b[offset_b + differ] = a[offset_a + differ];
        EXPECT_EQ(probe().CompareBytes(a + offset_a, b + offset_b, length), 0);
      }
    }
  }
}

TEST_F(HelpersTest, CompareBytesReadsNothingPastLength) {
  // Buffers of exactly Length bytes on the host heap, which the sanitizer
  // build guards to the byte: a word read that runs past Length on either
  // side fails the test. Heap blocks are 16-byte aligned, so the pairs at the
  // same offset take the word path and end inside a partial word.
  for (std::size_t length : {1, 5, 9, 13, 15, 21, 31}) {
    for (std::size_t skip : {0, 1, 3}) {
      // Skipping the whole buffer or more leaves nothing to compare, and length - skip would wrap
      // around: 1 - 3 as an unsigned value is huge.
      if (skip >= length) continue;
      auto a = std::make_unique<UINT8[]>(length);
      auto b = std::make_unique<UINT8[]>(length);
      std::memset(a.get(), 0x42, length);
      std::memset(b.get(), 0x42, length);
      EXPECT_EQ(probe().CompareBytes(a.get() + skip, b.get() + skip, length - skip), 0) << "length " << length;
      // Only a is shifted here, so for skips 1 and 3 the two sides have different alignment; for
      // skip 0 this repeats the call above.
      EXPECT_EQ(probe().CompareBytes(a.get() + skip, b.get(), length - skip), 0) << "not co-aligned";
    }
  }
}

// --- Pool allocation ----------------------------------------------------------------

TEST_F(HelpersTest, BootPoolIsBootServicesDataOfTheImage) {
  void* buffer = probe().AllocateBootPool(100);
  ASSERT_NE(buffer, nullptr);
  bool found = false;
  // The allocation is found by its address in the platform's own records, which show the type,
  // size and owner the helper asked for. The found flag fails the test if no record matches.
  for (const PhysicalMemory::Allocation& a : platform().memory().Outstanding()) {
    if (a.address != reinterpret_cast<std::uint64_t>(buffer)) continue;
    found = true;
    EXPECT_TRUE(a.pool);
    EXPECT_EQ(a.type, EfiBootServicesData);
    EXPECT_EQ(a.size, 100u);
    EXPECT_EQ(a.owner, kProbe);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
}

TEST_F(HelpersTest, ZeroBootPoolIsClearedAndAFailedAllocationGivesNull) {
  auto* buffer = static_cast<UINT8*>(probe().AllocateZeroBootPool(33));
  ASSERT_NE(buffer, nullptr);
  // 33 is four 8-byte words and one byte more, so a clear that worked in whole words and forgot
  // the rest would show at byte 32.
  for (int i = 0; i < 33; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);

  platform().memory().FailNthAllocation(1);
  EXPECT_EQ(probe().AllocateBootPool(16), nullptr);
  // Each failure is armed separately for the next allocation. The zeroing variant must also notice
  // the null before it clears anything.
  platform().memory().FailNthAllocation(1);
  EXPECT_EQ(probe().AllocateZeroBootPool(16), nullptr);
}

TEST_F(HelpersTest, FreeBootPoolReturnsThePoolAndIgnoresNull) {
  void* buffer = probe().AllocateBootPool(24);
  ASSERT_NE(buffer, nullptr);
  probe().FreeBootPool(buffer);
  // A null pointer must not be passed on in a way that the platform records as a fault, which the
  // next check would show.
  probe().FreeBootPool(nullptr);
  EXPECT_TRUE(platform().faults().empty()) << platform().faults().Describe();
  for (const PhysicalMemory::Allocation& a : platform().memory().Outstanding())
    EXPECT_NE(a.address, reinterpret_cast<std::uint64_t>(buffer));
}

// A low block lies wholly below 4 GiB in the type asked for, whether pool
// landed there or a page stands in for it, and goes back the way it came.
TEST_F(HelpersTest, LowBlockLiesBelow4GiBAndIsReleasedTheWayItWasTaken) {
  constexpr UINTN kSize = 112;
  // Filled in by AllocateLowBlock and needed again for the release: it tells whether the block is
  // a page or pool.
  BOOLEAN page = FALSE;
  void* block = probe().AllocateLowBlock(EfiACPIMemoryNVS, kSize, &page);
  ASSERT_NE(block, nullptr);
  const auto address = reinterpret_cast<std::uint64_t>(block);
  // The end address is exclusive, so a block may end exactly at 4 GiB: 0xFFFFFF90 + 112 is
  // 0x100000000, and its last byte lies just below.
  EXPECT_LE(address + kSize, 0x100000000ULL);
  bool found = false;
  for (const PhysicalMemory::Allocation& a : platform().memory().Outstanding()) {
    if (a.address != address) continue;
    found = true;
    // The flag has to agree with the platform's record. The size is not compared, because a page
    // is larger than the 112 bytes requested.
    EXPECT_EQ(a.pool, page == FALSE);
    EXPECT_EQ(a.type, EfiACPIMemoryNVS);
    EXPECT_EQ(a.owner, kProbe);
  }
  EXPECT_TRUE(found);
  // Handing back the flag from the allocation selects the matching release; a page freed as pool,
  // or the reverse, would not match the way it was taken.
  probe().FreeLowBlock(block, page);
  probe().FreeLowBlock(nullptr, FALSE);
  EXPECT_TRUE(platform().faults().empty()) << platform().faults().Describe();

  platform().memory().FailNthAllocation(1);
  EXPECT_EQ(probe().AllocateLowBlock(EfiACPIMemoryNVS, kSize, &page), nullptr);
}

// --- Status codes ---------------------------------------------------------------------

TEST_F(HelpersTest, ReportProgressCodeReachesTheStatusCodeService) {
  EXPECT_EQ(probe().ReportProgressCode(EFI_PROGRESS_CODE, 0x00068008), EFI_SUCCESS);
  const auto& reports = platform().status_codes().Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, EFI_PROGRESS_CODE);
  EXPECT_EQ(reports[0].value, 0x00068008u);
  EXPECT_EQ(reports[0].instance, 0u);
  // The test makes the call, but the helper is code of the probe image, so the report is recorded
  // under the image's name.
  EXPECT_EQ(reports[0].caller, kProbe);
  EXPECT_FALSE(reports[0].caller_id.has_value());
  EXPECT_FALSE(reports[0].data_type.has_value());
  // A successful report leaves the located service in the cache, the counterpart of the failed
  // lookup in the next test.
  EXPECT_NE(*probe().StatusCodeCache, nullptr);
}

TEST_F(HelpersTest, WithoutAStatusCodeServiceNothingIsReportedAndTheLookupIsRetried) {
  // Removed before the first report, while the cache is still empty; otherwise the helper could go
  // on using a service it had found earlier.
  platform().status_codes().Remove();
  EXPECT_EQ(probe().ReportProgressCode(EFI_PROGRESS_CODE, 0x00068005), EFI_NOT_FOUND);
  EXPECT_EQ(probe().LocateStatusCodeService(), EFI_NOT_FOUND);
  EXPECT_EQ(*probe().StatusCodeCache, nullptr) << "a failure is not kept";
  EXPECT_TRUE(platform().status_codes().Reports().empty());

  platform().status_codes().Reinstall();
  // Succeeds only if the earlier failures were not remembered and the service is looked up afresh.
  EXPECT_EQ(probe().ReportProgressCode(EFI_PROGRESS_CODE, 0x00068005), EFI_SUCCESS);
  EXPECT_EQ(platform().status_codes().Reports().size(), 1u);
}

// --- Events -----------------------------------------------------------------------------

int gNotifications = 0;
void* gLastContext = nullptr;
// A notify function has no return path to the test, so it leaves its count and last context in
// globals. They outlast a single test, which is why tests that count set gNotifications to 0
// first.
VOID EFIAPI CountNotify(EFI_EVENT, VOID* context) {
  ++gNotifications;
  gLastContext = context;
}

TEST_F(HelpersTest, ReadyToBootEventWithoutNotifyFunctionIsAValidGroupMember) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(probe().CreateReadyToBootEvent(nullptr, nullptr, &event), EFI_SUCCESS);
  EXPECT_TRUE(platform().events().IsOpen(event));
  std::vector<OpenEventInfo> open = ProbeEvents();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(open[0].tpl, TPL_CALLBACK);
  // Signalling with no callback from the caller must pass quietly; a platform fault raised here
  // would fail the test at teardown.
  platform().events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(bs()->CloseEvent(event), EFI_SUCCESS);
}

TEST_F(HelpersTest, ReadyToBootEventNotifiesWithItsContextWhenTheGroupIsSignalled) {
  gNotifications = 0;
  int context = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(probe().CreateReadyToBootEvent(CountNotify, &context, &event), EFI_SUCCESS);
  // Creating the event must not run the callback; this separates that case from the single
  // notification the signal causes.
  EXPECT_EQ(gNotifications, 0);
  platform().events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(gNotifications, 1);
  EXPECT_EQ(gLastContext, &context);
  EXPECT_EQ(bs()->CloseEvent(event), EFI_SUCCESS);
}

TEST_F(HelpersTest, ProtocolCallbackRunsForLaterInstallationsOnly) {
  static int earlier = 1, later = 2;
  EFI_HANDLE earlier_handle = nullptr;
  // Installed before the callback is registered, so that the test can tell existing instances from
  // later ones.
  ASSERT_EQ(bs()->InstallProtocolInterface(&earlier_handle, &kGuidA, EFI_NATIVE_INTERFACE, &earlier), EFI_SUCCESS);

  gNotifications = 0;
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  ASSERT_EQ(probe().RegisterProtocolCallback(&kGuidA, CountNotify, &event, &registration), EFI_SUCCESS);
  EXPECT_EQ(gNotifications, 0) << "an instance already installed is not announced";

  EFI_HANDLE later_handle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&later_handle, &kGuidA, EFI_NATIVE_INTERFACE, &later), EFI_SUCCESS);
  EXPECT_EQ(gNotifications, 1);
  // The helper has no context parameter, and the callback receives null.
  EXPECT_EQ(gLastContext, nullptr);
  EFI_HANDLE found = nullptr;
  UINTN size = sizeof found;
  // The registration value limits the search to handles that are new since the registration. The
  // buffer has room for one handle, and it must be the later one.
  EXPECT_EQ(bs()->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &found), EFI_SUCCESS);
  EXPECT_EQ(found, later_handle);
  std::vector<OpenEventInfo> open = ProbeEvents();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].tpl, TPL_CALLBACK);

  // The event is closed before the interfaces go, and both interfaces are removed so that their
  // handles do not keep pointing at the test's variables.
  EXPECT_EQ(bs()->CloseEvent(event), EFI_SUCCESS);
  EXPECT_EQ(bs()->UninstallProtocolInterface(earlier_handle, &kGuidA, &earlier), EFI_SUCCESS);
  EXPECT_EQ(bs()->UninstallProtocolInterface(later_handle, &kGuidA, &later), EFI_SUCCESS);
}

// --- PCD protocol ------------------------------------------------------------------------

TEST_F(HelpersTest, PcdProtocolIsLookedForUntilFoundThenKept) {
  // Nothing is installed yet, so this lookup fails; the one after the installation works only if
  // that failure was not cached.
  EXPECT_EQ(probe().GetPcdProtocol(), nullptr);
  PCD_PROTOCOL pcd{};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &PCD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &pcd), EFI_SUCCESS);
  EXPECT_EQ(probe().GetPcdProtocol(), &pcd);
  EXPECT_EQ(bs()->UninstallProtocolInterface(handle, &PCD_PROTOCOL_GUID, &pcd), EFI_SUCCESS);
  // The helper does not look again once it has an answer, so it returns the pointer even after the
  // uninstall. As pcd is a local variable, the cache has to be cleared before the test ends.
  EXPECT_EQ(probe().GetPcdProtocol(), &pcd) << "kept for the driver's life";
  *probe().PcdCache = nullptr;
}

// --- Processor -----------------------------------------------------------------------------

TEST_F(HelpersTest, ReadCpuidInBothForms) {
  // Values are given in the order EAX, EBX, ECX, EDX. Leaf 4 is set for subleaf 2 alone, while
  // leaf 1 is set up to ignore the subleaf.
  hw().SetCpuid(0x4, 2, {0x1C03C143, 0x03C0003F, 0x000003FF, 0x00000000});
  hw().SetCpuid(0x1, 0, {0x000806EA, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF}, /*uses_subleaf=*/false);

  // ECX goes in as the subleaf, here 2, and comes back as a result. EDX starts at 0xFFFF so that
  // the expected 0 proves it was written.
  UINT32 eax = 0, ebx = 0, ecx = 2, edx = 0xFFFF;
  EXPECT_EQ(probe().ReadCpuidInOutEcx(0x4, &eax, &ebx, &ecx, &edx), 0x1C03C143u);
  EXPECT_EQ(ebx, 0x03C0003Fu);
  EXPECT_EQ(ecx, 0x3FFu) << "ECX is written back";
  EXPECT_EQ(edx, 0u);
  // The first call replaced ECX with 0x3FF, so the subleaf must be set again before the second.
  ecx = 2;
  // The other outputs may be null, and EAX still arrives as the return value.
  EXPECT_EQ(probe().ReadCpuidInOutEcx(0x4, nullptr, nullptr, &ecx, nullptr), 0x1C03C143u);

  eax = ebx = ecx = edx = 0;
  // Unlike the form above, EAX is available only through its pointer here, because the return
  // value is the leaf number.
  EXPECT_EQ(probe().ReadCpuidLeafOnly(0x1, &eax, &ebx, &ecx, &edx), 0x1u) << "the leaf-only form returns the leaf";
  EXPECT_EQ(eax, 0x000806EAu);
  EXPECT_EQ(edx, 0xBFEBFBFFu);
  EXPECT_EQ(probe().ReadCpuidLeafOnly(0x1, nullptr, &ebx, nullptr, nullptr), 0x1u);
  EXPECT_EQ(ebx, 0x00100800u);
}

TEST_F(HelpersTest, InterruptFlagHelpers) {
  // Interrupts are enabled at the start. Each change is checked against the simulated processor,
  // and the test leaves the flag set as it found it.
  EXPECT_EQ(probe().ReadInterruptFlag(), TRUE);
  probe().ClearInterruptFlag();
  EXPECT_FALSE(hw().InterruptsEnabled());
  EXPECT_EQ(probe().ReadInterruptFlag(), FALSE);
  probe().SetInterruptFlag();
  EXPECT_TRUE(hw().InterruptsEnabled());
}

}  // namespace
}  // namespace dxesim::testing
