// Events, event groups, timers on the simulated clock and the TPL.
//
// Events live in a table keyed by the opaque EFI_EVENT values handed out
// here; a value a driver passes in is looked up, never dereferenced, so a
// closed or made-up event is a recorded fault and EFI_INVALID_PARAMETER.
//
// Dispatch follows the UEFI rules on one processor: signalling an
// EVT_NOTIFY_SIGNAL event queues its notification; a queued notification runs
// as soon as the current TPL is below its NotifyTpl (inside SignalEvent when
// the caller's TPL is lower, else when RestoreTPL lowers the TPL). Pending
// notifications run by NotifyTpl, highest first, and within one TPL in the
// order their events were created (or, with SetSameTplOrderReversed, the
// reverse: UEFI fixes no order within one TPL, and drivers must not depend
// on one); each runs with the TPL raised to its NotifyTpl.
//
// The clock counts 100 ns units from 0. It moves as the boot goes on: each
// phase of the boot sequencer takes its time (AdvanceClock), and so do Stall
// and WaitForEvent. Due timers fire as it passes them, at the timer
// interrupt: not while interrupts are disabled (TPL_HIGH_LEVEL, or after
// ExitBootServices has stopped the timer), and their notifications run when
// the TPL allows.
//
// SetWatchdogTimer runs on the installed EFI_WATCHDOG_TIMER_ARCH_PROTOCOL,
// as a DXE core's does, and is EFI_UNSUPPORTED until one is installed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

struct EventServices;
struct TimeServices;

// One notification function run: whose it is, where in the image, at which
// TPL and when.
struct NotificationRecord {
  std::string image;     // the image whose code the function is in
  std::string function;  // image+offset of the function
  std::string event;     // the event it ran for
  EFI_TPL tpl;
  std::uint64_t time;
};
struct SignalRecord {
  std::string what;  // group name, or the event and its creator
  std::string by;    // image (or "platform") that signalled
  std::uint64_t time;
};
struct WatchdogRecord {
  std::string by;          // image (or "platform") that called SetWatchdogTimer
  std::uint64_t time;      // simulated time of the call
  std::uint64_t timeout;   // seconds; 0 disables
  std::uint64_t code;
  std::uint64_t status;    // what SetWatchdogTimer returned
};
struct OpenEventInfo {
  std::string owner;  // image that created the event
  UINT32 type;
  EFI_TPL tpl;
};

class EventCore {
 public:
  // A timer armed with a trigger time of 0 fires after one tick of the
  // firmware's timer interrupt, 10 ms (periodic: every 10 ms).
  static constexpr std::uint64_t kTimerTickPeriod = 100000;
  // WaitForEvent gives up (with a fault) after advancing the clock to this
  // many timer expiries without any of its events being signalled.
  static constexpr unsigned kMaxWaitSteps = 100000;

  using SignalRecord = dxesim::SignalRecord;
  using OpenEventInfo = dxesim::OpenEventInfo;

  explicit EventCore(Platform& platform);
  ~EventCore();
  EventCore(const EventCore&) = delete;
  EventCore& operator=(const EventCore&) = delete;
  // Puts this subsystem's services into the boot services table.
  void FillBootServices(EFI_BOOT_SERVICES& bs);

  // --- Host interface ---------------------------------------------------------
  // Signals every event of the group (as the boot sequencer does at end of
  // DXE, ready to boot and legacy boot) and dispatches what became due.
  void SignalGroup(const EFI_GUID& group);
  // SignalEvent on behalf of `caller`: faults and EFI_INVALID_PARAMETER for
  // an event that is not open.
  EFI_STATUS Signal(EFI_EVENT e, const std::string& caller);
  bool IsOpen(EFI_EVENT e) const;
  EFI_TPL CurrentTpl() const { return current_tpl_; }
  // Runs notifications of one TPL (group members, signalled events) newest
  // first instead of oldest first. Set before anything is pending.
  void SetSameTplOrderReversed(bool reversed);
  // Moves the clock forward, firing due timers in order of expiry (and of
  // creation for equal expiry) and dispatching their notifications.
  void AdvanceClock(std::uint64_t ticks_100ns);
  std::uint64_t Now() const { return now_; }
  // SetWatchdogTimer on behalf of `caller` (the boot manager arming its
  // watchdog): programs the installed watchdog timer architectural protocol.
  EFI_STATUS SetWatchdogTimer(const std::string& caller, std::uint64_t timeout_seconds, std::uint64_t code);
  // Every SetWatchdogTimer call so far, for the boot summary.
  const std::vector<WatchdogRecord>& WatchdogSettings() const { return watchdog_; }
  // ExitBootServices for the image: EFI_INVALID_PARAMETER when map_key is not
  // the current memory map key; else signals the exit-boot-services group
  // (once) and ends boot services: later boot-service calls are faults.
  EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN map_key);
  bool BootServicesExited() const { return exited_; }

  // Group signals and event signals so far, for the boot summary (timer
  // expiries of periodic timers are not listed).
  const std::vector<SignalRecord>& Signals() const { return signals_; }
  const std::vector<NotificationRecord>& Notifications() const { return notifications_; }
  // Drops the signal and notification records so far (for a harness that
  // runs the same boot steps again and again and reads no summary).
  void ForgetRecords() {
    signals_.clear();
    notifications_.clear();
  }
  // Events still open, in creation order.
  std::vector<OpenEventInfo> OpenEvents() const;

  // Display name of an event group ("EFI_EVENT_GROUP_READY_TO_BOOT", or the
  // GUID text for a group nobody named).
  static std::string GroupName(const EFI_GUID& group);

 private:
  friend struct EventServices;
  friend struct TimeServices;
  friend class HandleDatabase;

  struct Event {
    std::uint64_t id = 0;  // creation order; the EFI_EVENT value is derived from it
    UINT32 type = 0;
    EFI_TPL notify_tpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    void* context = nullptr;
    std::optional<EFI_GUID> group;
    const std::string* owner = nullptr;  // the creator's name as the image registry holds it
    bool signalled = false;
    bool queued = false;  // notification pending
    // Timer state.
    bool armed = false;
    std::uint64_t due = 0;
    std::uint64_t period = 0;  // 0: one-shot
  };
  // Order of pending notifications: highest TPL first, then creation order
  // (or its reverse).
  struct PendingOrder {
    const bool* reversed;
    bool operator()(const std::pair<EFI_TPL, std::uint64_t>& a, const std::pair<EFI_TPL, std::uint64_t>& b) const {
      if (a.first != b.first) return a.first > b.first;
      return *reversed ? a.second > b.second : a.second < b.second;
    }
  };

  static EFI_EVENT ValueOf(std::uint64_t id);
  // The open event behind a value, or nullptr.
  Event* Find(EFI_EVENT e);
  const Event* Find(EFI_EVENT e) const;
  // Why a value names no open event ("closed" or "unknown").
  std::string Misuse(EFI_EVENT e) const;
  std::string Describe(const Event& ev) const;

  // Service bodies. `caller` names the image for records and faults.
  EFI_STATUS Create(const ServiceCall& call, UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                    const void* context, const EFI_GUID* group, EFI_EVENT* event);
  EFI_STATUS SignalFrom(EFI_EVENT e, const std::string& caller, const char* service, const std::string& label);
  EFI_STATUS Close(const ServiceCall& call, EFI_EVENT e);
  EFI_STATUS Check(const ServiceCall& call, EFI_EVENT e);
  EFI_STATUS Wait(const ServiceCall& call, UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS SetTimer(const ServiceCall& call, EFI_EVENT e, EFI_TIMER_DELAY type, UINT64 trigger_time);
  EFI_TPL Raise(const ServiceCall& call, EFI_TPL new_tpl);
  void Restore(const ServiceCall& call, EFI_TPL old_tpl);
  EFI_STATUS ExitBootServicesFrom(const std::string& caller, const char* service, UINTN map_key);
  // Stall and SetWatchdogTimer (time_services.cpp).
  EFI_STATUS Stall(const ServiceCall& call, UINTN microseconds);
  EFI_STATUS Watchdog(const std::string& caller, const char* service, UINTN timeout, UINT64 code);
  static void FillTimeServices(EFI_BOOT_SERVICES& bs);
  // Fires every timer due by now (when the timer interrupt comes back on).
  void FireDueTimers();
  // Whether the timer interrupt can fire: interrupts enabled and the timer
  // not stopped by ExitBootServices.
  bool TimerInterruptLive() const;

  // Marks one event signalled and queues its notification when it has one.
  void MarkSignalled(Event& ev);
  void MarkGroupSignalled(const EFI_GUID& group);
  void Queue(Event& ev);
  // Runs every pending notification whose TPL is above the current one.
  void DispatchPending();
  // CheckEvent without the argument checks; true when the event was signalled.
  bool Poll(Event& ev);
  // Fires the earliest timer due at or before `limit`; false when none is.
  bool FireNextTimer(std::uint64_t limit);
  std::optional<std::uint64_t> NextTimerDue() const;
  // Raises the TPL for the core's own work; returns the previous level.
  EFI_TPL RaiseInternal(EFI_TPL tpl);
  void RestoreInternal(EFI_TPL tpl);

  Platform& platform_;
  std::map<std::uint64_t, Event> events_;  // open events by id
  std::uint64_t next_id_ = 1;
  bool same_tpl_reversed_ = false;
  std::set<std::pair<EFI_TPL, std::uint64_t>, PendingOrder> pending_{PendingOrder{&same_tpl_reversed_}};
  EFI_TPL current_tpl_ = TPL_APPLICATION;
  std::uint64_t now_ = 0;
  bool exited_ = false;
  bool exit_signalled_ = false;
  bool timer_stopped_ = false;
  std::vector<SignalRecord> signals_;
  std::vector<NotificationRecord> notifications_;
  std::vector<WatchdogRecord> watchdog_;
};

}  // namespace dxesim
