#include "rest/table_resources.h"

#include "rest/rest_server.h"

namespace rest {

bool AnswerTransactionVerb(TRestServerURIContext& ctxt) {
  bool& marker = ctxt.Server.TransactionMarker();
  switch (ctxt.Method) {
    case TURIMethod::mBEGIN:
      if (marker) {
        ctxt.Error({}, 400);
      } else {
        marker = true;
        ctxt.Success();
      }
      return true;
    case TURIMethod::mEND:
    case TURIMethod::mABORT:
      // Rows are never rolled back: ABORT only clears the marker.
      marker = false;
      ctxt.Success();
      return true;
    default:
      return false;
  }
}

void AnswerWithoutTable(TRestServerURIContext& ctxt) {
  if (AnswerTransactionVerb(ctxt)) return;
  switch (ctxt.Method) {
    case TURIMethod::mPUT:
    case TURIMethod::mDELETE:
      ctxt.Error({}, 403);
      break;
    case TURIMethod::mUNLOCK:
      ctxt.Error({}, 405);
      break;
    case TURIMethod::mSTATE:
      ctxt.Success();
      break;
    default:
      // GET without a statement, POST, LOCK, HEAD and every other verb.
      ctxt.Error({}, 400);
      break;
  }
}

}  // namespace rest
