/*
 * Builds an in-process router whose table resources sit on the engine the store's settings name.
 * For PostgreSQL the router and the engine are separate objects; otherwise one memory server plays
 * both parts.
 */
#include "support/table_router.h"

#include "model/data_model.h"
#include "pg/pg_server.h"
#include "server/memory_rest_server.h"
#include "services/builtin_services.h"

namespace testing_support {

TTableRouter::TTableRouter(const std::string& data_file, const TTestStore& store) {
  std::unique_ptr<model::TSQLModel> model = model::DataModel("root");
  if (store.Settings().fKind == pg::TStoreKind::kPostgres) {
    // Takes the root and table names before the model is moved into the engine.
    fRouter = std::make_unique<rest::TRestServer>("TORMServer", model->Root(), model->TableNames(),
                                                  services::RegisterBuiltinServices);
    fEngine = std::make_unique<pg::TPgServer>(*fRouter, std::move(model), store.Settings().fPg);
    fTables = std::make_unique<resources::TTableRest>(*fEngine);
  } else {
    auto memory = std::make_unique<server::TMemoryRestServer>("TORMServer", std::move(model), data_file);
    fTables = std::make_unique<resources::TTableRest>(*memory);
    fRouter = std::move(memory);
  }
  fRouter->SetTableResources(fTables.get());
}

TTableRouter::~TTableRouter() {
  // Detached first, so the router keeps no pointer to freed resources.
  fRouter->SetTableResources(nullptr);
  fTables.reset();
  fEngine.reset();
}

}  // namespace testing_support
