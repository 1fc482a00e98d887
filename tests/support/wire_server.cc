/*
 * Puts a real HTTP listener in front of a REST server, either a TORMServer built here over a
 * temporary folder or one the test supplies. Only the first kind gets the operations installed.
 */
#include "support/wire_server.h"

#include "ops_site/ops_site.h"
#include "server/orm_server.h"

namespace wire {

namespace {

server::TORMServerOptions OnStore(const pg::TStoreSettings& store) {
  server::TORMServerOptions options;
  options.fStore = store;
  return options;
}

}  // namespace

// The folder is declared before the server, so its path exists when the server is built and it is
// removed after the server is gone.
TWireServer::TWireServer(TWireServerOptions options, const pg::TStoreSettings& store)
    : fFolder(std::make_unique<testing_support::TTempFolder>("velmarin-wire")),
      fOwned(std::make_unique<server::TORMServer>((fFolder->Path() / "data").string(), "root", OnStore(store))),
      fServer(fOwned.get()) {
  // Port 0 lets the system pick a free port, so parallel tests do not collide.
  fListener = std::make_unique<rest::TRestHttpServer>(0, *fOwned, options.fWorkers, options.fMaxBody);
  fListener->SetAccessControlAllowOrigin(options.fAllowOrigin);
  auto& orm = static_cast<server::TORMServer&>(*fOwned);
  ops_site::InstallOperations(*fListener, orm,
                              {orm.RootFolder(), &orm.Model(), [&orm] { return orm.Store().Unreachable(); }, {}});
  fListener->Start();
}

TWireServer::TWireServer(rest::TRestServer& server, TWireServerOptions options) : fServer(&server) {
  fListener = std::make_unique<rest::TRestHttpServer>(0, server, options.fWorkers, options.fMaxBody);
  fListener->SetAccessControlAllowOrigin(options.fAllowOrigin);
  fListener->Start();
}

// The listener goes first, while the server it refers to still exists.
TWireServer::~TWireServer() { fListener.reset(); }

std::string Post(std::string_view path, std::string_view body, std::string_view extra, std::string_view version) {
  std::string request = "POST ";
  request.append(path);
  request.push_back(' ');
  request.append(version);
  request.append("\r\nHost: 127.0.0.1\r\nContent-Length: ");
  request.append(std::to_string(body.size()));
  request.append("\r\n");
  request.append(extra);
  // Ends the head: with `extra` empty, this directly follows the Content-Length line and forms the
  // blank line.
  request.append("\r\n");
  request.append(body);
  return request;
}

}  // namespace wire
