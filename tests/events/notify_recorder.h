// Notification functions for event tests: each run appends "<name>@<tpl>"
// to a shared log (the TPL the function runs at) and then runs an optional
// action, so that a test can read the dispatch order and act from inside a
// notification.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dxesim/events.h"
#include "dxesim/platform.h"

namespace dxesim::testing {

struct Notification {
  std::string name;
  std::vector<std::string>* log;
  std::function<void(EFI_EVENT)> action;
};

inline VOID EFIAPI RecordNotify(EFI_EVENT event, VOID* context) {
  auto* note = static_cast<Notification*>(context);
  note->log->push_back(note->name + "@" + std::to_string(Platform::Current().events().CurrentTpl()));
  if (note->action) note->action(event);
}

// Owns the notification contexts of one test.
class NotifyRecorder {
 public:
  Notification* Note(const std::string& name, std::function<void(EFI_EVENT)> action = {}) {
    notes_.push_back(std::make_unique<Notification>(Notification{name, &log, std::move(action)}));
    return notes_.back().get();
  }
  std::vector<std::string> log;

 private:
  std::vector<std::unique_ptr<Notification>> notes_;
};

}  // namespace dxesim::testing
