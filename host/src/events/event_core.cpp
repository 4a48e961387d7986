/*
 * Runs the events, timers, task priority levels and ExitBootServices of the simulated firmware
 * against a virtual clock. The service entries check each call and pass it to EventCore, which
 * finds events by id, marks them signalled and puts their notifications in pending_.
 * DispatchPending then runs the queued functions whose level is above current_tpl_; signalling,
 * firing a timer and lowering the TPL all lead there. A notification can close events, signal
 * others or set timers, so code that continues after a dispatch must look its event up again. Once
 * exited_ is set, the service entries refuse further calls.
 */
#include "dxesim/hex_text.h"
#include "dxesim/events.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "dxesim/config_table.h"
#include "dxesim/handles.h"
#include "dxesim/hardware.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "uefi/event_groups.h"

namespace dxesim {
namespace {

// EFI_EVENT values: a non-canonical address tag plus the creation number, so
// a driver that dereferences one faults at once and two events never share a
// value even after one is closed.
constexpr std::uint64_t kEventValueTag = 0xE7E7000000000000ULL;
// The tag fills the top 16 bits and the shift leaves the low four bits zero, so id 5 becomes
// 0xE7E7000000000050.
constexpr std::uint64_t kEventValueTagMask = 0xFFFF000000000000ULL;
constexpr unsigned kEventValueShift = 4;

// The low type bits that mark the two pre-defined group types
// (EVT_SIGNAL_EXIT_BOOT_SERVICES, EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE).
constexpr UINT32 kGroupTypeBits = 0x3;
constexpr UINT32 kKnownTypeBits =
    EVT_TIMER | EVT_RUNTIME | EVT_RUNTIME_CONTEXT | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL | kGroupTypeBits;
constexpr UINT32 kNotifyTypes = EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Compares before adding, so the sum cannot wrap. With b = 10, an a above kNever - 10 gives
// kNever; a wrapped sum would be a small time in the past, and the timer would fire at once.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kNever - b ? kNever : a + b; }

std::string TplText(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(tpl);
  }
}

// Why an event type is not one CreateEvent accepts, or "" when it is.
std::string TypeProblem(UINT32 type) {
  if ((type & ~kKnownTypeBits) != 0) return "Type " + HexText(type) + " has an unsupported bit set";
  if ((type & EVT_NOTIFY_SIGNAL) != 0 && (type & EVT_NOTIFY_WAIT) != 0)
    return "Type " + HexText(type) + " has both EVT_NOTIFY_SIGNAL and EVT_NOTIFY_WAIT";
  // The group types are accepted only as whole values. EVT_SIGNAL_EXIT_BOOT_SERVICES passes, but
  // the same value with EVT_TIMER added is refused even though each bit is known.
  if ((type & (kGroupTypeBits | EVT_RUNTIME_CONTEXT)) != 0 && type != EVT_SIGNAL_EXIT_BOOT_SERVICES &&
      type != EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)
    return "Type " + HexText(type) + " is not a supported combination";
  return "";
}

// Notification functions run at TPL_CALLBACK, TPL_NOTIFY or a level between
// TPL_APPLICATION and TPL_HIGH_LEVEL.
bool IsNotifyTpl(EFI_TPL tpl) { return tpl > TPL_APPLICATION && tpl < TPL_HIGH_LEVEL; }

// Puts the TPL back when a notification function returns, or when a reset
// inside it unwinds through the dispatcher as an exception.
class TplRestorer {
 public:
  // Holds a reference to the live level and a copy of the value to put back, so the level must
  // outlive this object.
  TplRestorer(EFI_TPL& tpl, EFI_TPL saved) : tpl_(tpl), saved_(saved) {}
  ~TplRestorer() { tpl_ = saved_; }
  TplRestorer(const TplRestorer&) = delete;
  TplRestorer& operator=(const TplRestorer&) = delete;

 private:
  EFI_TPL& tpl_;
  EFI_TPL saved_;
};

}  // namespace

// The EFIAPI entries of the boot services table.
struct EventServices {
  // Boot services end with ExitBootServices: a later call is a fault.
  static bool Ended(const ServiceCall& call) {
    // ExitBootServicesFrom sets exited_ only after its notifications have run, so those
    // notifications can still call boot services.
    if (!call.platform.events().exited_) return false;
    call.Fault("boot service called after ExitBootServices");
    return true;
  }

  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
    ServiceCall call("RaiseTPL", __builtin_return_address(0));
    EventCore& core = call.platform.events();
    // RaiseTPL has no status to return, so a late call gets the unchanged level.
    if (Ended(call)) return core.current_tpl_;
    return core.Raise(call, NewTpl);
  }
  static VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
    ServiceCall call("RestoreTPL", __builtin_return_address(0));
    if (Ended(call)) return;
    call.platform.events().Restore(call, OldTpl);
  }
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID* NotifyContext, EFI_EVENT* Event) {
    ServiceCall call("CreateEvent", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    call.CheckTpl(TPL_NOTIFY);
    // A null group is the only difference from CreateEventEx, so both services share the same
    // checks.
    return call.platform.events().Create(call, Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                         const VOID* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event) {
    ServiceCall call("CreateEventEx", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    call.CheckTpl(TPL_NOTIFY);
    return call.platform.events().Create(call, Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
  }
  static EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
    ServiceCall call("SetTimer", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    call.CheckTpl(TPL_NOTIFY);
    return call.platform.events().SetTimer(call, Event, Type, TriggerTime);
  }
  static EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index) {
    ServiceCall call("WaitForEvent", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    // There is no CheckTpl here because Wait itself demands exactly TPL_APPLICATION.
    return call.platform.events().Wait(call, NumberOfEvents, Event, Index);
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    ServiceCall call("SignalEvent", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    // The TPL is not checked: a signal raised at a high level is recorded at once, and its
    // notification waits in pending_ until the level drops.
    return call.platform.events().SignalFrom(Event, call.caller, call.service, "");
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    ServiceCall call("CloseEvent", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    call.CheckTpl(TPL_NOTIFY);
    return call.platform.events().Close(call, Event);
  }
  static EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) {
    ServiceCall call("CheckEvent", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    call.CheckTpl(TPL_NOTIFY);
    return call.platform.events().Check(call, Event);
  }
  static EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
    (void)ImageHandle;
    ServiceCall call("ExitBootServices", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    return call.platform.events().ExitBootServicesFrom(call.caller, call.service, MapKey);
  }
};

EventCore::EventCore(Platform& platform) : platform_(platform) {}
EventCore::~EventCore() = default;

void EventCore::FillBootServices(EFI_BOOT_SERVICES& bs) {
  bs.RaiseTPL = &EventServices::RaiseTPL;
  bs.RestoreTPL = &EventServices::RestoreTPL;
  bs.CreateEvent = &EventServices::CreateEvent;
  bs.CreateEventEx = &EventServices::CreateEventEx;
  bs.SetTimer = &EventServices::SetTimer;
  bs.WaitForEvent = &EventServices::WaitForEvent;
  bs.SignalEvent = &EventServices::SignalEvent;
  bs.CloseEvent = &EventServices::CloseEvent;
  bs.CheckEvent = &EventServices::CheckEvent;
  bs.ExitBootServices = &EventServices::ExitBootServices;
  FillTimeServices(bs);
}

// --- Event table ---------------------------------------------------------------

EFI_EVENT EventCore::ValueOf(std::uint64_t id) {
  return reinterpret_cast<EFI_EVENT>(kEventValueTag | (id << kEventValueShift));
}

EventCore::Event* EventCore::Find(EFI_EVENT e) {
  return const_cast<Event*>(static_cast<const EventCore*>(this)->Find(e));
}

// Returns null for a value that was not built by ValueOf or whose event is closed. The pointer
// leads into events_ and must not be used after that event is closed.
const EventCore::Event* EventCore::Find(EFI_EVENT e) const {
  auto value = reinterpret_cast<std::uint64_t>(e);
  if ((value & kEventValueTagMask) != kEventValueTag) return nullptr;
  std::uint64_t id = (value & ~kEventValueTagMask) >> kEventValueShift;
  // The shift drops the low four bits, so the value is rebuilt and compared. A value ending in
  // 0x51 would otherwise be taken for id 5, whose real value ends in 0x50.
  if (ValueOf(id) != e) return nullptr;
  auto it = events_.find(id);
  return it == events_.end() ? nullptr : &it->second;
}

bool EventCore::IsOpen(EFI_EVENT e) const { return Find(e) != nullptr; }

// Words the fault for a value that Find has already rejected. It does not look in events_ itself,
// so calling it for an open event would report that event as closed.
std::string EventCore::Misuse(EFI_EVENT e) const {
  auto value = reinterpret_cast<std::uint64_t>(e);
  if (e == nullptr) return "Event is NULL";
  std::uint64_t id = (value & ~kEventValueTagMask) >> kEventValueShift;
  // Ids are handed out in rising order, so a well-formed value with an id below next_id_ once
  // named a real event.
  if ((value & kEventValueTagMask) == kEventValueTag && ValueOf(id) == e && id < next_id_)
    return "event " + HexText(value) + " is closed";
  return "event " + HexText(value) + " is not an event the firmware created";
}

std::string EventCore::Describe(const Event& ev) const {
  return "event " + HexText(reinterpret_cast<std::uint64_t>(ValueOf(ev.id))) + " of " + *ev.owner;
}

std::string EventCore::GroupName(const EFI_GUID& group) { return HandleDatabase::ProtocolName(group); }

std::vector<OpenEventInfo> EventCore::OpenEvents() const {
  std::vector<OpenEventInfo> open;
  for (const auto& [id, ev] : events_) open.push_back({*ev.owner, ev.type, ev.notify_tpl});
  return open;
}

// --- Creating and closing ----------------------------------------------------------

EFI_STATUS EventCore::Create(const ServiceCall& call, UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                             const void* context, const EFI_GUID* group, EFI_EVENT* event) {
  // All checks come before the id is taken, so a refused call leaves no trace in the event table
  // and does not write to the caller's Event.
  if (!call.Usable(event, sizeof(*event), "Event")) return EFI_INVALID_PARAMETER;
  if (group != nullptr && !call.Usable(group, sizeof(*group), "EventGroup")) return EFI_INVALID_PARAMETER;
  if (std::string problem = TypeProblem(type); !problem.empty()) {
    call.Fault(problem);
    return EFI_INVALID_PARAMETER;
  }
  // Without a notify type the function and level are not checked, and the function is dropped, so
  // Queue will ignore the event.
  const bool notifies = (type & kNotifyTypes) != 0;
  if (notifies && notify == nullptr) {
    call.Fault("NotifyFunction is NULL for a notification event");
    return EFI_INVALID_PARAMETER;
  }
  if (notifies && !IsNotifyTpl(notify_tpl)) {
    call.Fault("NotifyTpl " + TplText(notify_tpl) + " is not a level notifications can run at");
    return EFI_INVALID_PARAMETER;
  }
  if (group != nullptr && (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    call.Fault("Type " + HexText(type) + " already names its group; it cannot be given an EventGroup");
    return EFI_INVALID_PARAMETER;
  }
  Event ev;
  // Ids are not reused after a close, so an old handle cannot reach a newer event.
  ev.id = next_id_++;
  ev.type = type;
  ev.notify_tpl = notify_tpl;
  ev.notify = notifies ? notify : nullptr;
  ev.context = const_cast<void*>(context);
  // Only the address of the caller's name is kept, so that string must outlive the event.
  ev.owner = &call.caller;
  if (group != nullptr) {
    ev.group = *group;
  } else if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    // The pre-defined types become ordinary group members here, so MarkGroupSignalled finds them
    // by GUID without looking at their type.
    ev.group = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
  } else if (type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    ev.group = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
  }
  *event = ValueOf(ev.id);
  events_.emplace(ev.id, std::move(ev));
  return EFI_SUCCESS;
}

EFI_STATUS EventCore::Close(const ServiceCall& call, EFI_EVENT e) {
  Event* ev = Find(e);
  if (ev == nullptr) {
    call.Fault(Misuse(e));
    return EFI_INVALID_PARAMETER;
  }
  // The pending entry is keyed by level and id, both read from the event, so it has to go before
  // the event is erased. After the erase ev is invalid, and the last step uses the handle value
  // instead.
  pending_.erase({ev->notify_tpl, ev->id});
  events_.erase(ev->id);
  // Closing an event ends the protocol notifications registered with it.
  platform_.handles().ForgetEvent(e);
  return EFI_SUCCESS;
}

// --- Signalling and dispatch ---------------------------------------------------------

void EventCore::Queue(Event& ev) {
  // An event waits in the queue at most once. Signalling it three times before it is dispatched
  // gives one notification, not three.
  if (ev.notify == nullptr || ev.queued) return;
  ev.queued = true;
  pending_.insert({ev.notify_tpl, ev.id});
}

void EventCore::MarkSignalled(Event& ev) {
  if (!ev.group) {
    ev.signalled = true;
    // An EVT_NOTIFY_WAIT event is only marked here; its function is queued by Poll when someone
    // checks it.
    if ((ev.type & EVT_NOTIFY_SIGNAL) != 0) Queue(ev);
    return;
  }
  // A signal of one member signals the whole group.
  MarkGroupSignalled(*ev.group);
}

void EventCore::MarkGroupSignalled(const EFI_GUID& group) {
  // Members are only marked and queued in this loop. Running a notification here could create or
  // close events while events_ is being walked.
  for (auto& [id, member] : events_) {
    if (!member.group || *member.group != group) continue;
    member.signalled = true;
    if ((member.type & EVT_NOTIFY_SIGNAL) != 0) Queue(member);
  }
}

// Runs queued notifications until none is above the current level. With a TPL_CALLBACK and a
// TPL_NOTIFY entry queued at TPL_APPLICATION, the TPL_NOTIFY one runs first. A running function
// that signals an event of a higher level enters this method again and runs that one before it
// continues.
void EventCore::DispatchPending() {
  while (!pending_.empty()) {
    // Level and id are copied, because the entry is erased before they are last used.
    const auto [tpl, id] = *pending_.begin();
    // Stopping at the first entry that is too low relies on pending_ being ordered from the
    // highest level down.
    if (tpl <= current_tpl_) return;
    pending_.erase(pending_.begin());
    auto it = events_.find(id);
    if (it == events_.end()) continue;
    Event& ev = it->second;
    // Cleared before the call, so the function can signal its own event and be queued for another
    // run.
    ev.queued = false;
    // A signal event goes back to not-signalled as its notification runs.
    if ((ev.type & EVT_NOTIFY_SIGNAL) != 0) ev.signalled = false;
    // The function may close its own event: take what the call needs first.
    const EFI_EVENT_NOTIFY notify = ev.notify;
    void* const context = ev.context;
    const std::string gone = platform_.images().UnloadedImageAt(reinterpret_cast<const void*>(notify));
    if (!gone.empty()) {
      // On real firmware a jump into freed memory: not made here.
      platform_.faults().Record(gone, "EventNotify",
                                "the notification function of " + Describe(ev) + " lies in " + gone +
                                    ", unloaded when its start failed; it is not called");
      continue;
    }
    // Logged before the call: the function may close the event, after which Describe could no
    // longer use it.
    notifications_.push_back({platform_.ImageAt(reinterpret_cast<const void*>(notify)),
                              platform_.CodeLocation(reinterpret_cast<const void*>(notify)), Describe(ev), tpl, now_});
    TplRestorer restore(current_tpl_, current_tpl_);
    // While the function runs, others of the same or a lower level stay queued, since they are not
    // above this level.
    current_tpl_ = tpl;
    {
      ImageRegistry::Running running(platform_.images(), reinterpret_cast<const void*>(notify));
      notify(ValueOf(id), context);
    }
    // A function must return at the level it was called at. A mismatch is recorded, and the
    // restorer then puts back the level from before the call.
    if (current_tpl_ != tpl) {
      platform_.faults().Record(platform_.ImageAt(reinterpret_cast<const void*>(notify)), "EventNotify",
                                "notification function returned at " + TplText(current_tpl_) +
                                    "; it was called at " + TplText(tpl));
    }
  }
}

EFI_STATUS EventCore::SignalFrom(EFI_EVENT e, const std::string& caller, const char* service,
                                 const std::string& label) {
  Event* ev = Find(e);
  if (ev == nullptr) {
    platform_.faults().Record(caller, service, Misuse(e));
    return EFI_INVALID_PARAMETER;
  }
  // A given label wins, then the group name, then the event's own description. The text is made
  // before dispatch, while ev is still known to be open.
  std::string what = !label.empty() ? label : ev->group ? GroupName(*ev->group) : Describe(*ev);
  signals_.push_back({std::move(what), caller, now_});
  MarkSignalled(*ev);
  DispatchPending();
  return EFI_SUCCESS;
}

EFI_STATUS EventCore::Signal(EFI_EVENT e, const std::string& caller) {
  return SignalFrom(e, caller, "SignalEvent", "");
}

// A group without members is still logged as signalled; nothing is queued for it.
void EventCore::SignalGroup(const EFI_GUID& group) {
  signals_.push_back({GroupName(group), "platform", now_});
  MarkGroupSignalled(group);
  DispatchPending();
}

bool EventCore::Poll(Event& event) {
  // The id is kept because the dispatch below may close the event and leave the reference
  // dangling.
  const std::uint64_t id = event.id;
  if (!event.signalled && (event.type & EVT_NOTIFY_WAIT) != 0) {
    // A wait event's notification runs when it is checked unsignalled; it
    // may signal the event (or close it).
    Queue(event);
    // If the current level is not below the event's notify level, the function stays queued and
    // this poll reports the event as not signalled.
    DispatchPending();
  }
  auto it = events_.find(id);
  if (it == events_.end() || !it->second.signalled) return false;
  // A successful poll uses the signal up, so the next one fails until the event is signalled
  // again.
  it->second.signalled = false;
  return true;
}

EFI_STATUS EventCore::Check(const ServiceCall& call, EFI_EVENT e) {
  Event* ev = Find(e);
  if (ev == nullptr) {
    call.Fault(Misuse(e));
    return EFI_INVALID_PARAMETER;
  }
  // The state of such an event is cleared by its own notification, so it is not offered for
  // polling.
  if ((ev->type & EVT_NOTIFY_SIGNAL) != 0) {
    call.Fault("CheckEvent of an EVT_NOTIFY_SIGNAL event");
    return EFI_INVALID_PARAMETER;
  }
  return Poll(*ev) ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS EventCore::Wait(const ServiceCall& call, UINTN count, EFI_EVENT* events, UINTN* index) {
  if (current_tpl_ != TPL_APPLICATION) {
    call.Fault("WaitForEvent at " + TplText(current_tpl_) + "; it may only be called at TPL_APPLICATION");
    return EFI_UNSUPPORTED;
  }
  if (count == 0) {
    call.Fault("NumberOfEvents is 0");
    return EFI_INVALID_PARAMETER;
  }
  // The array is read only as far as the caller's memory goes: a count
  // larger than the array is refused, not read past.
  if (count > std::numeric_limits<UINTN>::max() / sizeof(EFI_EVENT)) {
    call.Fault("NumberOfEvents " + std::to_string(count) + " is larger than any array of events");
    return EFI_INVALID_PARAMETER;
  }
  // The product cannot overflow after the check above.
  if (!call.Usable(events, count * sizeof(EFI_EVENT), "Event") || !call.Usable(index, sizeof(*index), "Index"))
    return EFI_INVALID_PARAMETER;
  // The step limit ends a wait in which a periodic timer keeps firing but none of the awaited
  // events is ever signalled.
  for (UINTN step = 0; step <= kMaxWaitSteps; ++step) {
    // Events are polled in array order and the first signalled one wins. Later ones keep their
    // signal for the next call.
    for (UINTN i = 0; i < count; ++i) {
      // Looked up again in each round, because a notification run by an earlier poll or timer may
      // have closed it.
      Event* ev = Find(events[i]);
      if (ev == nullptr || (ev->type & EVT_NOTIFY_SIGNAL) != 0) {
        *index = i;
        call.Fault(ev == nullptr ? Misuse(events[i]) : "WaitForEvent on an EVT_NOTIFY_SIGNAL event");
        return EFI_INVALID_PARAMETER;
      }
      if (Poll(*ev)) {
        *index = i;
        return EFI_SUCCESS;
      }
    }
    // Single processor: only a timer can change anything now. Move the clock
    // to the next one rather than spin.
    std::optional<std::uint64_t> due = NextTimerDue();
    if (!due) {
      call.Fault("WaitForEvent would never return: none of its events is signalled and no timer is armed");
      return EFI_NOT_READY;
    }
    // Other timers due at the same time also fire before the next poll, so the array order decides
    // which event is reported, not the firing order.
    while (FireNextTimer(*due)) {
    }
  }
  call.Fault("WaitForEvent gave up after " + std::to_string(kMaxWaitSteps) +
             " timer expiries without one of its events being signalled");
  return EFI_NOT_READY;
}

// --- Timers and the clock ----------------------------------------------------------

EFI_STATUS EventCore::SetTimer(const ServiceCall& call, EFI_EVENT e, EFI_TIMER_DELAY type, UINT64 trigger_time) {
  Event* ev = Find(e);
  if (ev == nullptr) {
    call.Fault(Misuse(e));
    return EFI_INVALID_PARAMETER;
  }
  if ((ev->type & EVT_TIMER) == 0) {
    call.Fault("SetTimer of an event without EVT_TIMER");
    return EFI_INVALID_PARAMETER;
  }
  // A trigger time of 0 means one timer tick, for both relative and periodic timers.
  const std::uint64_t interval = trigger_time == 0 ? kTimerTickPeriod : trigger_time;
  switch (type) {
    case TimerCancel:
      // Only future expiries stop. A notification that is already queued still runs.
      ev->armed = false;
      return EFI_SUCCESS;
    case TimerRelative:
      ev->armed = true;
      // A period of 0 marks a one-shot timer, which FireNextTimer disarms after it fires.
      ev->period = 0;
      ev->due = SaturatingAdd(now_, interval);
      return EFI_SUCCESS;
    case TimerPeriodic:
      ev->armed = true;
      ev->period = interval;
      // The first expiry comes one full period from now, not at once.
      ev->due = SaturatingAdd(now_, interval);
      return EFI_SUCCESS;
  }
  call.Fault("SetTimer type " + std::to_string(static_cast<unsigned>(type)) + " is not a timer delay type");
  return EFI_INVALID_PARAMETER;
}

// Gives the earliest due time among the armed timers, or nothing when none is armed.
std::optional<std::uint64_t> EventCore::NextTimerDue() const {
  std::optional<std::uint64_t> next;
  for (const auto& [id, ev] : events_) {
    if (ev.armed && (!next || ev.due < *next)) next = ev.due;
  }
  return next;
}

// Fires at most one timer due at or before limit and tells whether it did. Callers loop on it, so
// the timers are chosen afresh after each notification.
bool EventCore::FireNextTimer(std::uint64_t limit) {
  if (!TimerInterruptLive()) return false;
  Event* next = nullptr;
  for (auto& [id, ev] : events_) {  // creation order breaks ties
    if (ev.armed && ev.due <= limit && (next == nullptr || ev.due < next->due)) next = &ev;
  }
  if (next == nullptr) return false;
  // The clock jumps to the due time but does not go back: a timer due at 100 that fires late at
  // 130 leaves it at 130.
  now_ = std::max(now_, next->due);
  if (next->period != 0) {
    // Counted from the old due time, so a late expiry causes no drift. Due at 100 with period 50
    // and fired at 130, the timer is next due at 150. Periods missed meanwhile fire one by one.
    next->due = SaturatingAdd(next->due, next->period);
  } else {
    next->armed = false;
    // Only one-shot expiries are added to signals_ here; periodic ones are not.
    signals_.push_back({"timer of " + Describe(*next), "platform", now_});
  }
  // The timer is re-armed or disarmed before its notification runs, so a SetTimer call made inside
  // the notification is not overwritten.
  MarkSignalled(*next);
  DispatchPending();
  return true;
}

bool EventCore::TimerInterruptLive() const {
  // The timer interrupt stops with boot services, and waits while
  // interrupts are disabled.
  return !exited_ && !timer_stopped_ && platform_.hardware().InterruptsEnabled();
}

// Takes only timers that are already due, so the clock does not move.
void EventCore::FireDueTimers() {
  while (FireNextTimer(now_)) {
  }
}

// Stops at each expiry on the way. From 0, advancing by 100 with a periodic timer of 40 fires it
// at 40 and 80 and ends at 100. With the timer interrupt off, nothing fires but the clock still
// moves, leaving timers overdue.
void EventCore::AdvanceClock(std::uint64_t ticks_100ns) {
  const std::uint64_t target = SaturatingAdd(now_, ticks_100ns);
  while (FireNextTimer(target)) {
  }
  // A notification may have advanced the clock past target itself, so the later time is kept.
  now_ = std::max(now_, target);
}

void EventCore::SetSameTplOrderReversed(bool reversed) {
  // The order may change only while nothing is queued; otherwise the program aborts.
  if (!pending_.empty()) {
    std::fprintf(stderr, "dxesim: the same-TPL order changed with notifications pending\n");
    std::abort();
  }
  same_tpl_reversed_ = reversed;
}

// --- TPL -----------------------------------------------------------------------------

EFI_TPL EventCore::Raise(const ServiceCall& call, EFI_TPL new_tpl) {
  // The old level is returned in every case. After a refused raise it equals the current level, so
  // a matching RestoreTPL does not change it.
  const EFI_TPL old = current_tpl_;
  if (new_tpl > TPL_HIGH_LEVEL) {
    call.Fault("RaiseTPL to " + TplText(new_tpl) + ", above TPL_HIGH_LEVEL; the TPL stays " + TplText(old));
    return old;
  }
  if (new_tpl < old) {
    call.Fault("RaiseTPL to " + TplText(new_tpl) + ", below the current " + TplText(old) + "; the TPL stays");
    return old;
  }
  // Raising to TPL_HIGH_LEVEL disables interrupts.
  if (new_tpl == TPL_HIGH_LEVEL && old < TPL_HIGH_LEVEL) platform_.hardware().SetInterruptsEnabled(false);
  // Nothing is dispatched here, because raising the level cannot release a waiting notification.
  current_tpl_ = new_tpl;
  return old;
}

void EventCore::Restore(const ServiceCall& call, EFI_TPL old_tpl) {
  if (old_tpl > current_tpl_) {
    call.Fault("RestoreTPL to " + TplText(old_tpl) + ", above the current " + TplText(current_tpl_) +
               "; the TPL stays");
    return;
  }
  // Worked out before current_tpl_ is overwritten.
  const bool leaves_high_level = current_tpl_ == TPL_HIGH_LEVEL && old_tpl < TPL_HIGH_LEVEL;
  current_tpl_ = old_tpl;
  if (leaves_high_level) {
    // Restoring from TPL_HIGH_LEVEL enables interrupts: a timer interrupt
    // that came due meanwhile is taken now.
    platform_.hardware().SetInterruptsEnabled(true);
    // The level is already lowered here, so notifications of these timers can run as each one
    // fires.
    FireDueTimers();
  }
  // Needed even after FireDueTimers, which dispatches only when a timer fires. Notifications
  // queued earlier are released here.
  DispatchPending();
}

// Unlike Raise, this accepts a lower level without a fault, keeping the current one, and it leaves
// the interrupt state alone.
EFI_TPL EventCore::RaiseInternal(EFI_TPL tpl) {
  const EFI_TPL old = current_tpl_;
  current_tpl_ = std::max(current_tpl_, tpl);
  return old;
}

void EventCore::RestoreInternal(EFI_TPL tpl) {
  // The level can only go down here; a higher argument leaves it as it is, and pending
  // notifications are still dispatched.
  current_tpl_ = std::min(current_tpl_, tpl);
  DispatchPending();
}

// --- ExitBootServices ------------------------------------------------------------------

EFI_STATUS EventCore::ExitBootServicesFrom(const std::string& caller, const char* service, UINTN map_key) {
  // The service entry tests this too, but ExitBootServices below comes here directly.
  if (exited_) {
    platform_.faults().Record(caller, service, "boot services have already ended");
    return EFI_UNSUPPORTED;
  }
  if (current_tpl_ != TPL_APPLICATION) {
    platform_.faults().Record(caller, service,
                              "called at " + TplText(current_tpl_) + "; it may only be called at TPL_APPLICATION");
    return EFI_UNSUPPORTED;
  }
  // A stale key is the normal way to learn that the map changed: the loader
  // reads the memory map again and retries. Not a fault.
  if (map_key != platform_.memory().MapKey()) return EFI_INVALID_PARAMETER;
  // If the key turns out stale inside this block, boot services go on with the timer stopped. The
  // retry with a fresh key then skips the block and finishes the exit without notifying again.
  if (!exit_signalled_) {
    // The group is signalled once, even if a retry follows.
    exit_signalled_ = true;
    // The timer is stopped before the notifications run: no timer event
    // fires from here on.
    timer_stopped_ = true;
    signals_.push_back({GroupName(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES), caller, now_});
    MarkGroupSignalled(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
    // The level is TPL_APPLICATION and notifications sit above it, so all those queued are handled
    // before the key is compared again.
    DispatchPending();
    if (map_key != platform_.memory().MapKey()) {
      // Exit-boot-services notifications must not allocate or free memory:
      // the caller's memory map is stale now.
      platform_.faults().Record(caller, service, "an exit-boot-services notification changed the memory map");
      return EFI_INVALID_PARAMETER;
    }
  }
  // From here the exit cannot fail, and the service entries refuse calls.
  exited_ = true;
  timer_stopped_ = true;
  // The boot services and the consoles are gone from the system table.
  EFI_SYSTEM_TABLE* st = platform_.SystemTable();
  st->BootServices = nullptr;
  st->ConsoleInHandle = nullptr;
  st->ConIn = nullptr;
  st->ConsoleOutHandle = nullptr;
  st->ConOut = nullptr;
  st->StandardErrorHandle = nullptr;
  st->StdErr = nullptr;
  // The system table's checksum covers the pointers just cleared, so it is recomputed after them.
  platform_.UpdateTableCrcs();
  // The operating system reads the configuration table from here on.
  platform_.config().ReadAll("the operating system");
  return EFI_SUCCESS;
}

EFI_STATUS EventCore::ExitBootServices(EFI_HANDLE image, UINTN map_key) {
  (void)image;
  // Shares all checks with the service entry; faults and the group signal are recorded under the
  // name "platform".
  return ExitBootServicesFrom("platform", "ExitBootServices", map_key);
}

}  // namespace dxesim
