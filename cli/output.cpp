#include "cli/output.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "viewer/page_chain.h"

namespace picvault::cli {

namespace {

std::string Kilobytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  return text;
}

// The live line of a single harvest: "page 3  97.7 KB  150 addresses".
std::string PageLine(int page, std::uint64_t bytes, std::size_t addresses) {
  return "page " + std::to_string(page) + "  " + Kilobytes(bytes) + "  " +
         std::to_string(addresses) + " addresses";
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void Output::StandardOutput::Write(std::string_view text) {
  if (text.empty()) return;
  std::unique_lock lock(mutex_);
  pending_ += text;
  if (writing_) return;  // the thread writing takes it with what it writes next
  writing_ = true;
  while (!pending_.empty()) {
    written_.clear();
    written_.swap(pending_);
    lock.unlock();
    // Whole lines in one write; a reader that went away is no reason to stop the harvest.
    WriteStandardOutput(written_);
    lock.lock();
  }
  writing_ = false;
}

namespace {}  // namespace

Output::Output(Format format, bool many, int accounts, Mode mode)
    : format_(format),
      many_(many),
      accounts_(accounts),
      mode_(mode),
      live_(StandardErrorIsTerminal()) {}

// Builds the whole batch as one text, so it reaches standard output unbroken by other accounts'
// lines. pages runs parallel to addresses and is read only for JSON Lines, where it needs an entry
// for each address.
void Output::Addresses(const Job& job, std::span<const std::string> addresses,
                       std::span<const int> pages) {
  std::string text;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    switch (format_) {
      case Format::Plain:
        text += addresses[i];
        break;
      case Format::Tabbed:
        text.append(job.account).append(1, '\t').append(addresses[i]);
        break;
      case Format::JsonLines:
        // An indent of -1 keeps the record on one line, and the replace handler puts a substitute
        // character for invalid UTF-8, where the default would throw.
        text +=
            nlohmann::ordered_json{
                {"account", job.account}, {"page", pages[i]}, {"address", addresses[i]}}
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    }
    text += '\n';
  }
  found_ += addresses.size();
  stdout_.Write(text);
}

void Output::Receiving(const Job&, int page, std::uint64_t bytes, std::size_t addresses) {
  // With many accounts the live line shows totals instead, so the bytes of a single page are not
  // shown.
  if (!live_ || many_) return;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_live_ < std::chrono::milliseconds(100)) return;
  last_live_ = now;
  page_live_ = PageLine(page, bytes, addresses);
  ShowLive();
}

void Output::PageDone(const Job&, int page, std::size_t bytes, std::size_t addresses) {
  std::lock_guard lock(mutex_);
  // With many accounts a finished page only refreshes the totals on a terminal; elsewhere it
  // prints nothing, and the accounts are reported as they end.
  if (many_) {
    if (live_) {
      page_live_ = std::to_string(done_) + " of " + std::to_string(accounts_) + " accounts done, " +
                   Plural(found_, "address", "addresses") + " found";
      ShowLive();
    }
    return;
  }
  const std::string text = "page " + std::to_string(page) + ": " + std::to_string(bytes) +
                           " bytes, " + std::to_string(addresses) + " addresses";
  if (live_) {
    page_live_ = PageLine(page, bytes, addresses);
    ShowLive();
  } else {
    ErrorLine(text);
  }
}

void Output::Retrying(const Job& job, int page, const std::string& text) {
  std::lock_guard lock(mutex_);
  ErrorLine((many_ ? job.account + ": " : std::string()) + "page " + std::to_string(page) + ": " +
            text);
}

void Output::Moved(const Job& job, const std::string& new_base) {
  std::lock_guard lock(mutex_);
  ErrorLine((many_ ? job.account + ": " : std::string()) + ViewerMovedText(new_base));
}

// Builds the record and the message before taking the lock, then counts and writes them together.
// Outside JSON Lines the record stays empty and Write ignores it.
void Output::Finished(const Job& job, const Outcome& outcome, const std::string& resume_command) {
  const bool complete = outcome.ending == Ending::Complete ||
                        outcome.ending == Ending::ReachedSaved || outcome.ending == Ending::Empty;
  std::string record;
  if (format_ == Format::JsonLines) {
    nlohmann::ordered_json json{{"account", job.account},
                                {"pages", outcome.pages},
                                {"addresses", outcome.addresses},
                                {"complete", complete},
                                {"ended", EndingWord(outcome)}};
    if (mode_ == Mode::Update && complete) {
      // Without outcome.update there is no separate count of new addresses, so all of them are
      // given as new.
      json["new"] = outcome.update ? outcome.new_addresses : outcome.addresses;
    }
    if (!complete) json["error"] = EndingText(outcome);
    if (!outcome.kept_page.empty()) json["kept_page"] = outcome.kept_page;
    record = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::string line;
  if (!many_) {
    line = "picvault-cli: " + Plural(outcome.pages, "page", "pages") + " fetched, " +
           Plural(outcome.addresses, "address", "addresses") + " found; " + EndingText(outcome);
  } else if (outcome.ending == Ending::Failed) {
    // Page 0 means that no page can be named: at_page 3 gives "name: failed at page 3: cause",
    // at_page 0 gives "name: failed: cause".
    line = job.account + ": " +
           (outcome.at_page > 0 ? "failed at page " + std::to_string(outcome.at_page) + ": "
                                : std::string("failed: ")) +
           outcome.error;
  } else if (outcome.ending == Ending::NotUnderstood) {
    line = job.account + ": " + EndingText(outcome);
  } else if (outcome.ending == Ending::Complete && !outcome.update) {
    line = job.account + ": " + Plural(outcome.pages, "page", "pages") + ", " +
           Plural(outcome.addresses, "address", "addresses") + ", complete";
  } else {
    line = job.account + ": " + Plural(outcome.pages, "page", "pages") + ", " +
           Plural(outcome.addresses, "address", "addresses") + ", " + EndingText(outcome);
  }
  // With many accounts the command is left to Summary, which gives it once for the run.
  if (outcome.resumable && !many_) line += "; resume with: " + resume_command;
  std::lock_guard lock(mutex_);
  ++done_;
  tally_.Count(outcome);
  // Write takes its own lock while mutex_ is held. That can't deadlock as long as Write never asks
  // for mutex_.
  stdout_.Write(record);
  ErrorLine(line);
  if (!outcome.kept_page.empty()) {
    ErrorLine((many_ ? job.account + ": " : std::string("picvault-cli: ")) + "page " +
              std::to_string(outcome.at_page) + " is kept in " + outcome.kept_page);
  }
  if (many_ && live_) {
    page_live_ = std::to_string(done_) + " of " + std::to_string(accounts_) + " accounts done, " +
                 Plural(found_, "address", "addresses") + " found";
    ShowLive();
  }
}

// An account can count as challenged and also under its ending, so these figures need not add up
// to the number of accounts. Finished calls this with mutex_ held.
void Output::Tally::Count(const Outcome& outcome) {
  empty += outcome.ending == Ending::Empty ? 1 : 0;
  not_understood += outcome.ending == Ending::NotUnderstood ? 1 : 0;
  challenged += outcome.challenged ? 1 : 0;
}

void Output::Note(const std::string& line) {
  std::lock_guard lock(mutex_);
  ErrorLine(line);
}

// Parts that are zero are left out. A full line reads "picvault-cli: 8 of 10 accounts complete (1
// of them empty), 1 not understood, 1 challenged, 900 addresses found".
void Output::Summary(int complete, int accounts, const std::string& resume_command) {
  std::lock_guard lock(mutex_);
  std::string line = "picvault-cli: " + std::to_string(complete) + " of " +
                     Plural(accounts, "account", "accounts") + " complete";
  // How the accounts that read no gallery ended.
  if (tally_.empty > 0) line += " (" + std::to_string(tally_.empty) + " of them empty)";
  if (tally_.not_understood > 0)
    line += ", " + std::to_string(tally_.not_understood) + " not understood";
  if (tally_.challenged > 0) line += ", " + std::to_string(tally_.challenged) + " challenged";
  line += ", " + Plural(found_, "address", "addresses") + " found";
  if (!resume_command.empty()) line += "; resume with: " + resume_command;
  ErrorLine(line);
}

void Output::Photo(const PhotoEnd& end) {
  // Indexed by the number of the result, so the words must stay in the order of PhotoEnd::Result.
  static constexpr const char* kResults[] = {"saved", "already there", "failed"};
  std::string record;
  if (format_ == Format::JsonLines) {
    nlohmann::ordered_json json{{"account", end.account},
                                {"address", end.address},
                                {"file", end.path},
                                {"bytes", end.bytes},
                                {"result", kResults[static_cast<int>(end.result)]}};
    if (!end.cause.empty()) json["cause"] = end.cause;
    record = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::lock_guard lock(mutex_);
  stdout_.Write(record);
  if (end.result == PhotoEnd::Result::Failed) {
    ErrorLine("photo failed: " + end.address + ": " + end.cause);
    // ErrorLine has wiped the live line, so it is drawn again below the message.
    ShowLive();
  }
}

void Output::PhotoProgress(const PhotoCounts& counts) {
  if (!live_) return;
  char text[128];
  // The rate is an average since photos_began_, not the speed of the moment: 52428800 bytes after
  // 10 seconds show as "50.0 MB  5.0 MB/s".
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - photos_began_).count();
  const double mb = static_cast<double>(counts.bytes) / (1 << 20);
  std::snprintf(text, sizeof text, "photos %zu of %zu  %.1f MB  %.1f MB/s", counts.done(),
                counts.known, mb, seconds > 0 ? mb / seconds : 0.0);
  std::lock_guard lock(mutex_);
  photo_live_ = text;
  ShowLive();
}

void Output::PhotoSummary(const PhotoCounts& counts) {
  std::lock_guard lock(mutex_);
  ErrorLine("photos: " + std::to_string(counts.saved) + " saved, " +
            std::to_string(counts.already_there) + " already there, " +
            std::to_string(counts.failed) + " failed");
}

// Draws both kinds of progress from their last texts, so an update of one keeps the other in view.
// The caller holds mutex_, as for ErrorLine and LiveLine.
void Output::ShowLive() {
  if (!live_) return;
  if (page_live_.empty() && photo_live_.empty()) return;
  LiveLine(page_live_.empty()    ? photo_live_
           : photo_live_.empty() ? page_live_
                                 : page_live_ + "  |  " + photo_live_);
}

void Output::ErrorLine(const std::string& text) {
  const std::string line = (live_shown_ ? "\r\x1b[K" : "") + text + "\n";
  live_shown_ = false;
  WriteStandardError(line);
}

void Output::LiveLine(const std::string& text) {
  live_shown_ = true;
  WriteStandardError("\r\x1b[K" + text);
}

}  // namespace picvault::cli
