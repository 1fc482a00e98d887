/*
 * Derives the journal's write kind from the decoded request, testing the service index before the
 * verb.
 */
#include "rest/write_journal.h"

#include "rest/uri_context.h"

namespace rest {

TWriteKind WriteKindOf(const TRestServerURIContext& ctxt) {
  if (ctxt.MethodIndex >= 0) return TWriteKind::kBatch;
  switch (ctxt.Method) {
    case TURIMethod::mPOST:
      return TWriteKind::kAdd;
    case TURIMethod::mPUT:
      // Tested before the ID, so a PUT naming a field is a blob update whatever TableID holds.
      if (!ctxt.URIBlobFieldName.empty()) return TWriteKind::kBlobUpdate;
      return ctxt.TableID >= 0 ? TWriteKind::kUpdate : TWriteKind::kFieldUpdate;
    case TURIMethod::mDELETE:
      return ctxt.TableID >= 0 ? TWriteKind::kDelete : TWriteKind::kDeleteWhere;
    default:
      return TWriteKind::kOther;
  }
}

}  // namespace rest
