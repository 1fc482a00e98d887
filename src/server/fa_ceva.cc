#include "server/fa_ceva.h"

#include <vector>

#include "base/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "server/request_document.h"

namespace server {
namespace {

struct TArrayRecord {
  std::string Mama;
  std::string Tata;
};
using TArrayExample = std::vector<TArrayRecord>;

std::string ToJson(const TArrayExample& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append("{\"Mama\":");
    json::AppendQuoted(out, items[i].Mama);
    out.append(",\"Tata\":");
    json::AppendQuoted(out, items[i].Tata);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

// The numeric kind named by "JsonDocType.Data(%<>TJsonDoc)".
int KindCode(const json::TValue& value) {
  switch (value.Kind()) {
    case json::TKind::kNull:
      return 1;
    case json::TKind::kInteger:
      return 20;
    case json::TKind::kFloat:
      return 5;
    case json::TKind::kBool:
      return 11;
    default:
      return 256;  // text
  }
}

// `value` as a non-empty document (object or array), else raises.
const json::TValue& AsDocument(const json::TValue& value, std::string_view name) {
  // A missing member arrives here as null, so a body without "Documente" fails with
  // "JsonDocType.Data(1<>TJsonDoc)".
  if (!value.IsObject() && !value.IsArray()) {
    throw EDocumentError("JsonDocType.Data(" + std::to_string(KindCode(value)) + "<>TJsonDoc)");
  }
  bool empty = value.IsObject() ? value.AsObject().empty() : value.AsArray().empty();
  if (empty) throw EDocumentError("Document \"" + std::string(name) + "\" is empty");
  return value;
}

// Needs a non-empty object or array, because front() on an empty one is undefined; AsDocument
// makes sure of that before both uses.
const json::TValue& FirstValue(const json::TValue& document) {
  return document.IsObject() ? document.AsObject().front().second : document.AsArray().front();
}

// `value` is a non-empty document (object or array).
bool IsFilledDocument(const std::optional<json::TValueView>& value) {
  return value && (value->IsObject() || value->IsArray()) && !value->IsEmpty();
}

// Whether the order document in `body` passes every check of FaCeva,
// decided in place, with no tree built: true only when the full reading
// below would succeed too. A body that fails anywhere is read again in full,
// so that the failure raises its own message.
bool PassesInPlace(std::string_view body) {
  const std::string_view text = base::TrimLeft(body);
  if (text.empty() || text.front() != '{') return false;
  const std::optional<json::TValueView> doc = json::TValueView::Of(text);
  if (!doc) return false;
  const std::optional<json::TValueView> tip = doc->Find("TipDocument");
  if (!tip || tip->IsNull()) return false;
  const std::optional<json::TValueView> documents = doc->Find("Documente");
  if (!IsFilledDocument(documents)) return false;
  // An array here could not be read by name: only an object may follow.
  const std::optional<json::TValueView> first_document = documents->First();
  if (!first_document || !first_document->IsObject()) return false;
  const std::optional<json::TValueView> items = first_document->Find("Items");
  if (!IsFilledDocument(items)) return false;
  // Cant and HH are read from an object, or from an empty array (which
  // holds nothing to find).
  const std::optional<json::TValueView> first_item = items->First();
  return first_item && (first_item->IsObject() || (first_item->IsArray() && first_item->IsEmpty()));
}

}  // namespace

const std::string& FaCevaSampleJson() {
  // Built on the first call and kept for the life of the process; C++ makes this initialization
  // safe between threads.
  static const std::string kJson = ToJson({{"Ondrela", "Tibrus"}, {"Mirelvana", "DravinIU"}});
  return kJson;
}

void FaCeva(rest::TRestServerURIContext& ctxt) {
  ctxt.ForceServiceResultAsJSONObjectWithoutResult = true;
  if (PassesInPlace(ctxt.Call.InBody)) {
    ctxt.Returns(std::string_view(FaCevaSampleJson()));
    return;
  }
  TRequestDocument doc = TRequestDocument::Parse(ctxt.Call.InBody);
  if (doc.State() == TRequestDocument::TState::kArray) {
    throw EDocumentError("The request body must be a JSON object");
  }
  // The fields are only looked for: a missing or misshapen one fails the
  // call; their values are not used.
  if (doc.Read("TipDocument").IsNull()) {
    throw EDocumentError("Could not convert variant of type (Null) into type (OleStr)");
  }
  const json::TValue& documents = AsDocument(doc.Read("Documente"), "Documente");
  const json::TValue& items = AsDocument(TRequestDocument::ReadFrom(FirstValue(documents), "Items"), "Items");
  const json::TValue& first_item = FirstValue(items);
  for (std::string_view name : {"Cant", "HH"}) (void)TRequestDocument::ReadFrom(first_item, name);
  ctxt.Returns(std::string_view(FaCevaSampleJson()));
}

}  // namespace server
