#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "engine/harvest_engine.h"

namespace picvault {

// Reads job `index`'s pages (PagesRead, given `turns`), or leaves the job out (nothing).
using ReadJob = std::function<std::optional<PagesRead>(std::size_t index, FetchTurns& turns)>;
// Hears how job `index` ended, once its end is written out.
using JobDone = std::function<void(std::size_t index, const Job& job, const Outcome& outcome)>;

// Whether jobs get ready beside those fetching. Not worth it for jobs that get ready at once and
// mostly read one page (the checks of followed accounts): the threads would only take turns.
enum class Readying { kAhead, kInTurn };

// Runs `count` jobs, `at_once` fetching at a time, each on a thread of its own; with
// Readying::kAhead, up to as many again get ready meanwhile, where there are processors for
// them, each to take the turn of one that ends (one at a time, they go in their order). Once a
// job's pages are read, its end (its result file onto the disk, the resume file, the lock let
// go: about as long as a page's fetch) is written out on a thread of its own while the next job
// begins; a job with nothing to write ends where it ran, unless jobs handed over before it are
// not yet heard. `done` hears each end, one job after another, in the order they ended. Every
// job has ended and been heard when RunJobs returns.
void RunJobs(std::size_t count, int at_once, const ReadJob& read, const JobDone& done,
             Readying readying = Readying::kAhead);

}  // namespace picvault
