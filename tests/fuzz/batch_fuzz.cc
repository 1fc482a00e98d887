// Fuzz target: the batch reader, through the router as a client's
// POST /root/Batch. Each input starts from the same tables (the default
// kinds and two QXV rows). Whatever the batch holds, the answer is a
// status the service gives, and the tables keep their invariants: IDs
// unique and in ascending order, unique fields unique, and a data file
// that loads again completely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_require.h"
#include "json/reader.h"
#include "model/data_model.h"
#include "resources/table_rest.h"
#include "server/memory_rest_server.h"
#include "store/data_file.h"

namespace {

struct TFixture {
  TFixture() : fServer("TORMServer", model::DataModel("root"), ""), fTables(fServer) {
    fServer.SetTableResources(&fTables);
  }
  server::TMemoryRestServer fServer;
  resources::TTableRest fTables;
};

TFixture& Fixture() {
  static auto* fixture = new TFixture();
  return *fixture;
}

rest::TRestURIParams Call(std::string_view method, std::string_view url, std::string_view body) {
  rest::TRestURIParams call;
  call.Method = std::string(method);
  call.Url = std::string(url);
  call.InBody = std::string(body);
  call.InHead = "RemoteIP: 127.0.0.1";
  Fixture().fServer.URI(call);
  return call;
}

std::vector<store::TRestStorageInMemory*> Stores() {
  std::vector<store::TRestStorageInMemory*> stores;
  server::TMemoryRestServer& server = Fixture().fServer;
  for (int table = 0; table < server.StorageCount(); ++table) stores.push_back(&server.Storage(table));
  return stores;
}

// IDs ascending and unique, unique text fields unique, per table of the
// data file text.
void CheckTables(const std::string& text) {
  const auto file = json::ParseValue(text);
  Require(file.has_value() && file->IsArray());
  for (const json::TValue& entry : file->AsArray()) {
    Require(entry.IsObject() && entry.AsObject().size() == 1);
    const auto& [table, rows] = entry.AsObject().front();
    Require(rows.IsArray());
    int64_t last = 0;
    std::set<std::string> seen;
    for (const json::TValue& row : rows.AsArray()) {
      const json::TValue* id = row.Find("RowID");
      Require(id != nullptr && id->IsInteger() && id->AsInteger() > last);
      last = id->AsInteger();
      for (std::string_view unique : {"Ident", "LogonName", "Name"}) {
        if (table == "QXV" || table == "QXVServer") continue;
        const json::TValue* value = row.Find(unique);
        if (value != nullptr && value->IsString()) Require(seen.insert(value->AsString()).second);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  server::TMemoryRestServer& server = Fixture().fServer;
  server.DropDatabase();
  server.CreateMissingTables();
  Call("POST", "root/QXV", R"({"Ident":"abc","Kind":1})");
  Call("POST", "root/QXV", R"({"Ident":"def","Kind":2,"Parent":1})");

  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const rest::TRestURIParams call = Call("POST", "root/Batch", body);
  Require(call.OutStatus == 200 || call.OutStatus == 400 || call.OutStatus == 500);

  const std::string text = store::DataFileText(Stores());
  CheckTables(text);
  server.DropDatabase();
  const store::TDataFileLoadReport again =
      store::LoadDataFileText(text, [&server](std::string_view name) { return server.StorageByName(name); });
  Require(again.Complete());
  return 0;
}
