// Deleting rows the way a REST client sees it: the row goes, then every
// reference to it anywhere in the model is reset to 0, so no row is left
// pointing at an ID that a later add could give to another row.
//
// Thread-safety: each store operation takes its own table lock; the
// referencing tables are locked one after another, so a concurrent reader
// may briefly see a reference to a row already removed. Callers run these
// under the router's write lock, which keeps writers from interleaving.
#ifndef VELMARIN_RESOURCES_TABLE_DELETE_H_
#define VELMARIN_RESOURCES_TABLE_DELETE_H_

#include <cstdint>
#include <span>

#include "store/table_store.h"

namespace resources {

// Resets to 0 every reference field in the model that points into table
// `table` and holds `id`. A reference field where no row changed gets the
// warning "AfterDeleteForceCoherency() failed to handle field %.%" in the
// log (the common case: nothing referred to the row).
void ResetReferencesTo(store::TStoreServer& server, int table, int64_t id);

// EngineDelete, then the reference resets; false (nothing reset) when no
// row has the ID.
bool DeleteWithReferences(store::TStoreServer& server, int table, int64_t id);

// EngineDeleteWhere, then the resets for every ID; false (nothing removed)
// when one of the IDs has no row.
bool DeleteWhereWithReferences(store::TStoreServer& server, int table, std::span<const int64_t> ids);

}  // namespace resources

#endif  // VELMARIN_RESOURCES_TABLE_DELETE_H_
