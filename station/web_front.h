#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "station/state_hub.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tervane::station {

class Station;

struct WebOptions {
  std::string host;  // the address to listen on
  int port = 0;
  std::string token;  // "" when none is needed (loopback)
  std::string pageDir;
  // The records (SQLite), read on the web front's own connection; "" when a shared database
  // stands behind them: then the loop's store reads them, without a connection per request.
  std::string db;
  std::vector<std::string> hostNames;  // what a request's Host may name besides the address
};

// The page and the JSON API, served by cpp-httplib's own threads. Those threads never touch
// the station: they read what the station published in the hub, read SQLite records on their
// own database connection, and hand every action (and the reading of a shared database's
// records) to the loop thread through the hub.
class WebFront {
 public:
  WebFront(WebOptions options, StateHub& hub, Station& station);
  ~WebFront();

  // Binds the address; false with `error` when it cannot.
  bool Start(std::string& error);
  // Stops serving and joins the threads; the hub must be closed first.
  void Stop();

 private:
  bool HostAllowed(const httplib::Request& request) const;
  bool Authorised(const httplib::Request& request) const;
  void Route();
  void Action(const httplib::Request& request, httplib::Response& response,
              std::function<std::string()> action);
  void Records(const httplib::Request& request, httplib::Response& response);
  void Events(httplib::Response& response);
  void Login(const httplib::Request& request, httplib::Response& response);
  void StaticFile(httplib::Response& response, const char* name, const char* type);

  WebOptions options_;
  StateHub& hub_;
  Station& station_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  mutable std::mutex sessionsMutex_;
  std::set<std::string> sessions_;
};

// Whether a peer address is this machine's loopback.
bool IsLoopbackAddress(const std::string& address);

}  // namespace tervane::station
