#include "rest/table_resources.h"

namespace rest {

void AnswerWithoutTable(TRestServerURIContext& ctxt) {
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
