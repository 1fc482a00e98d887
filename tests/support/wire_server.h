// TWireServer: the real listener on a free loopback port, in front of the
// real TORMServer (FaCeva and the built-in services) or any REST server a
// test builds. Started in the constructor, stopped in the destructor.
#ifndef VELMARIN_TESTS_SUPPORT_WIRE_SERVER_H_
#define VELMARIN_TESTS_SUPPORT_WIRE_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "http/constants.h"
#include "pg/settings.h"
#include "rest/listener.h"
#include "rest/rest_server.h"
#include "support/temp_folder.h"

namespace wire {

// The sample order document FaCeva accepts, and its fixed answer.
inline constexpr std::string_view kFaCevaRequest =
    "{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[{\"Cant\":2,\"HH\":\"x\"}]}]}";
inline constexpr std::string_view kFaCevaReply =
    "[{\"Mama\":\"Ondrela\",\"Tata\":\"Tibrus\"},{\"Mama\":\"Mirelvana\",\"Tata\":\"DravinIU\"}]";

struct TWireServerOptions {
  uint64_t fMaxBody = http::kDefaultMaxBody;
  std::string fAllowOrigin = "*";
  size_t fWorkers = 4;
};

class TWireServer {
 public:
  // Serves a TORMServer with root "root" over a fresh data folder, its
  // tables on the engine `store` names (the memory engine by default).
  explicit TWireServer(TWireServerOptions options = {}, const pg::TStoreSettings& store = {});
  // Serves `server` (not owned; must outlive this object).
  TWireServer(rest::TRestServer& server, TWireServerOptions options = {});
  ~TWireServer();

  uint16_t Port() const { return fListener->Port(); }
  rest::TRestHttpServer& Listener() { return *fListener; }
  // The REST server behind the listener.
  rest::TRestServer& Server() { return *fServer; }
  // The data folder of the owned TORMServer.
  const std::filesystem::path& DataFolder() const { return fFolder->Path(); }

 private:
  std::unique_ptr<testing_support::TTempFolder> fFolder;
  std::unique_ptr<rest::TRestServer> fOwned;
  rest::TRestServer* fServer = nullptr;
  std::unique_ptr<rest::TRestHttpServer> fListener;
};

// "POST <path> HTTP/1.1" with Host, Content-Length and `extra` header lines
// (each ending "\r\n"), then `body`.
std::string Post(std::string_view path, std::string_view body, std::string_view extra = {},
                 std::string_view version = "HTTP/1.1");

}  // namespace wire

#endif  // VELMARIN_TESTS_SUPPORT_WIRE_SERVER_H_
