#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "harvest/page_rules.h"
#include "picvault/build_settings.h"
#include "platform/settings.h"

namespace picvault::cli {

const char kUsage[] =
    "usage: picvault-cli [OPTIONS] (ACCOUNT | --pod | --popular | --input FILE)\n"
    "\n"
    "Harvests the full-size photo addresses of a gallery: ACCOUNT's, the \"photooftheday\"\n"
    "gallery (--pod), the popular one (--popular), or those of every account named in FILE.\n"
    "Addresses are printed as they are found; the result file holds every address printed,\n"
    "written once per page. Passing faults of the viewer are retried.\n"
    "\n"
    "  --viewer HOST[:PORT]  the gallery viewer, also as http://HOST[:PORT]/ (default:\n"
    "                        PICVAULT_VIEWER_HOST, else " PICVAULT_DEFAULT_VIEWER_HOST
    ")\n"
    "  --output FILE         the result file (default: ACCOUNT.txt, photooftheday.txt or\n"
    "                        popular.txt in the output folder)\n"
    "  --output-dir DIR      the folder of the result and resume files, made when missing\n"
    "                        (default: the current folder)\n"
    "  --input FILE          harvest every account named in FILE, one a line (blank lines,\n"
    "                        lines starting with # and repeated names are skipped; - is\n"
    "                        standard input); each address is printed as ACCOUNT<TAB>ADDRESS\n"
    "  --jobs N              accounts harvested at once with --input, 1 to 32 (default 4)\n"
    "  --update              harvest only what is new: stop after the first page that holds\n"
    "                        an address already in the result file and put the new addresses\n"
    "                        before the old lines; an update that ends early saves nothing\n"
    "  --resume              go on where a run that ended early stopped (its resume file,\n"
    "                        RESULT.resume, says where), appending to the result file\n"
    "  --retries N           retries of a page after a passing fault (default:\n"
    "                        PICVAULT_RETRIES, else 4; 0 = none)\n"
    "  --max-page-mb N       largest page in MiB, decompressed (default: PICVAULT_MAX_PAGE_MB,\n"
    "                        else 128)\n"
    "  --max-pages N         end after N pages\n"
    "  --jsonl               print JSON Lines: {\"account\",\"page\",\"address\"} per address\n"
    "                        and {\"account\",\"pages\",\"addresses\",\"complete\"} per account\n"
    "  --help, --version\n"
    "\n"
    "Settings: PICVAULT_VIEWER_HOST, PICVAULT_RETRIES, PICVAULT_RETRY_BASE_MS,\n"
    "PICVAULT_MAX_PAGE_MB, PICVAULT_CONNECT_TIMEOUT, PICVAULT_STALL_TIMEOUT, from the\n"
    "environment or, as NAME=VALUE lines, from the settings file\n"
    "$XDG_CONFIG_HOME/picvault/picvault.conf (~/.config/picvault/picvault.conf); an option\n"
    "wins over the environment, the environment over the file.\n"
    "\n"
    "A run that ends early writes RESULT.resume and says how to resume. SIGINT or SIGTERM\n"
    "stops it (a second SIGINT at once).\n"
    "\n"
    "Exit status: 0 when every gallery ended as asked (its last page, --max-pages, or an\n"
    "update's saved addresses), 1 when one failed, 2 on bad usage, 130 after SIGINT and 143\n"
    "after SIGTERM.\n";

std::variant<CommandLine, UsageError> ParseCommandLine(const std::vector<std::string>& args,
                                                       const std::string& viewer_host) {
  CommandLine line;
  std::string viewer;
  std::optional<std::string> account;
  bool pod = false, popular = false, update = false, resume = false, help = false, version = false;

  CLI::App app;
  app.set_help_flag();
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option("--viewer", viewer);
  auto* output = app.add_option("--output", line.output);
  auto* output_dir = app.add_option("--output-dir", line.output_dir);
  auto* input = app.add_option("--input", line.input);
  app.add_option("--jobs", line.jobs)->check(CLI::Range(1, 32));
  auto* update_flag = app.add_flag("--update", update);
  auto* resume_flag = app.add_flag("--resume", resume);
  app.add_option("--retries", line.retries)->check(CLI::Range(0, 100));
  app.add_option("--max-page-mb", line.max_page_mb)->check(CLI::Range(1, 1 << 20));
  app.add_option("--max-pages", line.max_pages)->check(CLI::Range(1, 1 << 30));
  app.add_flag("--jsonl", line.jsonl);
  app.add_flag("--pod", pod);
  app.add_flag("--popular", popular);
  app.add_option("account", account);
  update_flag->excludes(resume_flag);
  output->excludes(output_dir);
  output->excludes(input);

  std::vector<const char*> argv{"picvault-cli"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return UsageError{e.what()};
  }
  if (help) {
    line.action = CommandLine::Action::Help;
    return line;
  }
  if (version) {
    line.action = CommandLine::Action::Version;
    return line;
  }

  const int galleries =
      (account ? 1 : 0) + (pod ? 1 : 0) + (popular ? 1 : 0) + (input->count() > 0 ? 1 : 0);
  if (galleries == 0) return UsageError{"name an account, or --pod, --popular or --input FILE"};
  if (galleries > 1)
    return UsageError{"one gallery at a time: an account, --pod, --popular or --input"};
  if (account) {
    line.account = std::string(Trim(*account));
    if (line.account.empty()) return UsageError{"the account name is blank"};
  } else if (pod) {
    line.gallery = CommandLine::Gallery::Pod;
    line.account = "photooftheday";
  } else if (popular) {
    line.gallery = CommandLine::Gallery::Popular;
    line.account = "popular";
  } else {
    line.gallery = CommandLine::Gallery::Input;
    if (line.input.empty()) return UsageError{"--input needs a file name, or - for standard input"};
  }
  if (output->count() > 0 && line.output.empty()) return UsageError{"--output needs a file name"};
  if (output_dir->count() > 0 && line.output_dir.empty()) {
    return UsageError{"--output-dir needs a folder name"};
  }
  if (viewer.empty()) {
    line.viewer_host = viewer_host;
  } else if (const auto host = ViewerHostFromText(viewer)) {
    line.viewer_host = *host;
  } else {
    return UsageError{"--viewer takes HOST, HOST:PORT or http://HOST[:PORT]/"};
  }
  if (update) line.mode = Mode::Update;
  if (resume) line.mode = Mode::Resume;
  return line;
}

}  // namespace picvault::cli
