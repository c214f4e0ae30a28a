/*
 * Turns the program's arguments into a CommandLine or a one-line UsageError. CLI11 does the first
 * pass: it writes plain values straight into the result, checks number ranges and refuses options
 * that exclude or need one another. Parse then settles the rest in a fixed order: help and
 * version, a library command, and, without one, the gallery and blank values. That order matters,
 * since a library command names no gallery and the later steps would refuse it. Options that stand
 * for a setting travel as unchecked text under the setting's name, and only when given.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <utility>

#include "follow/checks.h"
#include "library/library.h"
#include "picvault/build_settings.h"
#include "settings/settings.h"
#include "viewer/page_rules.h"

namespace picvault::cli {

// One literal built from adjacent pieces, so PICVAULT_DEFAULT_VIEWER_HOST and PICVAULT_VERSION
// must themselves be string literals. A const at namespace scope is private to its source file by
// default; the extern declaration in the header, seen first, is what lets other files link to it.
// The text repeats limits and defaults that are kept in code, such as 1 to 32 and 4 for --jobs or
// 1d for --every, so change both together.
const char kUsage[] =
    "usage: picvault-cli [OPTIONS] (ACCOUNT | --pod | --popular | --input FILE)\n"
    "       picvault-cli [OPTIONS] --photos DIR --list FILE\n"
    "       picvault-cli [OPTIONS] --check (ACCOUNT | --pod | --popular)\n"
    "\n"
    "Harvests the full-size photo addresses of a gallery: ACCOUNT's, the Pod gallery (--pod,\n"
    "\"photooftheday\"), the popular one (--popular), or those of every account named in FILE.\n"
    "Addresses are printed as they are found; the result file holds every address printed,\n"
    "written once per page. Passing faults of the viewer are retried. With --photos, the\n"
    "photos themselves are saved too.\n"
    "\n"
    "  --viewer HOST[:PORT]  the gallery viewer; http://HOST[:PORT]/ or https://HOST[:PORT]/\n"
    "                        (a bare HOST is plain HTTP; default: PICVAULT_VIEWER_HOST, else\n"
    "                        " PICVAULT_DEFAULT_VIEWER_HOST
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
    "  --ca-file FILE        trust the certificates in this PEM file instead of the system's\n"
    "                        (a private CA; default: PICVAULT_CA_FILE). Certificates are\n"
    "                        always verified, host name included\n"
    "  --proxy URL           the proxy for every request, such as http://HOST:PORT or\n"
    "                        socks5h://HOST:PORT (default: PICVAULT_PROXY, else the\n"
    "                        environment's http_proxy, https_proxy, all_proxy and no_proxy)\n"
    "  --wait SECONDS        wait at least this long between one page and the next; MIN-MAX\n"
    "                        waits a random time in that range (fractions allowed; default:\n"
    "                        PICVAULT_WAIT, else 0)\n"
    "  --user-agent TEXT     the User-Agent sent (default: PICVAULT_USER_AGENT, else\n"
    "                        Picvault/" PICVAULT_VERSION
    ")\n"
    "  --photos DIR          save the photos too, into DIR/ACCOUNT (DIR/photooftheday,\n"
    "                        DIR/popular), as soon as their page has been read; each is\n"
    "                        written to NAME.part and renamed when whole. A run that is cut\n"
    "                        short keeps its .part files and the next one goes on from them;\n"
    "                        photos already saved (the folder's .picvault-photos.jsonl says\n"
    "                        which) are not asked for again\n"
    "  --list FILE           with --photos: save the photos of the addresses in FILE (a result\n"
    "                        file) into DIR, without harvesting\n"
    "  --photo-jobs N        photo transfers at once, 1 to 16 (default: PICVAULT_PHOTO_JOBS,\n"
    "                        else 4)\n"
    "  --max-photo-mb N      largest photo in MiB (default: PICVAULT_MAX_PHOTO_MB, else 256)\n"
    "  --jsonl               print JSON Lines: {\"account\",\"page\",\"address\"} per address,\n"
    "                        {\"account\",\"pages\",\"addresses\",\"complete\",\"ended\"} per\n"
    "                        account and {\"account\",\"address\",\"file\",\"bytes\",\"result\"}\n"
    "                        per photo\n"
    "  --profile FILE        read the viewer with the rules of this viewer profile (default:\n"
    "                        PICVAULT_PROFILE, else the built-in rules, which the shipped\n"
    "                        default.profile holds); a profile that cannot be used stops the\n"
    "                        run with FILE:LINE: what is wrong\n"
    "  --cookies FILE        send the cookies of this file (the Netscape format browsers'\n"
    "                        exporters write; read, never written) with every page and photo\n"
    "                        request; cookies the viewer sets live as long as the harvest\n"
    "                        (default: PICVAULT_COOKIES)\n"
    "  --check               look at ACCOUNT's gallery instead of harvesting it: fetch its first\n"
    "                        page, its second and its first photo, say what they hold and\n"
    "                        whether they read as the profile expects (exit 0) or not (exit 1);\n"
    "                        writes no file\n"
    "  --help, --version\n"
    "\n"
    "Followed accounts (the library, $XDG_DATA_HOME/picvault/library.sqlite, on Windows\n"
    "%LOCALAPPDATA%\\Picvault\\library.sqlite, records every harvest of either face, and the\n"
    "accounts followed):\n"
    "  --follow ACCOUNT      follow ACCOUNT: its result file (--output, --output-dir, else\n"
    "                        ACCOUNT.txt here), the --viewer, --profile, --cookies and --photos\n"
    "                        given, checked every --every PERIOD (30m, 6h, 1d, 7d; default 1d).\n"
    "                        Nothing is harvested now; the addresses its result file holds\n"
    "                        count as already found. Following it again changes those\n"
    "  --unfollow ACCOUNT    follow it no more (its runs stay in the history)\n"
    "  --following           each followed account: its addresses, what its last check found\n"
    "                        new, when and how that ended, when it is next due (--jsonl: a\n"
    "                        record each)\n"
    "  --update-followed     check every followed account that is due (--all: every one), as\n"
    "                        --update does, --jobs at once; its first check takes the whole\n"
    "                        gallery, cut-off ones go on where they were. An account whose check\n"
    "                        fails is checked less often (its period doubled each time, up to\n"
    "                        7 days) until one succeeds; one another harvest holds is skipped.\n"
    "                        --notify: one desktop notification of what is new and what needs\n"
    "                        attention\n"
    "  --new ACCOUNT         the addresses the last check that found any found new, newest\n"
    "                        first (--since WHEN, a UTC date or date and time: all found since)\n"
    "  --history ACCOUNT     its runs, newest first, each with the machine it ran on\n"
    "  --library FILE|URI    the library to use: a file, or a PostgreSQL database that many\n"
    "                        machines share (postgresql://USER@HOST[:PORT]/DATABASE; its\n"
    "                        password from the URI, ~/.pgpass or PGPASSWORD, never shown)\n"
    "                        (default: PICVAULT_LIBRARY, else the above)\n"
    "  --library-copy FROM TO  copy the library FROM (a file or a URI) into TO, which must be\n"
    "                        new or empty: the followed accounts and every run\n"
    "  --machine NAME        the name this machine's runs and checks go by in a shared library\n"
    "                        (default: PICVAULT_MACHINE, else the host's name)\n"
    "  --archive FOLDER      where this machine mounts a shared library's folder: the result\n"
    "                        files and photos in it are kept relative to it, so that machines\n"
    "                        may mount it at different places (default: PICVAULT_ARCHIVE)\n"
    "With a shared library, --update-followed on several machines at once share the due\n"
    "accounts: each is claimed by one machine for its check (a lease of PICVAULT_LEASE seconds,\n"
    "default 300, renewed while it runs); a machine that dies leaves its accounts to the next\n"
    "check once its leases run out.\n"
    "\n"
    "Settings: PICVAULT_VIEWER_HOST, PICVAULT_PROFILE, PICVAULT_COOKIES, PICVAULT_RETRIES,\n"
    "PICVAULT_RETRY_BASE_MS, PICVAULT_MAX_PAGE_MB, PICVAULT_CONNECT_TIMEOUT,\n"
    "PICVAULT_STALL_TIMEOUT, PICVAULT_CA_FILE, PICVAULT_PROXY, PICVAULT_WAIT,\n"
    "PICVAULT_USER_AGENT, PICVAULT_PHOTO_JOBS, PICVAULT_MAX_PHOTO_MB, PICVAULT_LIBRARY,\n"
    "PICVAULT_MACHINE, PICVAULT_ARCHIVE, PICVAULT_LEASE, from the environment or,\n"
    "as NAME=VALUE\n"
    "lines, from the settings file $XDG_CONFIG_HOME/picvault/picvault.conf\n"
    "(~/.config/picvault/picvault.conf; on Windows %APPDATA%\\Picvault\\picvault.conf); an\n"
    "option wins over the environment, the environment\n"
    "over the file. A proxy password is best kept in the settings file, which others cannot\n"
    "read, rather than on the command line.\n"
    "\n"
    "Photo addresses on this machine or a private network are refused unless the viewer is on\n"
    "one too. A photo that fails (not found, not a picture, too large, ...) fails alone:\n"
    "\"photo failed: ADDRESS: CAUSE\"; a summary line counts them.\n"
    "\n"
    "When the viewer answers the first page with a permanent redirect (301 or 308) to another\n"
    "scheme, host or port, the rest of the gallery is asked for there, and a line says so.\n"
    "\n"
    "A page that holds no photo and no next-page link is looked at: a challenge or rate-limit\n"
    "page is retried as a passing fault, then fails the run; a first page is an empty gallery\n"
    "(when the profile tells one) or a page not understood, which fails the run, keeps the\n"
    "page beside the result file (ACCOUNT.page1.html) and leaves the result file as it was.\n"
    "\n"
    "A run that ends early writes RESULT.resume and says how to resume. SIGINT or SIGTERM\n"
    "stops it (a second SIGINT at once). A harvest holds RESULT.lock while it writes RESULT:\n"
    "a second harvest of the same file, here or in a window, fails at once.\n"
    "\n"
    "Exit status: 0 when every gallery ended as asked (its last page, --max-pages, an update's\n"
    "saved addresses, or an empty gallery) and every photo asked for was saved, 1 when one\n"
    "failed (a certificate that cannot be verified, a challenge page, a first page not\n"
    "understood among them) or a photo failed, 2 on bad usage or a setting or profile that\n"
    "cannot be used, 130 after SIGINT and 143 after SIGTERM.\n";

namespace {

// The command line's options as CLI11 takes them, and what they say once taken.
class Parser {
 public:
  // Declares the options without parsing anything. CLI11 keeps references to this object's members
  // and fills them during Parse, so a Parser must stay where it was built for as long as it is
  // used.
  Parser() {
    // Called without a name, this removes CLI11's own help flag, which would end the parse with an
    // exception and print CLI11's generated text. Help becomes a plain flag that Parse reads like
    // the others, and kUsage can be shown instead.
    app_.set_help_flag();
    app_.add_flag("-h,--help", help_);
    app_.add_flag("--version", version_);
    DeclareSettingOptions();
    DeclareRunOptions();
  }

  // Meant for one call per object: line_ and the flags gather what was found and are not reset. A
  // result is either a filled CommandLine or the first error met; later checks do not run once one
  // has failed.
  std::variant<CommandLine, UsageError> Parse(const std::vector<std::string>& args) {
    // CLI11 skips the first entry as the program name, and `args` comes without it, so a name is
    // put in front. Without it the first real argument would be lost. The pointers borrow the
    // strings in `args`, which outlive the parse.
    std::vector<const char*> argv{"picvault-cli"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    try {
      app_.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
      // Unknown options, values out of range, missing values and clashes between options end up
      // here, with CLI11's own message. That also holds when --help stands beside a faulty option,
      // as the flags are looked at after a successful parse.
      return UsageError{e.what()};
    }
    // Help wins when both flags are given. Both return before a gallery is asked for, so a bare
    // --help is not answered with "name an account".
    if (help_) line_.action = CommandLine::Action::Help;
    if (version_ && !help_) line_.action = CommandLine::Action::Version;
    if (help_ || version_) return line_;
    if (auto error = ChooseLibraryCommand()) return *error;
    // A library command ends here, before ChooseGallery, which would count no gallery and refuse
    // it. It still takes the settings given with it, such as --viewer or --library.
    if (line_.library != CommandLine::Library::None) {
      for (const auto& [name, option] : given_) {
        // Copied only when the option was on the command line. An entry for an option not given
        // would carry an empty text and could hide the value from the environment or the settings
        // file.
        if (option->count() > 0) line_.settings[name] = values_[name];
      }
      return line_;
    }
    if (auto error = ChooseGallery()) return *error;
    if (auto error = CheckValues()) return *error;
    for (const auto& [name, option] : given_) {
      if (option->count() > 0) line_.settings[name] = values_[name];
    }
    // The two flags exclude each other, so at most one of these assignments runs; with neither,
    // the mode stays Plain.
    if (update_) line_.mode = Mode::Update;
    if (resume_) line_.mode = Mode::Resume;
    return line_;
  }

 private:
  // Each option that sets a setting is taken as text; the settings reader checks it.
  void DeclareSettingOptions() {
    // Pairs an option with the setting it sets. A new option of this kind needs just a line here:
    // it is declared, remembered in given_ and handed on by Parse through the same loops.
    static constexpr std::pair<const char*, const char*> kSettingOptions[] = {
        {"--viewer", "PICVAULT_VIEWER_HOST"},
        {"--retries", "PICVAULT_RETRIES"},
        {"--max-page-mb", "PICVAULT_MAX_PAGE_MB"},
        {"--ca-file", "PICVAULT_CA_FILE"},
        {"--proxy", "PICVAULT_PROXY"},
        {"--wait", "PICVAULT_WAIT"},
        {"--user-agent", "PICVAULT_USER_AGENT"},
        {"--photo-jobs", "PICVAULT_PHOTO_JOBS"},
        {"--max-photo-mb", "PICVAULT_MAX_PHOTO_MB"},
        {"--profile", "PICVAULT_PROFILE"},
        {"--cookies", "PICVAULT_COOKIES"},
        {"--library", "PICVAULT_LIBRARY"},
        {"--machine", "PICVAULT_MACHINE"},
        {"--archive", "PICVAULT_ARCHIVE"}};
    for (const auto& [option, name] : kSettingOptions) {
      // CLI11 keeps a reference to values_[name] until the parse. That works because a std::map
      // does not move its entries when others are added; a vector or an unordered container with
      // inline entries in its place could leave the references dangling.
      given_.emplace_back(name, app_.add_option(option, values_[name]));
    }
  }

  // Declares what shapes a harvest, then the rules between those options. The pointers have to be
  // set before the rules use them, and input_ and list_ before DeclareLibraryOptions, which reads
  // them.
  void DeclareRunOptions() {
    output_ = app_.add_option("--output", line_.output);
    output_dir_ = app_.add_option("--output-dir", line_.output_dir);
    input_ = app_.add_option("--input", line_.input);
    photos_ = app_.add_option("--photos", line_.photos);
    list_ = app_.add_option("--list", line_.list);
    // Checked by CLI11 during the parse: --jobs 0 and --jobs 33 are usage errors. When the option
    // is absent the check does not run and the 4 set in CommandLine stands.
    app_.add_option("--jobs", line_.jobs)->check(CLI::Range(1, 32));
    auto* update = app_.add_flag("--update", update_);
    auto* resume = app_.add_flag("--resume", resume_);
    // The range starts at 1, so 0 cannot be typed. It stays the value for "not given", which the
    // harvest takes as no limit.
    app_.add_option("--max-pages", line_.max_pages)->check(CLI::Range(1, 1 << 30));
    app_.add_flag("--jsonl", line_.jsonl);
    auto* check = app_.add_flag("--check", line_.check);
    app_.add_flag("--pod", pod_);
    app_.add_flag("--popular", popular_);
    // The positional argument. It is bound to an optional so that no account at all can be told
    // from a blank one, which gets a message of its own in ChooseGallery.
    app_.add_option("account", account_);
    DeclareLibraryOptions(check, update, resume);
    // In CLI11 an exclusion works both ways, so naming a pair once is enough, whichever option
    // comes first on the command line.
    update->excludes(resume);
    list_->excludes(update);
    list_->excludes(resume);
    // --list reads a result file and harvests nothing, so there is no new result for --output or
    // --output-dir to place.
    list_->excludes(output_);
    list_->excludes(output_dir_);
    // Both say where the result file goes, one by its full name and one by its folder, so together
    // they could contradict each other. With --input there are many accounts, and one file name
    // cannot serve them.
    output_->excludes(output_dir_);
    output_->excludes(input_);
    // --check looks at a single gallery and writes no file, so options that name files, folders or
    // a way to continue a result are refused beside it rather than silently ignored.
    for (auto* harvest_only : {input_, list_, photos_, output_, output_dir_, update, resume}) {
      check->excludes(harvest_only);
    }
  }

  // The library's commands, each alone or with the options it takes.
  void DeclareLibraryOptions(CLI::Option* check, CLI::Option* update, CLI::Option* resume) {
    // --follow, --unfollow, --new and --history write to the same string. That is sound because
    // they exclude one another below: a command line with two of them fails the parse, so the
    // string read afterwards belongs to the one command given.
    follow_ = app_.add_option("--follow", library_account_);
    unfollow_ = app_.add_option("--unfollow", library_account_);
    following_ = app_.add_flag("--following");
    update_followed_ = app_.add_flag("--update-followed");
    new_ = app_.add_option("--new", library_account_);
    history_ = app_.add_option("--history", library_account_);
    // Takes exactly two values, FROM and then TO, in that order in line_.copy; one alone is a
    // usage error.
    copy_ = app_.add_option("--library-copy", line_.copy)->expected(2);
    every_ = app_.add_option("--every", every_text_);
    since_ = app_.add_option("--since", since_text_);
    all_ = app_.add_flag("--all", line_.all);
    notify_ = app_.add_flag("--notify", line_.notify);
    // These bonds go one way. --every without --follow is refused, while --follow without --every
    // keeps the default period of 86400 seconds, one day. The same goes for --since with --new,
    // and for --all and --notify with --update-followed.
    every_->needs(follow_);
    since_->needs(new_);
    all_->needs(update_followed_);
    notify_->needs(update_followed_);
    const std::vector<CLI::Option*> commands{follow_, unfollow_, following_, update_followed_,
                                             new_,    history_,  copy_};
    // Starting j after i names each pair of commands once: seven commands make 21 pairs. A new
    // command added to the list is set against the others and against the harvest options without
    // further code, but ChooseLibraryCommand needs an entry for it too.
    for (std::size_t i = 0; i < commands.size(); ++i) {
      for (std::size_t j = i + 1; j < commands.size(); ++j) commands[i]->excludes(commands[j]);
      for (auto* harvest_only : {check, update, resume, input_, list_}) {
        commands[i]->excludes(harvest_only);
      }
    }
  }

  // Which of the library's commands, if any, and its values.
  std::optional<UsageError> ChooseLibraryCommand() {
    using L = CommandLine::Library;
    // Must list the same commands as the exclusions in DeclareLibraryOptions. One missing here
    // would parse without complaint and then be treated as a harvest.
    const std::pair<CLI::Option*, L> commands[] = {{follow_, L::Follow},
                                                   {unfollow_, L::Unfollow},
                                                   {following_, L::Following},
                                                   {update_followed_, L::UpdateFollowed},
                                                   {new_, L::New},
                                                   {history_, L::History},
                                                   {copy_, L::Copy}};
    for (const auto& [option, command] : commands) {
      // No early exit is needed: the parse let at most one command through, so at most one entry
      // has a count above zero.
      if (option->count() > 0) line_.library = command;
    }
    if (line_.library == L::None) return std::nullopt;
    // The parse already refuses --input and --list beside a command; the account, --pod and
    // --popular are caught here. In "--follow ann bob", --follow takes ann, bob becomes the
    // positional account, and the line is refused instead of dropping bob.
    if (account_ || pod_ || popular_) {
      return UsageError{"the library's commands take no other gallery"};
    }
    // The other three commands, --following, --update-followed and --library-copy, name no
    // account, so line_.account stays empty for them. A name made of blanks is refused after
    // trimming, before it could reach the library.
    if (follow_->count() + unfollow_->count() + new_->count() + history_->count() > 0) {
      line_.account = std::string(Trim(library_account_));
      if (line_.account.empty()) return UsageError{"the account name is blank"};
    }
    // Taken as text and read here rather than by CLI11, so that the message can quote what was
    // typed and show the accepted forms. The result is kept in seconds, like the default.
    if (every_->count() > 0) {
      const auto period = ParsePeriod(every_text_);
      if (!period) {
        return UsageError{"--every: \"" + every_text_ +
                          "\" is not a period (a number of minutes, hours or days: 30m, 6h, "
                          "1d, 7d)"};
      }
      line_.every = *period;
    }
    // Without --since the field stays empty, which is different from time 0: --new then shows the
    // last check that found something instead of a span of time.
    if (since_->count() > 0) {
      const auto since = ParseIsoTime(since_text_);
      if (!since) {
        return UsageError{"--since: \"" + since_text_ +
                          "\" is not a date or a date and time (2026-12-18, "
                          "2026-12-18T09:30, 2026-12-18T09:30:00Z; UTC)"};
      }
      line_.since = *since;
    }
    return std::nullopt;
  }

  // One gallery, and what it is.
  std::optional<UsageError> ChooseGallery() {
    // Counts the ways a gallery was named. --input and --list are judged by their presence, not
    // their text, so an empty file name still counts here and gets its own message from
    // CheckValues. "bob --pod" makes 2 and is refused; --output alone makes 0.
    const int galleries = (account_ ? 1 : 0) + (pod_ ? 1 : 0) + (popular_ ? 1 : 0) +
                          (input_->count() > 0 ? 1 : 0) + (list_->count() > 0 ? 1 : 0);
    if (galleries == 0) {
      return UsageError{"name an account, or --pod, --popular, --input FILE or --list FILE"};
    }
    if (galleries > 1) {
      return UsageError{"one gallery at a time: an account, --pod, --popular, --input or --list"};
    }
    if (account_) {
      // gallery needs no assignment in this branch, as Account is its default. The name is trimmed
      // so that blanks around it do not become part of file names or addresses.
      line_.account = std::string(Trim(*account_));
      if (line_.account.empty()) return UsageError{"the account name is blank"};
    } else if (pod_) {
      line_.gallery = CommandLine::Gallery::Pod;
      // The two special galleries get a fixed name in place of an account's. It is what the result
      // file and photo folder are called after, so changing it would part a gallery from the files
      // of earlier runs.
      line_.account = "photooftheday";
    } else if (popular_) {
      line_.gallery = CommandLine::Gallery::Popular;
      line_.account = "popular";
    } else if (list_->count() > 0) {
      // --list and --input leave line_.account empty: their accounts or addresses come from the
      // file.
      line_.gallery = CommandLine::Gallery::List;
    } else {
      // Reached with --input alone, since the count above was exactly 1 and the other four have
      // been ruled out.
      line_.gallery = CommandLine::Gallery::Input;
    }
    return std::nullopt;
  }

  // Options given with nothing, and --list without --photos.
  std::optional<UsageError> CheckValues() const {
    // A count above zero with an empty text means the option was given an empty value, as in
    // --photos "". The count is what tells this from an option left out, whose text is empty as
    // well.
    if (photos_->count() > 0 && line_.photos.empty()) {
      return UsageError{"--photos needs a folder name"};
    }
    // An empty --photos was refused just above, so an empty text here means that --photos is
    // missing. It is checked by hand instead of with needs() so that the message can say what to
    // add.
    if (list_->count() > 0 && line_.photos.empty()) {
      return UsageError{"--list saves photos: give the folder with --photos DIR"};
    }
    if (list_->count() > 0 && line_.list.empty()) return UsageError{"--list needs a file name"};
    if (input_->count() > 0 && line_.input.empty()) {
      return UsageError{"--input needs a file name, or - for standard input"};
    }
    if (output_->count() > 0 && line_.output.empty()) {
      return UsageError{"--output needs a file name"};
    }
    if (output_dir_->count() > 0 && line_.output_dir.empty()) {
      return UsageError{"--output-dir needs a folder name"};
    }
    return std::nullopt;
  }

  // Owns the CLI::Option objects that the pointers below refer to, and holds references to the
  // other members as targets.
  CLI::App app_;
  // The result in the making: CLI11 writes some fields during the parse, the Choose functions add
  // the rest.
  CommandLine line_;
  std::optional<std::string> account_;
  bool pod_ = false, popular_ = false, update_ = false, resume_ = false, help_ = false,
       version_ = false;
  // Setting names with their options, in the order of kSettingOptions; the count of the option
  // decides whether its text in values_ is used.
  std::vector<std::pair<std::string, CLI::Option*>> given_;
  std::map<std::string, std::string> values_;
  // Not owned. They are kept after the declarations so that later steps can ask whether an option
  // was given, which the bound value alone cannot tell.
  CLI::Option *output_ = nullptr, *output_dir_ = nullptr, *input_ = nullptr, *photos_ = nullptr,
              *list_ = nullptr;
  CLI::Option *follow_ = nullptr, *unfollow_ = nullptr, *following_ = nullptr,
              *update_followed_ = nullptr, *new_ = nullptr, *history_ = nullptr, *copy_ = nullptr,
              *every_ = nullptr, *since_ = nullptr, *all_ = nullptr, *notify_ = nullptr;
  // Raw texts of the library options. ChooseLibraryCommand trims or parses them into line_.
  std::string library_account_, every_text_, since_text_;
};

}  // namespace

// Builds a fresh Parser for each call, so nothing carries over from one command line to the next.
std::variant<CommandLine, UsageError> ParseCommandLine(const std::vector<std::string>& args) {
  return Parser().Parse(args);
}

}  // namespace picvault::cli
