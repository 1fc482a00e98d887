#include "resources/table_rest.h"

#include <string>

#include "base/text.h"
#include "resources/batch.h"
#include "resources/blob_content_type.h"
#include "resources/table_delete.h"
#include "resources/table_list_request.h"
#include "rest/rest_server.h"
#include "sql/sql_parser.h"

namespace resources {

namespace {

using rest::TRestServerURIContext;
using rest::TURIMethod;

void Fail(TRestServerURIContext& ctxt, int status) { ctxt.Error({}, status); }

// The BLOB field named by the URI, or kNoField when it names none.
int BlobField(const store::TTableStore& store, std::string_view name) {
  const int field = store.RecordClass().FieldIndex(name);
  if (field == model::kNoField || store.RecordClass().Field(field).fKind != model::TSQLFieldKind::kBlob)
    return model::kNoField;
  return field;
}

}  // namespace

void TTableRest::ExecuteRead(TRestServerURIContext& ctxt) {
  if (ctxt.TableIndex < 0) {
    if (ctxt.Method == TURIMethod::mGET) {
      RootStatement(ctxt);
    } else {
      rest::AnswerWithoutTable(ctxt);
    }
    return;
  }
  store::TTableStore& store = fServer.Store(ctxt.TableIndex);
  switch (ctxt.Method) {
    case TURIMethod::mGET:
      if (ctxt.TableID < 0) {
        // A segment after the table that is neither an ID nor a service
        // names nothing that can be read.
        if (ctxt.URIBlobFieldName.empty()) {
          List(ctxt, store);
        } else {
          Fail(ctxt, 400);
        }
      } else if (ctxt.URIBlobFieldName.empty()) {
        Retrieve(ctxt, store);
      } else {
        RetrieveBlob(ctxt, store);
      }
      break;
    case TURIMethod::mLOCK:
      Lock(ctxt, store);
      break;
    case TURIMethod::mUNLOCK:
      if (ctxt.TableID >= 0 && store.UnlockRow(ctxt.TableID)) {
        ctxt.Success();
      } else {
        Fail(ctxt, 400);
      }
      break;
    case TURIMethod::mSTATE:
      ctxt.Success();
      break;
    default:
      Fail(ctxt, 400);
      break;
  }
}

void TTableRest::List(TRestServerURIContext& ctxt, store::TTableStore& store) {
  const std::string sql = BuildTableListStatement(ParseTableListParameters(ctxt.Parameters), store.TableName(),
                                                  store.RecordClass().SimpleFieldNames());
  std::optional<sql::TSqlStatement> statement = sql::ParseSqlStatement(sql);
  std::string reply = statement ? store.List(sql, *statement) : std::string();
  if (reply.empty()) return Fail(ctxt, 404);
  ctxt.Server.Statistics().TableRead();
  ctxt.Returns(reply);
}

void TTableRest::Retrieve(TRestServerURIContext& ctxt, store::TTableStore& store) {
  // The row is written straight into the reply body.
  if (!store.EngineRetrieveInto(ctxt.TableID, ctxt.Call.OutBody)) return Fail(ctxt, 404);
  ctxt.Server.Statistics().TableRead();
  ctxt.ReturnsWrittenBody();
}

void TTableRest::RetrieveBlob(TRestServerURIContext& ctxt, store::TTableStore& store) {
  const int field = BlobField(store, ctxt.URIBlobFieldName);
  if (field == model::kNoField) return Fail(ctxt, 400);
  std::optional<std::string> bytes = store.EngineRetrieveBlob(ctxt.TableID, store.RecordClass().Field(field).fName);
  if (!bytes) return Fail(ctxt, 404);
  ctxt.Server.Statistics().TableRead();
  const std::string header = "Content-Type: " + std::string(BlobContentType(*bytes));
  ctxt.Returns(*bytes, 200, header);
}

void TTableRest::Lock(TRestServerURIContext& ctxt, store::TTableStore& store) {
  if (ctxt.TableID < 0) return Fail(ctxt, 400);
  // Only an existing row is marked, so a LOCK of a missing row leaves no
  // stale mark behind.
  std::string row;
  switch (store.RetrieveAndLockRow(ctxt.TableID, row)) {
    case store::TRowLockResult::kLocked:
      return ctxt.Returns(std::move(row));
    case store::TRowLockResult::kNoRow:
      return Fail(ctxt, 404);
    case store::TRowLockResult::kAlreadyLocked:
      return Fail(ctxt, 400);
  }
}

void TTableRest::RootStatement(TRestServerURIContext& ctxt) {
  std::string sql = ctxt.Call.InBody;
  if (sql.empty()) {
    if (std::optional<std::string> parameter = FindUrlParameter(ctxt.Parameters, "sql")) sql = std::move(*parameter);
  }
  sql = std::string(base::Trim(sql));
  std::optional<sql::TSqlStatement> statement = sql::ParseSqlStatement(sql);  // SELECT only: raw SQL is refused
  if (!statement) return Fail(ctxt, 400);
  const int table = fServer.Model().TableIndex(statement->fTable);
  if (table < 0) return Fail(ctxt, 400);
  std::string reply = fServer.Store(table).List(sql, *statement);
  if (reply.empty()) return Fail(ctxt, 400);
  ctxt.Server.Statistics().TableRead();
  ctxt.Returns(reply);
}

void TTableRest::ExecuteWrite(TRestServerURIContext& ctxt) {
  if (ctxt.TableIndex < 0) return rest::AnswerWithoutTable(ctxt);
  store::TTableStore& store = fServer.Store(ctxt.TableIndex);
  switch (ctxt.Method) {
    case TURIMethod::mPOST:
      Add(ctxt, store);
      break;
    case TURIMethod::mPUT:
      Put(ctxt, store);
      break;
    case TURIMethod::mDELETE:
      Delete(ctxt);
      break;
    default:
      Fail(ctxt, 400);
      break;
  }
}

void TTableRest::Add(TRestServerURIContext& ctxt, store::TTableStore& store) {
  if (ctxt.TableID >= 0 || !ctxt.URIBlobFieldName.empty()) return Fail(ctxt, 400);
  // A forced ID that exists raises: the router answers 500.
  const int64_t id = store.EngineAdd(ctxt.Call.InBody);
  if (id <= 0) return Fail(ctxt, 400);
  ctxt.Server.Statistics().TableWrite(rest::TWriteKind::kAdd);
  ctxt.Returns(std::string_view(), 201, "Location: " + ctxt.TableNameAsWritten + "/" + std::to_string(id));
}

void TTableRest::Put(TRestServerURIContext& ctxt, store::TTableStore& store) {
  bool done = false;
  if (ctxt.TableID >= 0) {
    if (ctxt.URIBlobFieldName.empty()) {
      done = store.EngineUpdate(ctxt.TableID, ctxt.Call.InBody);
    } else {
      const int field = BlobField(store, ctxt.URIBlobFieldName);
      done = field != model::kNoField &&
             store.EngineUpdateBlob(ctxt.TableID, store.RecordClass().Field(field).fName, ctxt.Call.InBody);
    }
  } else if (ctxt.URIBlobFieldName.empty()) {
    std::optional<std::string> set_name = FindUrlParameter(ctxt.Parameters, "setname");
    std::optional<std::string> set = FindUrlParameter(ctxt.Parameters, "set");
    std::optional<std::string> where_name = FindUrlParameter(ctxt.Parameters, "wherename");
    std::optional<std::string> where = FindUrlParameter(ctxt.Parameters, "where");
    done = set_name && set && where_name && where && store.EngineUpdateField(*set_name, *set, *where_name, *where);
  }
  if (!done) return Fail(ctxt, 400);
  ctxt.Server.Statistics().TableWrite(rest::TWriteKind::kUpdate);
  ctxt.Success();
}

void TTableRest::Delete(TRestServerURIContext& ctxt) {
  const int table = ctxt.TableIndex;
  if (!ctxt.URIBlobFieldName.empty()) return Fail(ctxt, 400);
  if (ctxt.TableID >= 0) {
    if (!DeleteWithReferences(fServer, table, ctxt.TableID)) return Fail(ctxt, 400);
    ctxt.Server.Statistics().TableWrite(rest::TWriteKind::kDelete);
    return ctxt.Success();
  }
  std::optional<std::string> where = FindUrlParameter(ctxt.Parameters, "where");
  const std::string expression = where ? std::string(base::Trim(*where)) : std::string();
  if (expression.empty()) return Fail(ctxt, 400);
  const std::string sql = "SELECT RowID FROM " + fServer.Store(table).TableName() + " WHERE " + expression;
  // A statement the store cannot answer, or one matching nothing, deletes
  // nothing and still succeeds.
  std::optional<std::vector<int64_t>> ids = fServer.Store(table).SelectIDs(sql);
  if (ids && !ids->empty() && DeleteWhereWithReferences(fServer, table, *ids)) {
    ctxt.Server.Statistics().TableWrite(rest::TWriteKind::kDeleteWhere);
  }
  ctxt.Success();
}

void TTableRest::Batch(TRestServerURIContext& ctxt) { EngineBatchSend(fServer, ctxt); }

}  // namespace resources
