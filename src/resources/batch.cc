/*
 * Runs a batch in one forward pass over the body: a command is read, then its argument, then the
 * store is called and the result recorded before the next item is looked at. The parsing steps
 * share one cursor, fPos, which never moves back. Malformed input ends in Break, which throws, and
 * EngineBatchSend turns that into the error reply. Writes are settled both at a break and at the
 * normal end, so Run has to finish before Reply is asked for.
 */
#include "resources/batch.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "json/reader.h"
#include "json/writer.h"
#include "resources/table_delete.h"
#include "rest/rest_server.h"

namespace resources {

namespace {

using rest::TRestServerURIContext;

enum class TBatchMethod : uint8_t { kPost, kSimple, kPut, kDelete };

constexpr int64_t kItemDone = 200;
constexpr int64_t kItemNotDone = 304;

std::string_view MethodName(TBatchMethod method) {
  switch (method) {
    case TBatchMethod::kPost:
      return "POST";
    case TBatchMethod::kSimple:
      return "SIMPLE";
    case TBatchMethod::kPut:
      return "PUT";
    case TBatchMethod::kDelete:
      return "DELETE";
  }
  return "";
}

// One batch: walks the body item by item and runs each item as soon as it
// is read, so everything before a break stays applied.
class TBatchRun {
 public:
  TBatchRun(store::TStoreServer& server, const TRestServerURIContext& ctxt)
      : fServer(server), fServerClass(ctxt.Server.ClassName()), fBody(ctxt.Call.InBody), fUriTable(ctxt.TableIndex) {}

  // Throws EBatchException when the batch breaks (and lets a store's
  // exception through).
  void Run() {
    // With a table in the URI this steps over the opening brace, the name and the colon, so both
    // body forms meet at the "[" below.
    if (fUriTable >= 0) OpenTableObject();
    SkipBlanks();
    if (AtEnd() || fBody[fPos] != '[') Break("%.EngineBatchSend: Missing [", {});
    ++fPos;
    bool items_started = false;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) Truncated();
      // Reached with no item for "[]", which then answers ["OK"]. A comma before the "]" is
      // accepted too, since ReadArgument has already stepped over it.
      if (fBody[fPos] == ']') {
        ++fPos;
        break;
      }
      std::optional<json::TValue> command = ReadValue();
      if (!command || !command->IsString()) Break("%.EngineBatchSend: Missing CMD", {});
      const std::string& text = command->AsString();
      if (!items_started && base::EqualsIgnoreCase(text, "automaticTransactionPerRow")) {
        // Store transactions have no effect on in-memory rows: read and kept.
        fAutomaticTransactionPerRow = ReadNumber();
        continue;
      }
      if (!items_started && base::EqualsIgnoreCase(text, "options")) {
        fOptions = ReadNumber();
        continue;
      }
      // From here on the two setting names are no longer recognised: RunItem gets them as commands
      // and breaks the batch.
      items_started = true;
      RunItem(text);
    }
    if (fUriTable >= 0) {
      SkipBlanks();
      if (AtEnd() || fBody[fPos] != '}') Break("%.EngineBatchSend(%): Missing }", {TableClass(fUriTable)});
    }
    // An item's failure found only now breaks the batch as it would have
    // at that item.
    fServer.SettleWrites();
  }

  // ["OK"] when every item reported 200, else every result in item order.
  std::string Reply() const {
    // Two updates that gave 200 answer ["OK"]; an add that got ID 7 followed by a successful
    // delete answers [7,200].
    if (fAllDone) return "[\"OK\"]";
    std::string out = "[";
    for (size_t i = 0; i < fResults.size(); ++i) {
      if (i > 0) out.push_back(',');
      json::AppendInteger(out, fResults[i]);
    }
    out.push_back(']');
    return out;
  }

  // Called after a break as well, so the counters cover the items tried up to that point. An
  // update or delete that changed nothing is counted too.
  void LogTrace(std::string_view uri_table) const {
    diagnostics::LogFormat(diagnostics::TLogLevel::sllTrace, "EngineBatchSend json=% add=% update=% delete=% %%",
                           {diagnostics::FormatSize(fBody.size()), std::to_string(fAdds), std::to_string(fUpdates),
                            std::to_string(fDeletes), fLastAtTable, uri_table});
  }

 private:
  // Throws the message built from `format`, whose first % is the server's class name and whose
  // later ones take `args` in order. "%.EngineBatchSend: Unknown %" with "@Foo" ends in "Unknown
  // @Foo". The views may point at the caller's temporaries, which live until the call ends; the
  // text is copied before the throw. When SettleWrites throws, that exception replaces this one.
  [[noreturn]] void Break(std::string_view format, std::initializer_list<std::string_view> args) {
    // A failure of an earlier item comes first.
    fServer.SettleWrites();
    std::vector<std::string_view> all{fServerClass};
    all.insert(all.end(), args.begin(), args.end());
    std::string message;
    size_t next = 0;
    for (char c : format) {
      if (c == '%' && next < all.size()) {
        message.append(all[next++]);
      } else {
        message.push_back(c);
      }
    }
    throw EBatchException(message);
  }

  // Names the table of the latest item, or the URI's table before any item; the name is empty when
  // there is neither.
  [[noreturn]] void Truncated() {
    Break("%.EngineBatchSend: % Truncated", {TableClass(fCurrentTable >= 0 ? fCurrentTable : fUriTable)});
  }

  std::string TableClass(int table) const {
    return table >= 0 ? fServer.Model().Table(table).ClassName() : std::string();
  }

  // Each byte up to the space counts as blank, control characters included. Without the cast,
  // bytes from 0x80 up would be negative where char is signed, and be skipped as blanks.
  void SkipBlanks() {
    while (fPos < fBody.size() && static_cast<unsigned char>(fBody[fPos]) <= ' ') ++fPos;
  }
  bool AtEnd() const { return fPos >= fBody.size(); }

  // Parses one value at the cursor. On failure the cursor stays where it was, so the caller
  // decides how to report it.
  std::optional<json::TValue> ReadValue() {
    size_t consumed = 0;
    std::optional<json::TValue> value = json::ParseValue(fBody.substr(fPos), &consumed);
    if (value) fPos += consumed;
    return value;
  }

  // The argument after a command: the "," then one value, and the "," that
  // may follow it. nullopt when it is malformed; a body that ends first is
  // truncated.
  std::optional<json::TValue> ReadArgument() {
    SkipBlanks();
    if (AtEnd()) Truncated();
    if (fBody[fPos] != ',') return std::nullopt;
    ++fPos;
    SkipBlanks();
    if (AtEnd()) Truncated();
    std::optional<json::TValue> value = ReadValue();
    if (value) {
      SkipBlanks();
      if (!AtEnd() && fBody[fPos] == ',') ++fPos;
    }
    return value;
  }

  // A missing or non-integer argument counts as 0, which for "options" means no option is set. A
  // body that ends here still breaks the batch, inside ReadArgument.
  int64_t ReadNumber() {
    std::optional<json::TValue> value = ReadArgument();
    return value && value->IsInteger() ? value->AsInteger() : 0;
  }

  // Leaves the cursor just before the array. The member's name has to match the URI's table,
  // ignoring case, so a body meant for one table is not applied to another.
  void OpenTableObject() {
    SkipBlanks();
    if (AtEnd() || fBody[fPos] != '{') Break("%.EngineBatchSend: Missing {", {});
    ++fPos;
    SkipBlanks();
    size_t consumed = 0;
    std::optional<std::string> name = json::ParseString(fBody.substr(fPos), &consumed);
    const std::string& table_name = fServer.Model().Table(fUriTable).TableName();
    if (!name || !base::EqualsIgnoreCase(*name, table_name)) {
      Break("%.EngineBatchSend(%): Wrong \"Table\":\"%\"", {TableClass(fUriTable), name ? *name : std::string()});
    }
    fPos += consumed;
    SkipBlanks();
    if (AtEnd() || fBody[fPos] != ':') Break("%.EngineBatchSend: Missing [", {});
    ++fPos;
  }

  // The table is chosen afresh for each item: "POST@Person" looks up "Person" and leaves "POST" as
  // the command, and a later "POST" without a name goes back to the URI's table, not to Person.
  void RunItem(const std::string& text) {
    std::string_view command = text;
    int table = fUriTable;
    const size_t at = command.find('@');
    if (at != std::string_view::npos) {
      fLastAtTable = std::string(command.substr(at));
      table = fServer.Model().TableIndex(command.substr(at + 1));
      if (table < 0) Break("%.EngineBatchSend: Unknown %", {command.substr(at)});
      command = command.substr(0, at);
    }
    if (table < 0) Break("%.EngineBatchSend: \"..@Table\" expected", {});
    // Set before the argument is read, so that a truncation there names this item's table.
    fCurrentTable = table;

    TBatchMethod method;
    if (base::StartsWithIgnoreCase(command, "POST")) {
      method = TBatchMethod::kPost;
    } else if (base::StartsWithIgnoreCase(command, "SIMPLE")) {
      method = TBatchMethod::kSimple;
    } else if (base::StartsWithIgnoreCase(command, "PUT")) {
      method = TBatchMethod::kPut;
    } else if (base::StartsWithIgnoreCase(command, "DELETE")) {
      method = TBatchMethod::kDelete;
    } else {
      Break("%.EngineBatchSend: Unknown \"%\" method", {text});
    }

    // Read only once table and method are known, so the messages below can name the method. A
    // wrong argument breaks the batch whatever the options say, unlike a refused write.
    std::optional<json::TValue> argument = ReadArgument();
    const std::string wrong = "%.EngineBatchSend: Wrong " + std::string(MethodName(method));
    if (!argument) Break(wrong, {});
    int64_t result = 0;
    bool failed = false;
    switch (method) {
      case TBatchMethod::kPost:
        if (!argument->IsObject()) Break(wrong, {});
        result = Add(table, std::move(*argument));
        failed = result == 0;
        break;
      case TBatchMethod::kSimple: {
        std::optional<json::TValue> object = SimpleObject(table, std::move(*argument));
        if (!object) Break(wrong, {});
        result = Add(table, std::move(*object));
        failed = result == 0;
        break;
      }
      case TBatchMethod::kPut: {
        // SplitID takes the row's ID out of the object, so the store receives only the changes.
        int64_t id = 0;
        std::optional<json::TValue> changes = SplitID(std::move(*argument), id);
        if (!changes) Break(wrong, {});
        ++fUpdates;
        result = fServer.Store(table).EngineUpdate(id, std::move(*changes)) ? kItemDone : kItemNotDone;
        failed = result != kItemDone;
        break;
      }
      case TBatchMethod::kDelete:
        if (!argument->IsInteger() || argument->AsInteger() <= 0) Break(wrong, {});
        ++fDeletes;
        result = DeleteWithReferences(fServer, table, argument->AsInteger()) ? kItemDone : kItemNotDone;
        failed = result != kItemDone;
        break;
    }
    // An add reports an ID, never a status: a new row that happens to get ID
    // 200 must still be reported, so adds always keep the results array.
    if (method == TBatchMethod::kPost || method == TBatchMethod::kSimple || result != kItemDone) fAllDone = false;
    // Recorded before the failure test, so the message below can give the item's index: when the
    // third item is an unchanged update, it reads Results[2]=304. Without the option bit the loop
    // goes on, and the 0 or 304 is simply part of the reply.
    fResults.push_back(result);
    if (failed && (fOptions & kBatchBreakOnFailure) != 0) {
      Break("%.EngineBatchSend: Results[%]=% on % %",
            {std::to_string(fResults.size() - 1), std::to_string(result), MethodName(method), TableClass(table)});
    }
  }

  int64_t Add(int table, json::TValue&& object) {
    ++fAdds;
    return fServer.Store(table).EngineAdd(std::move(object));
  }

  // SIMPLE: the values of every simple field, in field order, as an object.
  std::optional<json::TValue> SimpleObject(int table, json::TValue&& values) const {
    const model::TSQLRecordClass& record_class = fServer.Model().Table(table);
    const std::vector<int>& fields = record_class.SimpleFields();
    // Values carry no names and are paired by position alone, so a count that differs would shift
    // them into other fields; it is refused instead.
    if (!values.IsArray() || values.AsArray().size() != fields.size()) return std::nullopt;
    json::TObject members;
    members.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      members.emplace_back(record_class.Field(fields[i]).fName, std::move(values.AsArray()[i]));
    }
    return json::TValue::Object(std::move(members));
  }

  // PUT: the first member must be "ID" or "RowID" with an ID above 0; the
  // rest are the changes.
  static std::optional<json::TValue> SplitID(json::TValue&& object, int64_t& id) {
    if (!object.IsObject() || object.AsObject().empty()) return std::nullopt;
    json::TObject& members = object.AsObject();
    const json::TMember& first = members.front();
    if (!base::EqualsIgnoreCase(first.first, "ID") && !base::EqualsIgnoreCase(first.first, "RowID")) {
      return std::nullopt;
    }
    if (!first.second.IsInteger() || first.second.AsInteger() <= 0) return std::nullopt;
    // Copied out before the erase, because `first` refers into the vector being changed.
    // {"ID":7,"Name":"x"} gives 7 and {"Name":"x"}; {"ID":7} alone gives an empty object.
    id = first.second.AsInteger();
    members.erase(members.begin());
    return std::move(object);
  }

  store::TStoreServer& fServer;
  const std::string& fServerClass;
  // A view of the request's body, which must stay unchanged while the run lives.
  std::string_view fBody;
  size_t fPos = 0;
  const int fUriTable;
  int fCurrentTable = -1;
  int64_t fAutomaticTransactionPerRow = 0;
  int64_t fOptions = 0;
  std::vector<int64_t> fResults;
  bool fAllDone = true;
  int fAdds = 0, fUpdates = 0, fDeletes = 0;
  std::string fLastAtTable;
};

}  // namespace

void EngineBatchSend(store::TStoreServer& server, TRestServerURIContext& ctxt) {
  // Declared outside the try so that the handler can still log its counters.
  TBatchRun run(server, ctxt);
  try {
    run.Run();
  } catch (const std::exception& error) {
    run.LogTrace(ctxt.TableName);
    ctxt.Error(error, "did break " + ctxt.TableName + " BATCH process", 500);
    return;
  }
  run.LogTrace(ctxt.TableName);
  ctxt.Returns(run.Reply());
}

}  // namespace resources
