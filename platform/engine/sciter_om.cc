/*
 * Linear name lookups in a passport, and the fatal path that asset::asset_release takes on a
 * release below zero.
 */
#include "platform/engine/sciter_om.h"

#include <cstdlib>

#include "rtc_base/checks.h"

namespace sciter::om {

// The first entry with that name wins; nullptr when none matches.
const passport_t::method* passport_t::find_method(std::string_view n) const {
  for (const auto& m : methods) {
    if (m.name == n)
      return &m;
  }
  return nullptr;
}

const passport_t::property* passport_t::find_property(std::string_view n) const {
  for (const auto& p : properties) {
    if (p.name == n)
      return &p;
  }
  return nullptr;
}

void fatal_over_release(const char* class_name) {
  RTC_CHECK(false) << "asset released below zero: " << class_name;
  std::abort();
}

}  // namespace sciter::om
