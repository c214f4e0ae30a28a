// picvault-cli: the harvest without the window.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/library_commands.h"
#include "cli/output.h"
#include "cli/viewer_check.h"
#include "engine/harvest_engine.h"
#include "engine/job_runner.h"
#include "follow/checks.h"
#include "follow/run_recorder.h"
#include "library/library.h"
#include "net/curl_transfer.h"
#include "net/download_url.h"
#include "net/url_parts.h"
#include "photos/photo_hosts.h"
#include "photos/photo_saver.h"
#include "picvault/build_settings.h"
#include "settings/settings.h"
#include "store/file_io.h"
#include "store/fs_path.h"
#include "store/memory_reuse.h"
#include "store/result_file.h"
#include "store/system.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_rules.h"

namespace {

using namespace picvault;
using namespace picvault::cli;

int BadUsage(const std::string& why) {
  std::fprintf(stderr, "picvault-cli: %s\nTry 'picvault-cli --help'.\n", why.c_str());
  return 2;
}

int NoGallery(const ViewerProfile& profile, const char* gallery) {
  std::fprintf(stderr, "picvault-cli: the viewer profile %s has no %s gallery\n",
               profile.name.c_str(), gallery);
  return 2;
}

std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./:=@%+,") == std::string::npos) {
    return arg;
  }
  std::string quoted = "'";
  for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command that goes on where this run stopped; a proxy's password is not printed.
std::string ResumeCommand(const std::vector<std::string>& args) {
  std::string command = "picvault-cli";
  bool resume = false;
  bool proxy_next = false;
  for (const auto& arg : args) {
    std::string shown = arg;
    if (proxy_next) {
      shown = HidePassword(arg);
    } else if (arg.starts_with("--proxy=")) {
      shown = "--proxy=" + HidePassword(arg.substr(8));
    }
    proxy_next = arg == "--proxy";
    command += ' ';
    command += Quoted(shown);
    resume = resume || arg == "--resume";
  }
  return resume ? command : command + " --resume";
}

// Account names, one a line; blanks around a name trimmed, blank lines and "#" lines skipped.
// A name given twice is harvested once: two jobs would write the same result file at once.
bool ReadAccountNames(const std::string& input, std::vector<std::string>& names) {
  std::set<std::string> seen;
  std::string text;
  if (input == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return false;
  } else {
    if (FolderExists(input)) return false;
    try {
      text = ReadWholeFile(input);
    } catch (const EFileError&) {
      return false;
    }
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string name(Trim(line));
    if (!name.empty() && !name.starts_with('#') && seen.insert(name).second) {
      names.push_back(name);
    }
  }
  return true;
}

Job MakeJob(const CommandLine& line, const ViewerProfile& profile, const std::string& account,
            const std::string& base) {
  Job job{account,
          line.gallery == CommandLine::Gallery::Popular
              ? PopularGalleryAddress(profile, base).value_or(std::string())
              : UserGalleryAddress(profile, base, account),
          base, line.output, ""};
  if (job.result_path.empty()) {
    try {
      const std::string name = ResultFileName(account);
      job.result_path =
          line.output_dir.empty() ? name : Utf8Path(FsPath(line.output_dir) / FsPath(name));
    } catch (const EFileError& e) {
      job.error = e.what() + std::string(line.gallery == CommandLine::Gallery::Input
                                             ? ""
                                             : " (give a file with --output)");
    }
  }
  if (!line.photos.empty() && job.error.empty()) {
    // The photos' folder is named as the result file is, so it too stays inside DIR.
    try {
      const std::string name = ResultFileName(account);
      job.photo_folder = Utf8Path(FsPath(line.photos) / FsPath(name.substr(0, name.size() - 4)));
    } catch (const EFileError& e) {
      job.error = "Cannot create the photo folder \"" + account + "\": not a valid file name";
    }
  }
  return job;
}

// The addresses of a result file, one a line (CR LF or LF), blank lines left out.
bool ReadAddresses(const std::string& path, std::vector<std::string>& addresses) {
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (const EFileError&) {
    return false;
  }
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string address(Trim(std::string_view(text).substr(at, end - at)));
    if (!address.empty()) addresses.push_back(address);
    at = end + 1;
  }
  return true;
}

// What a run works with once its command line, settings and profile are read.
struct Run {
  CommandLine line;
  Settings settings;
  std::shared_ptr<const ViewerProfile> profile;
  std::string base;  // the viewer
  RunOptions options;
};

// The settings and the viewer profile the command line asks for; an exit status when one of
// them keeps the run from starting (said on standard error).
std::variant<Run, int> PrepareRun(const CommandLine& parsed) {
  Run run{parsed, {}, nullptr, {}, {}};
  std::vector<SettingProblem> problems;
  run.settings = LoadSettings(&problems, parsed.settings);
  bool blocked = false;
  for (const auto& problem : problems) {
    std::fprintf(stderr, "picvault-cli: %s\n", problem.text.c_str());
    blocked = blocked || problem.blocking;
  }
  if (blocked) {
    std::fputs("Try 'picvault-cli --help'.\n", stderr);
    return 2;
  }
  try {
    run.profile = ProfileOf(run.settings);
  } catch (const EProfileError& e) {
    // FILE:LINE: what is wrong, as editors and compilers say it.
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  // The fixed galleries are the profile's.
  if (run.line.gallery == CommandLine::Gallery::Pod) {
    if (run.profile->pod.empty()) return NoGallery(*run.profile, "Pod");
    run.line.account = std::string(Trim(run.profile->pod));
  } else if (run.line.gallery == CommandLine::Gallery::Popular && run.profile->popular.empty()) {
    return NoGallery(*run.profile, "popular");
  }
  run.options.policy = run.settings.policy;
  run.options.policy.headers = run.profile->headers;
  run.options.profile = run.profile;
  run.options.mode = run.line.mode;
  run.options.max_pages = run.line.max_pages;
  run.base = ViewerBaseOf(run.settings, *run.profile);
  return run;
}

bool ReadyToFetch() {
  try {
    EnsureDownloadServiceReady();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picvault-cli: %s\n", e.what());
    return false;
  }
}

// --check: the gallery's first pages and photo looked at, nothing harvested.
int CheckGallery(const Run& run, const StopOnSignal& signals) {
  const CommandLine& line = run.line;
  const std::string first_url =
      line.gallery == CommandLine::Gallery::Popular
          ? PopularGalleryAddress(*run.profile, run.base).value_or(std::string())
          : UserGalleryAddress(*run.profile, run.base, line.account);
  if (!ReadyToFetch()) return 1;
  const int status = CheckViewer({line.account, first_url, run.base}, run.settings, *run.profile,
                                 stdout, signals.token());
  if (const int signal = signals.received()) return 128 + signal;
  return status;
}

// The accounts to harvest, or the addresses whose photos to save (--list); an exit status when
// they cannot be read.
std::optional<int> GatherWork(const CommandLine& line, std::vector<std::string>& accounts,
                              std::vector<std::string>& listed) {
  if (line.gallery == CommandLine::Gallery::Input) {
    if (!ReadAccountNames(line.input, accounts)) {
      return BadUsage("cannot read the account names in \"" + line.input + "\"");
    }
  } else if (line.gallery == CommandLine::Gallery::List) {
    if (!ReadAddresses(line.list, listed)) {
      return BadUsage("cannot read the addresses in \"" + line.list + "\"");
    }
  } else {
    accounts.push_back(line.account);
  }
  if (!line.output_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(FsPath(line.output_dir), error);
    if (error || !FolderExists(line.output_dir)) {
      std::fprintf(stderr, "picvault-cli: cannot create the folder \"%s\": %s\n",
                   line.output_dir.c_str(), error ? error.message().c_str() : "not a folder");
      return 1;
    }
  }
  return std::nullopt;
}

// One saver for the whole run (its transfers at once are the process's, whatever the jobs),
// when photos are asked for; an exit status when it cannot start.
std::variant<std::unique_ptr<PhotoSaver>, int> StartPhotos(const Run& run, Output& output,
                                                           const StopOnSignal& signals) {
  if (run.line.photos.empty()) return std::unique_ptr<PhotoSaver>();
  PhotoSaverOptions options{run.settings.policy,           run.settings.photos.jobs,
                            run.settings.photos.max_bytes, ViewerOnPrivateNetwork(run.base),
                            run.profile->photo_headers,    run.base + "/"};
  try {
    return std::make_unique<PhotoSaver>(
        options, [&output](const PhotoEnd& end) { output.Photo(end); },
        [&output](const PhotoCounts& counts) { output.PhotoProgress(counts); }, signals.token());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picvault-cli: %s\n", e.what());
    return 1;
  }
}

// Every account harvested, `jobs` at once; their outcomes in the accounts' order.
std::vector<Outcome> HarvestAccounts(const Run& run, const std::vector<std::string>& accounts,
                                     Output& output, const std::string& resume_command,
                                     const StopOnSignal& signals) {
  std::vector<Outcome> outcomes(accounts.size());
  const bool many = run.line.gallery == CommandLine::Gallery::Input;
  // Each run into the library, beside the output; a library that cannot take them is said once.
  RunRecorder recorder(
      LibraryPath(run.settings.library),
      [&output](const std::string& text) { output.Note("picvault-cli: " + text); },
      LibraryPlace{run.settings.machine, run.settings.archive});
  std::vector<std::unique_ptr<RecordingSink>> sinks(accounts.size());
  RunJobs(
      accounts.size(), many ? run.line.jobs : 1,
      [&](std::size_t i, FetchTurns& turns) -> std::optional<PagesRead> {
        Job job = MakeJob(run.line, *run.profile, accounts[i], run.base);
        sinks[i] =
            std::make_unique<RecordingSink>(output, recorder, kCliFace, RecordingSink::Kind{});
        return PagesRead(std::move(job), run.options, *sinks[i], signals.token(), &turns);
      },
      [&](std::size_t i, const Job& job, const Outcome& outcome) {
        outcomes[i] = outcome;
        output.Finished(job, outcome, resume_command);
      });
  return outcomes;
}

int HarvestAll(Run& run, const std::vector<std::string>& args, const StopOnSignal& signals) {
  const CommandLine& line = run.line;
  std::vector<std::string> accounts, listed;
  if (const auto status = GatherWork(line, accounts, listed)) return *status;
  if (!ReadyToFetch()) return 1;
  const bool many = line.gallery == CommandLine::Gallery::Input;
  Output output(line.jsonl ? Output::Format::JsonLines
                           : (many ? Output::Format::Tabbed : Output::Format::Plain),
                many, static_cast<int>(accounts.size()), line.mode);
  const std::string resume_command = ResumeCommand(args);
  auto started = StartPhotos(run, output, signals);
  if (const int* status = std::get_if<int>(&started)) return *status;
  const std::unique_ptr<PhotoSaver> photos = std::move(std::get<0>(started));
  run.options.photos = photos.get();
  if (photos && !listed.empty()) photos->Add(line.photos, "", listed);

  const std::vector<Outcome> outcomes =
      HarvestAccounts(run, accounts, output, resume_command, signals);
  int complete = 0;
  bool resumable = false;
  for (const auto& outcome : outcomes) {
    complete += EndedAsAsked(outcome) ? 1 : 0;
    resumable = resumable || outcome.resumable;
  }
  if (many) {
    output.Summary(complete, static_cast<int>(accounts.size()),
                   resumable ? resume_command : std::string());
  }
  bool photos_failed = false;
  if (photos) {
    photos->Finish();  // at once after a signal: what is on its way stays in its .part
    const PhotoCounts counts = photos->Counts();
    output.PhotoSummary(counts);
    photos_failed = counts.failed > 0;
  }
  if (const int signal = signals.received()) return 128 + signal;
  return complete == static_cast<int>(accounts.size()) && !photos_failed ? 0 : 1;
}

// The library's commands but --follow, which reads its settings as a harvest would: they need
// only settings that can be used.
int LibraryCommand(const CommandLine& line) {
  std::vector<SettingProblem> problems;
  const Settings settings = LoadSettings(&problems, line.settings);
  bool blocked = false;
  for (const auto& problem : problems) {
    std::fprintf(stderr, "picvault-cli: %s\n", problem.text.c_str());
    blocked = blocked || problem.blocking;
  }
  if (blocked) return 2;
  StopOnSignal signals;  // before any other thread exists
  return RunLibraryCommand({line, settings, signals.token(), [&] { return signals.received(); }});
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedPageMemory();
  PrepareStandardStreams();
  MakeRoomForOpenFiles();
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  const auto parsed = ParseCommandLine(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) return BadUsage(error->message);
  const CommandLine& line = std::get<CommandLine>(parsed);
  if (line.action == CommandLine::Action::Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.action == CommandLine::Action::Version) {
    std::puts("picvault-cli " PICVAULT_VERSION);
    return 0;
  }
  if (line.library != CommandLine::Library::None && line.library != CommandLine::Library::Follow) {
    return LibraryCommand(line);
  }
  auto prepared = PrepareRun(line);
  if (const int* status = std::get_if<int>(&prepared)) return *status;
  Run& run = std::get<Run>(prepared);
  if (line.library == CommandLine::Library::Follow) {
    return RunLibraryCommand({line, run.settings, {}, [] { return 0; }});
  }
  StopOnSignal signals;  // before any other thread exists
  if (run.line.check) return CheckGallery(run, signals);
  return HarvestAll(run, args, signals);
}
