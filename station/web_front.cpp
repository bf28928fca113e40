/*
 * Serves the station's page, its JSON API and a live event stream. Start installs a check that
 * runs before routing (Host first, then method, origin, body type and token), registers the
 * routes, binds the port and only then starts the listening thread. State and events come from the
 * hub; actions, and the records when options_.db is empty, are queued to the loop thread while the
 * worker waits up to ten seconds for the answer. Login adds to sessions_ and Authorised reads it,
 * both under sessionsMutex_ because requests run on several worker threads.
 */
#include "station/web_front.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "station/records_store.h"
#include "station/station.h"
#include <fstream>
#include <sstream>

namespace tervane::station {
namespace {

using Clock = std::chrono::steady_clock;
// The page's event stream sends each slot at most this often.
constexpr auto kPartInterval = std::chrono::milliseconds(100);
// A comment line this often, so a page that went away is noticed.
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr const char* kSessionCookie = "tervane_session";
constexpr const char* kGuidePage = "/usr/share/doc/tervane/tervane-guide.html";

// The cast to unsigned char is needed because tolower is undefined for a negative char, which a
// byte above 127 may be.
std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so the time of an answer
// does not tell how much of a guess was right. The sizes are compared first because it reads
// secret.size() bytes from both strings.
bool SameSecret(const std::string& given, const std::string& secret) {
  return given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// Walks the Cookie header one pair at a time and returns the first match, or "" when there is
// none. With "a=1; tervane_session=ab12" the first pair ends at index 3, the next starts at 4,
// loses its leading blank and gives "ab12". The key includes the "=", so a cookie whose name
// merely starts the same is not taken.
std::string SessionOf(const httplib::Request& request) {
  const std::string cookies = request.get_header_value("Cookie");
  const std::string key = std::string(kSessionCookie) + "=";
  for (std::size_t at = 0; at < cookies.size();) {
    std::size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
    if (pair.rfind(key, 0) == 0) return pair.substr(key.size());
    at = end + 1;
  }
  return "";
}

// The strings in the body must be valid UTF-8, since dump() throws on other bytes.
void Json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void Refuse(httplib::Response& response, int status, const std::string& why) {
  Json(response, status, nlohmann::json{{"error", why}});
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" ||
         address.rfind("::ffff:127.", 0) == 0;
}

WebFront::WebFront(WebOptions options, StateHub& hub, Station& station)
    : options_(std::move(options)),
      hub_(hub),
      station_(station),
      server_(std::make_unique<httplib::Server>()) {}

WebFront::~WebFront() {
  Stop();
}

bool WebFront::HostAllowed(const httplib::Request& request) const {
  // A page of another site whose name was made to resolve to this machine sends that name: a
  // request must name the station (DNS rebinding).
  std::string host = Lower(request.get_header_value("Host"));
  std::string port;
  // The last colon starts a port unless a "]" follows it. "[::1]:8080" splits into "[::1]" and
  // "8080", while in "[::1]" the last colon belongs to the address and the port stays empty.
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host.erase(colon);
  }
  if (!port.empty() && port != std::to_string(options_.port)) return false;
  // Browsers leave the port out of Host only when it is the scheme's default, so a missing port is
  // accepted for port 80 alone.
  if (port.empty() && options_.port != 80) return false;
  // An IPv6 address is configured bare but stands in brackets in a Host header, hence the second
  // form.
  if (host == Lower(options_.host) || host == "[" + Lower(options_.host) + "]") return true;
  for (const std::string& name : options_.hostNames) {
    if (host == Lower(name)) return true;
  }
  return false;
}

// Accepts the token itself in an Authorization header or a session that Login handed out. A wrong
// bearer token does not end the check: the cookie is still tried. With no token configured
// everything passes.
bool WebFront::Authorised(const httplib::Request& request) const {
  if (options_.token.empty()) return true;
  const std::string authorization = request.get_header_value("Authorization");
  const std::string bearer = "Bearer ";
  if (authorization.rfind(bearer, 0) == 0 &&
      SameSecret(authorization.substr(bearer.size()), options_.token)) {
    return true;
  }
  const std::string session = SessionOf(request);
  if (session.empty()) return false;
  std::lock_guard lock(sessionsMutex_);
  // Goes through the sessions one by one with SameSecret instead of using the set's own lookup,
  // whose ordering comparisons stop at the first differing byte.
  for (const std::string& known : sessions_) {
    if (SameSecret(session, known)) return true;
  }
  return false;
}

bool WebFront::Start(std::string& error) {
  // One worker serves a connection, and an open event stream keeps its worker for as long as it
  // lasts, so this number must leave room for pages that stay open beside ordinary requests.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Bodies here hold no more than a token, a serial or a flag, so 64 KiB is ample.
  server_->set_payload_max_length(64 * 1024);
  // Returning Handled sends the response as it stands and skips the routes; Unhandled lets routing
  // go on. The headers are set before the first check so that refusals carry them too.
  server_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; frame-ancestors 'none'");
        response.set_header("Cache-Control", "no-store");
        if (!HostAllowed(request)) {
          Refuse(response, 421, "the Host header does not name this station");
          return httplib::Server::HandlerResponse::Handled;
        }
        const bool isApi = request.path.rfind("/api/", 0) == 0;
        if (request.method == "POST") {
          // Only the station's own page may act: a browser names a page's origin on every
          // POST, and a JSON body cannot come from a plain form of another site.
          const std::string origin = request.get_header_value("Origin");
          if (!origin.empty() && Lower(origin) != "http://" + Lower(request.get_header_value("Host"))) {
            Refuse(response, 403, "cross-origin request refused");
            return httplib::Server::HandlerResponse::Handled;
          }
          if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            Refuse(response, 415, "a POST carries application/json");
            return httplib::Server::HandlerResponse::Handled;
          }
          // Login is exempt because it is how a page gets its session. Other POSTs need the token
          // even from loopback, unlike the GETs below.
          if (request.path != "/api/login" && !Authorised(request)) {
            Refuse(response, 401, "the station's token is needed");
            return httplib::Server::HandlerResponse::Handled;
          }
        } else if (request.method != "GET" && request.method != "HEAD") {
          // The OPTIONS request a browser sends ahead of another site's JSON POST ends here too,
          // so the browser does not send the POST itself.
          Refuse(response, 405, "only GET and POST");
          return httplib::Server::HandlerResponse::Handled;
        } else if (isApi && !IsLoopbackAddress(request.remote_addr) && !Authorised(request)) {
          // Only /api/ paths ask for the token on a read, so the page, its script and the guide
          // load before anyone has logged in. Readers on this machine need no token.
          Refuse(response, 401, "the station's token is needed");
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
  // Routes are registered before the listening thread exists, so no worker can look through them
  // while they are still being added.
  Route();
  // Binding happens on the caller's thread so that a failure can be returned. No thread has been
  // started then, and a later Stop does nothing.
  if (!server_->bind_to_port(options_.host, options_.port)) {
    error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

// May be called repeatedly: after the join the thread is no longer joinable, so the destructor's
// call returns at once. An event stream ends by itself only when WaitParts returns false or a
// write fails, which is why an open hub could keep the join waiting.
void WebFront::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

void WebFront::StaticFile(httplib::Response& response, const char* name, const char* type) {
  // Only the page's own files, by fixed names: no request names a path.
  std::ifstream in(options_.pageDir + "/" + name, std::ios::binary);
  if (!in) {
    Refuse(response, 404, "not found");
    return;
  }
  std::ostringstream content;
  content << in.rdbuf();
  response.set_content(content.str(), type);
}

// Runs `action` on the loop thread and turns its result into the answer: "" gives 200, any other
// text is the station's reason and gives 409. A 503 after the wait does not cancel the action,
// which may still run later.
void WebFront::Action(const httplib::Request&, httplib::Response& response,
                      std::function<std::string()> action) {
  // Shared with the queued call, because that call can outlive this function after a timeout and
  // must still have a promise to set. For the same reason `action` is captured by copy.
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = done->get_future();
  if (!hub_.CallOnLoop([done, action] { done->set_value(action()); })) {
    Refuse(response, 503, "the station is stopping");
    return;
  }
  try {
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      Refuse(response, 503, "the station did not answer");
      return;
    }
    const std::string refusal = result.get();
    if (refusal.empty()) {
      Json(response, 200, nlohmann::json{{"ok", true}});
    } else {
      Refuse(response, 409, refusal);
    }
  } catch (const std::future_error&) {
    Refuse(response, 503, "the station is stopping");
  }
}

void WebFront::Records(const httplib::Request& request, httplib::Response& response) {
  const std::string format = request.has_param("format") ? request.get_param_value("format")
                                                         : "json";
  if (format != "json" && format != "csv") {
    Refuse(response, 400, "format is csv or json");
    return;
  }
  RecordQuery query;
  query.since = request.get_param_value("since");
  // Without the parameter the limit keeps RecordQuery's own default. stoi throws both for text
  // that does not start with a number and for one too large for int, and both become a 400.
  if (request.has_param("limit")) {
    try {
      query.limit = std::stoi(request.get_param_value("limit"));
    } catch (const std::exception&) {
      Refuse(response, 400, "limit is a number");
      return;
    }
  }
  std::string error;
  std::vector<AttemptRecord> rows;
  if (options_.db.empty()) {
    // A shared database: its connection is the loop's, which answers from the spool at once
    // while the database is away.
    auto read = std::make_shared<std::promise<std::string>>();
    // Shared like the promise, so that a listing finished after the timeout still has somewhere to
    // write its rows.
    auto listed = std::make_shared<std::vector<AttemptRecord>>();
    std::future<std::string> result = read->get_future();
    Station& station = station_;
    if (!hub_.CallOnLoop([read, listed, query, &station] {
          // ListRecords fills the rows before set_value publishes the result, so once get() has
          // returned this thread may move them out without a lock.
          read->set_value(station.ListRecords(query, *listed));
        })) {
      Refuse(response, 503, "the station is stopping");
      return;
    }
    try {
      if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        Refuse(response, 503, "the station did not answer");
        return;
      }
      error = result.get();
    } catch (const std::future_error&) {
      Refuse(response, 503, "the station is stopping");
      return;
    }
    if (!error.empty()) {
      Refuse(response, 500, error);
      return;
    }
    rows = std::move(*listed);
  } else {
    std::unique_ptr<RecordsStore> store = MakeRecordsStore(options_.db, false, error);
    // The tests stop at the first step that fails, so `error` holds that step's message.
    if (!store || !store->Open(error) || !store->List(query, rows, error)) {
      Refuse(response, 500, error);
      return;
    }
  }
  if (format == "csv") {
    // Makes a browser save the CSV as a file instead of showing it.
    response.set_header("Content-Disposition", "attachment; filename=\"records.csv\"");
    response.set_content(RecordsCsv(rows), "text/csv; charset=utf-8");
  } else {
    response.set_content(RecordsJsonLines(rows), "application/x-ndjson; charset=utf-8");
  }
}

void WebFront::Events(httplib::Response& response) {
  // What one connected page has received: the last version sent of each part, when it was sent,
  // and when anything was last written. It lives in a shared_ptr because the provider below runs
  // repeatedly after Events has returned.
  struct Stream {
    std::map<std::string, std::uint64_t> seen;
    std::map<std::string, Clock::time_point> sent;
    Clock::time_point lastWrite = Clock::now();
  };
  auto stream = std::make_shared<Stream>();
  // Asks a reverse proxy that knows this header to pass events on at once instead of collecting
  // them.
  response.set_header("X-Accel-Buffering", "no");
  response.set_chunked_content_provider(
      "text/event-stream", [this, stream](std::size_t, httplib::DataSink& sink) {
        std::map<std::string, StateHub::Part> parts;
        const Clock::time_point now = Clock::now();
        // Waits for a part newer than `seen`, or until the keep-alive time. False means there is
        // nothing more to come, and the stream is closed.
        if (!hub_.WaitParts(stream->seen, now + kKeepAlive, parts)) {
          sink.done();
          return false;
        }
        std::string out;
        std::optional<Clock::time_point> held;
        const Clock::time_point at = Clock::now();
        for (const auto& [name, part] : parts) {
          if (stream->seen[name] >= part.version) continue;
          const auto last = stream->sent.find(name);
          // A part sent less than 100 ms ago is held back without touching `seen`, so the next
          // round finds it still unsent and takes whatever version is then current. Sent at 0 ms
          // and changed at 40 ms, it is due at 100 ms; changes in between are merged into that one
          // event. `held` keeps the earliest due time among the parts.
          if (last != stream->sent.end() && at - last->second < kPartInterval) {
            const Clock::time_point due = last->second + kPartInterval;
            if (!held || due < *held) held = due;
            continue;
          }
          const bool isSlot = name.rfind("slot:", 0) == 0;
          out += std::string("event: ") + (isSlot ? "slot" : "station") + "\ndata: " + part.json +
                 "\n\n";
          // Recorded only for parts put into `out`; marking a held part here would lose its
          // update.
          stream->seen[name] = part.version;
          stream->sent[name] = at;
        }
        // Event stream clients ignore a line that starts with a colon, so this only tests the
        // connection. A failed write then ends the stream and frees its worker.
        if (out.empty() && !held && at - stream->lastWrite >= kKeepAlive) out = ": alive\n\n";
        if (!out.empty()) {
          stream->lastWrite = at;
          if (!sink.write(out.data(), out.size())) return false;
        }
        // A part held back by the rate is sent once its time has come.
        if (held) std::this_thread::sleep_until(*held);
        return true;
      });
}

void WebFront::Login(const httplib::Request& request, httplib::Response& response) {
  // With exceptions turned off, bad JSON gives a discarded value that is no object, so it is
  // refused below like a wrong token.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (options_.token.empty()) {
    Json(response, 200, nlohmann::json{{"ok", true}});
    return;
  }
  if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
      !SameSecret(body["token"].get<std::string>(), options_.token)) {
    Refuse(response, 403, "wrong token");
    return;
  }
  // 32 random bytes become 64 hex digits, high half first: 0x3F is written "3f". Hex also needs no
  // quoting in a cookie.
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    Refuse(response, 500, "no random session");
    return;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string session;
  for (const unsigned char byte : bytes) {
    session += kDigits[byte >> 4];
    session += kDigits[byte & 0xF];
  }
  {
    std::lock_guard lock(sessionsMutex_);
    sessions_.insert(session);
  }
  // HttpOnly keeps the session from page scripts, and SameSite=Strict keeps the browser from
  // sending it with requests other sites start. With no expiry given, the browser treats it as a
  // session cookie.
  response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                        "; Path=/; HttpOnly; SameSite=Strict");
  Json(response, 200, nlohmann::json{{"ok", true}});
}

void WebFront::Route() {
  httplib::Server& s = *server_;
  s.Get("/", [this](const httplib::Request&, httplib::Response& response) {
    StaticFile(response, "index.html", "text/html; charset=utf-8");
  });
  s.Get("/station.css", [this](const httplib::Request&, httplib::Response& response) {
    StaticFile(response, "station.css", "text/css; charset=utf-8");
  });
  s.Get("/station.js", [this](const httplib::Request&, httplib::Response& response) {
    StaticFile(response, "station.js", "text/javascript; charset=utf-8");
  });
  s.Get("/guide", [](const httplib::Request&, httplib::Response& response) {
    // The operator's guide installed with the package, by its fixed place: the end events
    // name its sections, and the page links them here.
    std::ifstream in(kGuidePage, std::ios::binary);
    if (!in) {
      Refuse(response, 404, "the operator's guide is not installed");
      return;
    }
    std::ostringstream content;
    content << in.rdbuf();
    response.set_content(content.str(), "text/html; charset=utf-8");
  });
  s.Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(hub_.State(), "application/json");
  });
  // The state as a script the page loads before its own: the page is drawn from it before it
  // counts as loaded, then kept live by the event stream.
  s.Get("/api/state.js", [this](const httplib::Request&, httplib::Response& response) {
    // JSON is a valid JavaScript expression, so it can be assigned as it is. It has to be a script
    // of its own because the Content-Security-Policy set in Start blocks inline scripts.
    response.set_content("window.stationState = " + hub_.State() + ";\n",
                         "text/javascript; charset=utf-8");
  });
  s.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
    Events(response);
  });
  s.Get("/api/records", [this](const httplib::Request& request, httplib::Response& response) {
    Records(request, response);
  });
  s.Post("/api/login", [this](const httplib::Request& request, httplib::Response& response) {
    Login(request, response);
  });
  s.Post("/api/start-all", [this](const httplib::Request& request, httplib::Response& response) {
    Action(request, response, [this] { return station_.StartAll(); });
  });
  // The group matches exactly one path segment, the slot's name, which the handler reads as
  // matches[1].
  s.Post(R"(/api/slots/([^/]+)/start)",
         [this](const httplib::Request& request, httplib::Response& response) {
           const std::string slot = request.matches[1];
           const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
           // An empty or unreadable body counts as no request for the bootloader, so a plain start
           // needs no fields.
           const bool bootloader = body.is_object() && body.value("bootloader", false);
           Action(request, response,
                  [this, slot, bootloader] { return station_.StartSlot(slot, bootloader); });
         });
  s.Post(R"(/api/slots/([^/]+)/stop)",
         [this](const httplib::Request& request, httplib::Response& response) {
           const std::string slot = request.matches[1];
           // `slot` is captured by copy, as in the other slot routes, since the loop may run the
           // call after this handler has returned.
           Action(request, response, [this, slot] { return station_.StopSlot(slot); });
         });
  s.Post(R"(/api/slots/([^/]+)/serial)",
         [this](const httplib::Request& request, httplib::Response& response) {
           const std::string slot = request.matches[1];
           const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
           // Checked on this thread, so a malformed body gets its 400 without troubling the loop,
           // and the conversion to a string below cannot throw for a wrong type.
           if (!body.is_object() || !body.contains("serial") || !body["serial"].is_string()) {
             Refuse(response, 400, "the body is {\"serial\": \"...\"}");
             return;
           }
           const std::string serial = body["serial"];
           Action(request, response,
                  [this, slot, serial] { return station_.SetSerial(slot, serial); });
         });
}

}  // namespace tervane::station
