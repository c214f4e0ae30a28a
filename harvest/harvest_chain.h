#pragma once

#include <stop_token>

#include "platform/settings.h"

namespace picvault {

// One harvest as its workers see it, from the start command to its end: the settings it was
// started with (read once, when it starts), the stop that ends it, and its workers still to
// report. Touched on the user-interface thread only, except `settings`, which does not change
// once the chain exists.
struct HarvestChain {
  Settings settings;
  std::stop_source stop;
  int pages_started = 0;
  int workers = 0;  // started and not yet reported
};

}  // namespace picvault
