#include "cli/library_commands.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/output.h"
#include "desktop/notification.h"
#include "follow/checks.h"
#include "follow/run_recorder.h"
#include "library/library.h"
#include "net/curl_transfer.h"
#include "store/file_io.h"
#include "store/fs_path.h"
#include "store/result_file.h"
#include "viewer/harvest_setup.h"

namespace picvault::cli {

namespace {

int Say(const std::string& line, int status) {
  std::fprintf(status == 0 ? stdout : stderr, "%s%s\n",
               status == 0 ? "" : "picvault-cli: ", line.c_str());
  return status;
}

std::string Json(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Absolute(const std::string& path) {
  return Utf8Path(std::filesystem::absolute(FsPath(path)).lexically_normal());
}

int Follow(const LibraryRun& run, Library& library) {
  const CommandLine& line = run.line;
  FollowRequest request;
  request.name = line.account;
  try {
    request.result_path = Absolute(ResultPathFor(line, line.account));
    if (!line.photos.empty()) {
      const std::string name = ResultFileName(line.account);
      request.photo_folder =
          Absolute(Utf8Path(FsPath(line.photos) / FsPath(name.substr(0, name.size() - 4))));
    }
  } catch (const EFileError& e) {
    return Say(e.what(), 2);
  }
  // As given on the command line; the settings of the run that checks it fill in the rest.
  const auto given = [&line](const char* name) {
    const auto found = line.settings.find(name);
    return found == line.settings.end() ? std::string() : found->second;
  };
  request.viewer = given("PICVAULT_VIEWER_HOST");
  if (const std::string profile = given("PICVAULT_PROFILE"); !profile.empty()) {
    request.profile = Absolute(run.settings.profile);
  }
  if (!given("PICVAULT_COOKIES").empty()) request.cookies = Absolute(given("PICVAULT_COOKIES"));
  request.period = line.every;
  // The result file's folder is made now, as a harvest with --output-dir makes it.
  std::error_code error;
  const auto folder = FsPath(request.result_path).parent_path();
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) {
    return Say("cannot create the folder \"" + folder.string() +
                   "\": " + (error ? error.message() : std::string("not a folder")),
               1);
  }
  const bool again = library.FindFollowed(request.name).has_value();
  const std::int64_t found = ResultFileLines(request.result_path);
  library.Follow(request, found);
  std::string said = (again ? "now following " : "following ") + request.name + ", checked every " +
                     PeriodText(request.period) + ", into " + request.result_path;
  if (!request.photo_folder.empty()) said += ", its photos into " + request.photo_folder;
  if (found > 0)
    said += "; the " + Plural(found, "address", "addresses") + " it holds count as found";
  return Say(said, 0);
}

int Unfollow(const LibraryRun& run, Library& library) {
  if (!library.Unfollow(run.line.account)) {
    return Say(
        run.line.account + " is not followed (picvault-cli --following lists those that are)", 2);
  }
  return Say("no longer following " + run.line.account + "; its runs stay in the history", 0);
}

int Following(const LibraryRun& run, Library& library) {
  const Seconds now = Now();
  std::string text;
  for (const Followed& f : library.Following()) {
    const Seconds next = std::max(f.NextCheck(), now);
    if (run.line.jsonl) {
      nlohmann::ordered_json json{{"account", f.name}, {"addresses", f.photos}};
      json["new"] = f.found ? nlohmann::ordered_json(*f.found) : nullptr;
      json["checked"] = f.checked ? nlohmann::ordered_json(IsoTime(*f.checked)) : nullptr;
      json["ended"] = f.checked ? nlohmann::ordered_json(f.ending) : nullptr;
      json["message"] = f.message.empty() ? nullptr : nlohmann::ordered_json(f.message);
      json["next"] = IsoTime(next);
      text += Json(json) + "\n";
      continue;
    }
    text += f.name + ": " + Plural(f.photos, "address", "addresses");
    if (f.found) text += ", " + std::to_string(*f.found) + " new";
    if (f.checked) {
      text += "; checked " + IsoTime(*f.checked) + ", " + f.ending;
      if (!f.message.empty()) text += ": " + f.message;
    } else {
      text += "; never checked";
    }
    if (f.NeedsAttention()) text += " (needs attention)";
    text += "; next " + (next <= now ? std::string("now") : IsoTime(next)) + "\n";
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

int History(const LibraryRun& run, Library& library) {
  std::string text;
  for (const RunRecord& r : library.History(run.line.account)) {
    if (run.line.jsonl) {
      nlohmann::ordered_json json{{"run", r.id},      {"started", IsoTime(r.started)},
                                  {"face", r.face},   {"result", r.result_path},
                                  {"pages", r.pages}, {"addresses", r.addresses}};
      json["machine"] = r.machine.empty() ? nullptr : nlohmann::ordered_json(r.machine);
      json["finished"] = r.ended ? nlohmann::ordered_json(IsoTime(*r.ended)) : nullptr;
      json["new"] = r.found ? nlohmann::ordered_json(*r.found) : nullptr;
      json["ended"] = r.ended ? nlohmann::ordered_json(r.ending) : nullptr;
      json["message"] = r.message.empty() ? nullptr : nlohmann::ordered_json(r.message);
      text += Json(json) + "\n";
      continue;
    }
    text += IsoTime(r.started) + "  " + r.face + "  ";
    if (!r.machine.empty()) text += "on " + r.machine + "  ";
    text += Plural(r.pages, "page", "pages") + ", " + Plural(r.addresses, "address", "addresses");
    if (r.found) text += ", " + std::to_string(*r.found) + " new";
    text += "; " + (r.ended ? r.ending : std::string("did not end"));
    if (!r.message.empty()) text += ": " + r.message;
    text += "\n";
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

int NewAddresses(const LibraryRun& run, Library& library) {
  std::string text;
  for (const std::string& address : library.NewAddresses(run.line.account, run.line.since)) {
    text += address + "\n";
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

int UpdateFollowed(const LibraryRun& run, Library& library) {
  // What is due now, as far as this process can tell: on a shared library other machines may
  // claim some of it first, and each account is claimed before its check. Counted, not read:
  // on a shared library they are many, and the claims say which to check.
  const Seconds now = Now();
  const Library::Counts counts = library.CountFollowed(now);
  const std::int64_t due = run.line.all ? counts.followed : counts.due;
  if (due == 0) {
    std::fprintf(stderr, "picvault-cli: nothing is due (%s followed)\n",
                 Plural(counts.followed, "account", "accounts").c_str());
    return 0;
  }
  // On a server, the records' connection is opened now, beside the command's next reads: each
  // connection takes some milliseconds, and the records wait for theirs. (Not beside the
  // command's own opening: the two then take longer each, proving their password at once.)
  const std::string path = library.path();
  const LibraryPlace place{run.settings.machine, run.settings.archive};
  std::future<Library> writer;
  if (IsPostgresUri(path)) {
    try {
      writer = std::async(std::launch::async, [path, place] {
        Library opened(path);
        opened.Place(place);
        return opened;
      });
    } catch (const std::system_error&) {
      // No thread for it: the recorder opens its connection itself.
    }
  }
  std::vector<Followed> with_photos;
  if (counts.with_photos > 0) with_photos = library.FollowingWithPhotos();
  if (!run.line.all) with_photos = DueAccounts(with_photos, now);
  try {
    EnsureDownloadServiceReady();
  } catch (const std::exception& e) {
    return Say(e.what(), 1);
  }
  Output output(run.line.jsonl ? Output::Format::JsonLines : Output::Format::Tabbed, true,
                static_cast<int>(due), Mode::Update);
  std::unique_ptr<PhotoSaver> photos;
  try {
    photos = SaverForChecks(
        with_photos, run.line.settings, [&output](const PhotoEnd& end) { output.Photo(end); },
        [&output](const PhotoCounts& counts) { output.PhotoProgress(counts); }, run.stop);
  } catch (const std::exception& e) {
    return Say(e.what(), 1);
  }
  // The command's connection serves the recorder's reads: on a server, one connection fewer
  // to open before the first claim.
  RunRecorder recorder(
      path, [](const std::string& text) { Say(text, 1); }, place, std::move(library),
      std::move(writer));
  CheckRun checks;
  checks.given = run.line.settings;
  checks.photos = photos.get();
  checks.jobs = run.line.jobs;
  checks.only_due = !run.line.all;
  checks.stop = run.stop;
  checks.holder = ClaimHolder(run.settings.machine);
  checks.lease = run.settings.lease_seconds;
  // Each account's line as its check ends; the counts come from the finishing thread, one
  // report at a time.
  int asked = 0, ended_well = 0;
  std::mutex counting;
  checks.on_report = [&](const CheckReport& report) {
    std::lock_guard lock(counting);
    switch (report.result) {
      case CheckReport::Result::kChecked:
        ++asked;
        ended_well += EndedAsAsked(report.outcome) ? 1 : 0;
        output.Finished(Job{report.account, "", "", "", ""}, report.outcome, "");
        break;
      case CheckReport::Result::kLocked:
        output.Note(report.account + ": skipped: " + report.message);
        break;
      case CheckReport::Result::kCannotCheck:
        ++asked;
        output.Note(report.account + ": cannot be checked: " + report.message);
        break;
      case CheckReport::Result::kNotDue:
        break;
    }
  };
  const std::vector<CheckReport> reports = CheckDue(recorder, checks, run.line.all, due, output);
  output.Summary(ended_well, asked, "");
  bool photos_failed = false;
  if (photos) {
    photos->Finish();
    const PhotoCounts counts = photos->Counts();
    output.PhotoSummary(counts);
    photos_failed = counts.failed > 0;
  }
  if (run.line.notify) {
    if (const auto text = ChecksNotification(reports)) {
      if (const auto why = Notify({text->summary, text->body})) Say(*why, 1);
    }
  }
  if (const int signal = run.signal()) return 128 + signal;
  // The checks' records are what a check is for: one the library did not take fails the run.
  const bool recorded = recorder.Flush(std::chrono::seconds(30)) && !recorder.Unrecorded();
  return ended_well == asked && !photos_failed && recorded ? 0 : 1;
}

}  // namespace

std::string ResultPathFor(const CommandLine& line, const std::string& account) {
  if (!line.output.empty()) return line.output;
  const std::string name = ResultFileName(account);
  return line.output_dir.empty() ? name : Utf8Path(FsPath(line.output_dir) / FsPath(name));
}

int RunLibraryCommand(const LibraryRun& run) {
  using L = CommandLine::Library;
  if (run.line.library == L::Copy) {
    const std::string& from = run.line.copy.at(0);
    const std::string& to = run.line.copy.at(1);
    try {
      const CopyCounts copied = CopyLibrary(from, to);
      std::printf("copied %s and %s from %s into %s\n",
                  Plural(copied.accounts, "followed account", "followed accounts").c_str(),
                  Plural(copied.runs, "run", "runs").c_str(), WithoutPassword(from).c_str(),
                  WithoutPassword(to).c_str());
      return 0;
    } catch (const ELibraryError& e) {
      return Say(e.what(), 2);
    }
  }
  const std::string path = LibraryPath(run.settings.library);
  const LibraryPlace place{run.settings.machine, run.settings.archive};
  // The checks' downloads need libcurl set up (OpenSSL's loading, a millisecond or two): done
  // while the library opens, which on a server waits for it. Should it fail, the checks say so.
  std::jthread download_setup;
  if (run.line.library == L::UpdateFollowed) {
    try {
      download_setup = std::jthread([] {
        try {
          EnsureDownloadServiceReady();
        } catch (const std::exception&) {
        }
      });
    } catch (const std::system_error&) {
      // No thread for it: the checks set it up themselves.
    }
  }
  try {
    Library library(path);
    library.Place(place);
    // An account the library does not know is a usage error, as for any command.
    if ((run.line.library == L::New || run.line.library == L::History) &&
        !library.Knows(run.line.account)) {
      return Say(run.line.account + " is not in the library: not followed, and never harvested", 2);
    }
    switch (run.line.library) {
      case L::Follow:
        return Follow(run, library);
      case L::Unfollow:
        return Unfollow(run, library);
      case L::Following:
        return Following(run, library);
      case L::UpdateFollowed:
        return UpdateFollowed(run, library);
      case L::New:
        return NewAddresses(run, library);
      case L::History:
        return History(run, library);
      case L::None:
      case L::Copy:
        break;
    }
  } catch (const ELibraryError& e) {
    return Say(e.what(), 2);
  }
  return 2;
}

}  // namespace picvault::cli
