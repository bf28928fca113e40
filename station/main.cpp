// tervane-station: the production station.
#include <ifaddrs.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/poll_event_loop.h"
#include "platform/posix/program_folder.h"
#include "station/postgres_records.h"
#include "station/record_forwarder.h"
#include "station/records_store.h"
#include "station/state_hub.h"
#include "station/station.h"
#include "station/station_image.h"
#include "station/web_front.h"
#include "version/version.h"

namespace {

using namespace tervane::station;

// Also the status when the image, the records, the page's address or the output fails, not only
// for a bad command line.
constexpr int kExitUsage = 2;

// Defaults and limits are written out by hand here, so a change to one in the code needs the same
// change in this text.
const char* const kHelp =
    "Usage: tervane-station --image FILE [--watch DIR] [--auto | --manual] [--fast]\n"
    "                       [--yes | --no] [--slot NAME=LABEL]... [--db PATH|URI]\n"
    "                       [--spool PATH] [--station NAME] [--listen ADDR:PORT]\n"
    "                       [--token-file FILE] [--max-parallel N]\n"
    "       tervane-station records [--db PATH|URI] [--station NAME] [--csv | --json]\n"
    "                       [--since ISO-DATE]\n"
    "       tervane-station --help | --version\n"
    "\n"
    "A production station: every unit that appears in the watched folder is updated with\n"
    "the image by its own tervane-update --json process, shown live on the station's page\n"
    "and recorded. It runs until SIGINT or SIGTERM, then stops its updates as Stop does,\n"
    "records them and ends with status 0.\n"
    "\n"
    "Options:\n"
    "  --image FILE      the image every slot gets (\".eec\" is appended unless the name\n"
    "                    contains it). Read once at start; an image the updater would refuse\n"
    "                    ends the station at once (status 2). Its SHA-256 is shown and\n"
    "                    recorded with every attempt\n"
    "  --watch DIR       every entry of DIR (a device node or a link to one) is a unit on the\n"
    "                    slot of the entry's name (default /dev/serial/by-path)\n"
    "  --auto            an update starts 1 s after a unit arrives and stays (default); a\n"
    "                    unit that stays after its update is not updated again until it\n"
    "                    has been gone for 3 s and comes back\n"
    "  --manual          updates start only from the page's Start\n"
    "  --fast, --yes, --no\n"
    "                    passed on to every tervane-update\n"
    "  --slot NAME=LABEL the tile's label for slot NAME (repeatable)\n"
    "  --db PATH|URI     the records (SQLite; default\n"
    "                    $XDG_DATA_HOME/tervane/records.sqlite), or a shared PostgreSQL\n"
    "                    database (postgresql://USER@HOST:PORT/DB?sslmode=verify-full or a\n"
    "                    key=value connection string; the password from PGPASSFILE,\n"
    "                    ~/.pgpass or PGPASSWORD, never in the URI). Rows are written into\n"
    "                    the spool first and forwarded; while the database is away,\n"
    "                    attempts go on and their rows wait\n"
    "  --spool PATH      with a shared database: the station's own SQLite records the rows\n"
    "                    wait in (default $XDG_DATA_HOME/tervane/records.sqlite); one per\n"
    "                    station process\n"
    "  --station NAME    recorded with every attempt (default: the host name)\n"
    "  --listen ADDR:PORT  where the page is served (default 127.0.0.1:8760); an address\n"
    "                    other than the loopback needs --token-file\n"
    "  --token-file FILE the token the page's login and API clients (Authorization: Bearer)\n"
    "                    must give; state-changing requests need it from anywhere\n"
    "  --max-parallel N  at most N updates at once (default 16); more units wait queued\n"
    "  --help            print this text and end\n"
    "  --version         print the program's name and version and end\n"
    "\n"
    "records prints every attempt (oldest first) as a table, or as CSV with a header line\n"
    "(--csv), or as JSON Lines (--json); --since keeps the attempts started on or after\n"
    "the date, --station those of one station.\n"
    "\n"
    "Exit status:\n"
    "  0    ended by SIGINT or SIGTERM, or the records were printed\n"
    "  2    the command line, the image, the records or the address could not be used\n"
    "\n"
    "Environment:\n"
    "  TERVANE_UPDATE   the tervane-update program to run (default: the one beside this\n"
    "                   program)\n";

// A variable that is set but empty counts as unset. With only HOME=/home/op the result is
// /home/op/.local/share/tervane/records.sqlite; with neither variable the path is relative to the
// current folder.
std::string DefaultDb() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = ".";
  }
  return base + "/tervane/records.sqlite";
}

std::string HostName() {
  // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts it
  // off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "station";
  return name;
}

// Returns the exit status so that a caller can report and leave in one statement.
int Usage(const std::string& error) {
  std::cerr << "tervane-station: " << error << "\nTry tervane-station --help\n";
  return kExitUsage;
}

// The `records` subcommand: collects a query, reads the matching attempts in one go and prints
// them. It needs no image, event loop or web front.
int Records(int argc, char** argv) {
  std::string db = DefaultDb();
  std::string format = "table";
  RecordQuery query;
  // Starts at 2 because argv[1] is the word "records". An option that lacks its value fails its `i
  // + 1 < argc` test and ends in the last branch, hence "incomplete" in that message.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--db" && i + 1 < argc) {
      db = argv[++i];
    } else if (arg == "--csv" || arg == "--json") {
      if (format != "table") return Usage("--csv and --json cannot both be given");
      // Dropping the two dashes leaves "csv" or "json", the names compared when printing.
      format = arg.substr(2);
    } else if (arg == "--station" && i + 1 < argc) {
      query.station = argv[++i];
      if (query.station.empty()) return Usage("--station needs a name");
    } else if (arg == "--since" && i + 1 < argc) {
      query.since = argv[++i];
      // The length is tested first so that both indexes are in range; 2026-05-04 has exactly 10
      // characters, with its dashes at 4 and 7.
      if (query.since.size() < 10 || query.since[4] != '-' || query.since[7] != '-') {
        return Usage("--since takes an ISO date (2026-05-04 or 2026-05-04T13:00:00+02:00)");
      }
    } else {
      return Usage("records: unknown or incomplete option " + arg);
    }
  }
  std::string error;
  std::unique_ptr<RecordsStore> store = MakeRecordsStore(db, false, error);
  std::vector<AttemptRecord> rows;
  // Stops at the first step that fails, so the message printed belongs to that step.
  if (!store || !store->Open(error) || !store->List(query, rows, error)) {
    std::cerr << "tervane-station: " << error << '\n';
    return kExitUsage;
  }
  if (format == "csv") {
    std::cout << RecordsCsv(rows);
  } else if (format == "json") {
    std::cout << RecordsJsonLines(rows);
  } else {
    std::cout << "ATTEMPT STARTED                   STATION              SLOT                 "
                 "RESULT       SECONDS\n";
    for (const AttemptRecord& r : rows) {
      char line[768];
      // The widths match the header line above and must change with it. An attempt without a
      // duration prints 0.0, and a row too long for the buffer is cut off.
      std::snprintf(line, sizeof line, "%-7lld %-25s %-20s %-20s %-12s %7.1f\n",
                    static_cast<long long>(r.attempt), r.started.c_str(), r.station.c_str(),
                    r.slot.c_str(), r.result.c_str(), r.seconds.value_or(0.0));
      std::cout << line;
    }
  }
  // A stream that failed at an earlier write stays failed, so this one test also catches output
  // lost before the end, for example on a full disk.
  return std::cout.flush() ? 0 : kExitUsage;
}

// "localhost" is a name rather than an address and is therefore compared separately. The answer
// decides both whether a token file is required and which host names are accepted.
bool IsLoopbackListen(const std::string& host) {
  return host == "localhost" || IsLoopbackAddress(host);
}

// The names a request's Host may give for this station.
std::vector<std::string> HostNames(const std::string& listen) {
  std::vector<std::string> names = {HostName()};
  if (IsLoopbackListen(listen)) {
    // The IPv6 loopback carries brackets because that is how a Host header writes it.
    names.insert(names.end(), {"localhost", "127.0.0.1", "[::1]"});
  }
  // A wildcard address listens on every interface, so a browser may name the station by the
  // address of any of them.
  if (listen == "0.0.0.0" || listen == "::") {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (const ifaddrs* at = list; at; at = at->ifa_next) {
        // getifaddrs may list an interface that has no address.
        if (!at->ifa_addr) continue;
        const int family = at->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char text[NI_MAXHOST];
        // getnameinfo wants the length of the structure that belongs to the family. NI_NUMERICHOST
        // keeps it from asking a name server.
        const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(at->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
          names.push_back(family == AF_INET6 ? std::string("[").append(text).append("]") : std::string(text));
        }
      }
      freeifaddrs(list);
    }
  }
  return names;
}

}  // namespace

// Works in a fixed order: the command line, the image, the page's settings, the records, the
// signal mask, then the station and its page. Each step that fails ends the program before the
// next one begins, so a bad option or image is reported before any database is opened or any port
// is taken.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "records") return Records(argc, argv);

  StationOptions options;
  options.db = DefaultDb();
  options.station = HostName();
  std::string spool;
  // Remembered apart from autoMode so that giving both options is refused in either order.
  bool sawAuto = false, sawManual = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and moves `i` past it, so the loop does not read the
    // value as an option. False when the option came last, with `into` unchanged.
    const auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "tervane-station " << tervane::Version() << '\n';
      return 0;
    }
    std::string text;
    if (arg == "--image") {
      if (!value(options.image)) return Usage("--image needs a file");
    } else if (arg == "--watch") {
      if (!value(options.watch)) return Usage("--watch needs a folder");
    } else if (arg == "--auto") {
      sawAuto = true;
    } else if (arg == "--manual") {
      sawManual = true;
      options.autoMode = false;
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--yes" || arg == "--no") {
      // Repeating the same answer is accepted; only a contradiction is refused. The option's own
      // text, dashes included, is what gets stored.
      if (!options.answer.empty() && options.answer != arg) {
        return Usage("--yes and --no cannot both be given");
      }
      options.answer = arg;
    } else if (arg == "--slot") {
      // Finding '=' first guarantees that the text is not empty when front() is called. An empty
      // name is refused, an empty label is not.
      if (!value(text) || text.find('=') == std::string::npos || text.front() == '=') {
        return Usage("--slot takes NAME=LABEL");
      }
      // Splits at the first '=', so "a=b=c" gives the name "a" and the label "b=c".
      options.labels.emplace_back(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
    } else if (arg == "--db") {
      if (!value(options.db)) return Usage("--db needs a path");
    } else if (arg == "--spool") {
      if (!value(spool) || spool.empty()) return Usage("--spool needs a path");
    } else if (arg == "--station") {
      if (!value(options.station) || options.station.empty()) {
        return Usage("--station needs a name");
      }
    } else if (arg == "--listen") {
      if (!value(options.listen)) return Usage("--listen needs ADDR:PORT");
    } else if (arg == "--token-file") {
      if (!value(options.tokenFile)) return Usage("--token-file needs a file");
    } else if (arg == "--max-parallel") {
      if (!value(text)) return Usage("--max-parallel needs a number");
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      // `*end` catches trailing characters as in "4x". An empty value parses as 0 and an
      // overflowing one as the largest long, so the range test refuses both.
      if (*end || n < 1 || n > 256) return Usage("--max-parallel takes a number from 1 to 256");
      options.maxParallel = static_cast<int>(n);
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (options.image.empty()) return Usage("--image is required");
  if (sawAuto && sawManual) return Usage("--auto and --manual cannot both be given");
  // Selects between the two record set-ups below: a forwarder with a local spool, or one store
  // opened directly.
  const bool shared = IsPostgresConnection(options.db);
  if (!spool.empty() && !shared) return Usage("--spool goes with a PostgreSQL --db");
  // The spool's default is the same file that a station without a shared database keeps its
  // records in. Without a shared database the value is not used.
  if (spool.empty()) spool = DefaultDb();

  // The image first: a station with the wrong image must not touch anything.
  StationImage image;
  std::string error;
  if (!ReadStationImage(options.image, image, error)) {
    std::cerr << "tervane-station: " << error << '\n';
    return kExitUsage;
  }

  WebOptions web;
  {
    // The last colon is the separator, so those inside an IPv6 address stay with the host:
    // "[::1]:8760" gives "[::1]" and 8760.
    const std::size_t colon = options.listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return Usage("--listen takes ADDR:PORT");
    web.host = options.listen.substr(0, colon);
    if (web.host.size() > 2 && web.host.front() == '[' && web.host.back() == ']') {
      // Without its brackets the host can match the plain forms compared later, such as "::" in
      // HostNames.
      web.host = web.host.substr(1, web.host.size() - 2);
    }
    char* end = nullptr;
    const long port = std::strtol(options.listen.c_str() + colon + 1, &end, 10);
    if (*end || port < 1 || port > 65535) return Usage("--listen takes ADDR:PORT");
    web.port = static_cast<int>(port);
  }
  if (!options.tokenFile.empty()) {
    std::ifstream in(options.tokenFile);
    std::getline(in, web.token);
    // Only the first line is the token. Trimming its end also removes the CR of a file with CR LF
    // line ends.
    while (!web.token.empty() && std::isspace(static_cast<unsigned char>(web.token.back()))) {
      web.token.pop_back();
    }
    // A file that cannot be opened fails without reaching its end. An empty file does reach it,
    // passes this test and is refused as too short below.
    if (!in && !in.eof()) {
      std::cerr << "tervane-station: the token file " << options.tokenFile
                << " cannot be read\n";
      return kExitUsage;
    }
    // Counted after trimming, so trailing blanks do not help a token reach 16.
    if (web.token.size() < 16) {
      std::cerr << "tervane-station: the token in " << options.tokenFile
                << " is shorter than 16 characters\n";
      return kExitUsage;
    }
  } else if (!IsLoopbackListen(web.host)) {
    // Reached only without a token file: the page may go without a token on the loopback alone.
    std::cerr << "tervane-station: listening on " << web.host
              << " (not the loopback) needs --token-file\n";
    return kExitUsage;
  }
  web.hostNames = HostNames(web.host);
  // A shared database's records are read through the station's loop (see WebOptions::db).
  web.db = shared ? "" : options.db;

  std::error_code failed;
  // The error_code form does not throw. lexically_normal works on the text alone, so links in the
  // path are not resolved; it keeps a trailing slash, which the loop below removes while leaving a
  // bare "/" alone.
  options.watch = std::filesystem::absolute(options.watch, failed).lexically_normal().string();
  while (options.watch.size() > 1 && options.watch.back() == '/') options.watch.pop_back();
  // An empty variable counts as unset, as in DefaultDb.
  if (const char* updater = std::getenv("TERVANE_UPDATE"); updater && *updater) {
    options.updater = updater;
  } else {
    options.updater = tervane::platform::ProgramFolder() + "/tervane-update";
  }
  // Tested below with rfind(..., 0), which looks at position 0 only and so asks whether the folder
  // begins with the build folder.
  const std::string programFolder = tervane::platform::ProgramFolder();
  // Installed, the program lies in PREFIX/lib/tervane and its page in PREFIX/share, whatever
  // the prefix; a build tree's program serves the page from the sources.
  web.pageDir = programFolder.rfind(TERVANE_STATION_BUILD_DIR, 0) == 0
                    ? std::string(TERVANE_STATION_SOURCE_PAGE_DIR)
                    : programFolder + "/../../share/tervane/station";

  // Declared ahead of the store, the hub, the station and the front, and so destroyed after all of
  // them; the forwarder and the station are both built on it.
  tervane::platform::PollEventLoop loop;
  std::unique_ptr<RecordsStore> store;
  // A second view of the store, not an owner: `store` owns the forwarder. It stays null without a
  // shared database, which the later tests rely on.
  RecordForwarder* forwarder = nullptr;
  if (shared) {
    auto owned = std::make_unique<RecordForwarder>(spool, options.db, options.station, loop);
    forwarder = owned.get();
    store = std::move(owned);
  } else {
    store = MakeRecordsStore(options.db, true, error);
  }
  // A null store comes first in the test, so a factory that returned nothing is reported like a
  // failed Open.
  if (!store || !store->Open(error)) {
    std::cerr << "tervane-station: " << error << '\n';
    return kExitUsage;
  }

  // Signals are taken through the loop's signalfd; every thread started from here on (the
  // web front's) inherits the mask, so none of them takes one.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Has to stay ahead of front.Start, because a thread gets its signal mask from the one that
  // creates it. A thread with these signals unblocked could receive them in place of the signalfd.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  // A write to a connection or pipe whose other end has closed then fails with EPIPE instead of
  // ending the station.
  signal(SIGPIPE, SIG_IGN);

  StateHub hub;
  Station station(loop, options, image, *store, hub);
  if (forwarder) {
    // Hands over the present status at once, so the station has one without waiting for the
    // handler's first call.
    station.SetDatabase(forwarder->status());
    forwarder->SetStatusHandler([&station](const RecordForwarder::Status& status) {
      station.SetDatabase(status);
    });
  }
  WebFront front(web, hub, station);
  // The front starts first: if it fails, for example because the port is taken, Begin is not
  // called at all.
  if (!front.Start(error) || !station.Begin(error)) {
    std::cerr << "tervane-station: " << error << '\n';
    // The same order as at the normal end: the hub is closed before the front is stopped. Stop is
    // called even when it was Start that failed.
    hub.Close();
    front.Stop();
    return kExitUsage;
  }
  // Goes to the error stream, like the program's other messages while it runs as a station.
  std::cerr << "tervane-station: " << image.file << " (SHA-256 " << image.sha256
            << "), watching " << options.watch << ", page at http://" << options.listen
            << "/";
  if (forwarder) {
    std::cerr << ", records into " << forwarder->status().database << " (spool " << spool << ")";
  }
  std::cerr << '\n';
  // Blocks for the station's whole working life; everything after it is shutdown.
  const int code = loop.Run();
  hub.Close();
  front.Stop();
  // Tells an orderly end from a loop that returned by itself. The latter gives status 1, distinct
  // from the 2 used for failures at start.
  if (!station.finished()) {
    std::cerr << "tervane-station: the event loop ended (" << code << ")\n";
    return 1;
  }
  return 0;
}
