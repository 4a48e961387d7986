/*
 * Lets host code add named JSON sections to a platform's summary. AddReportSection stores a
 * callback under its key, and AddReportSections calls the stored callbacks when the summary is
 * built, so they report the state at that time.
 */
#include "dxesim/report_sections.h"

#include <map>
#include <memory>

#include "dxesim/standins/keep_alive.h"

namespace dxesim {
namespace {

// The sections of one platform; kept with it, so they end with it.
struct Sections {
  std::map<std::string, std::function<nlohmann::json()>> by_key;
  const Platform* owner = nullptr;
  ~Sections();
};

// The map is never deleted, so a Sections destroyed late in process exit can still erase its
// entry.
std::map<const Platform*, Sections*>& Registry() {
  static auto* registry = new std::map<const Platform*, Sections*>();
  return *registry;
}

Sections::~Sections() { Registry().erase(owner); }

}  // namespace

void AddReportSection(Platform& platform, std::string key, std::function<nlohmann::json()> section) {
  Sections*& sections = Registry()[&platform];
  if (sections == nullptr) {
    sections = &standins::KeepWithPlatform(platform, std::make_unique<Sections>());
    sections->owner = &platform;
  }
  // A repeated key replaces the earlier section.
  sections->by_key[std::move(key)] = std::move(section);
}

void AddReportSections(Platform& platform, nlohmann::json& summary) {
  // Unlike operator[], find leaves no null entry behind for a platform without sections.
  auto it = Registry().find(&platform);
  if (it == Registry().end()) return;
  for (const auto& [key, section] : it->second->by_key) summary[key] = section();
}

}  // namespace dxesim
