// Small builders of the OpenAPI document's JSON: objects in member order,
// schema references, replies with and without content, parameters and
// operations. Shared by the parts that describe the tables, the services
// and the operations endpoints (openapi_tables.h, openapi_services.h).
//
// Pure functions; thread-safe.
#ifndef VELMARIN_OPS_SITE_OPENAPI_JSON_H_
#define VELMARIN_OPS_SITE_OPENAPI_JSON_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"

namespace ops_site::openapi {

using json::TValue;

inline TValue Obj(std::initializer_list<std::pair<std::string_view, TValue>> members) {
  json::TObject object;
  object.reserve(members.size());
  for (const auto& [name, value] : members) object.emplace_back(std::string(name), value);
  return TValue::Object(std::move(object));
}

inline TValue Str(std::string_view text) { return TValue::String(std::string(text)); }

inline TValue Ref(std::string_view component) {
  return Obj({{"$ref", Str("#/components/schemas/" + std::string(component))}});
}

inline void Add(TValue& object, std::string name, TValue value) {
  object.AsObject().emplace_back(std::move(name), std::move(value));
}

inline TValue Typed(std::string_view type, std::string_view description = {}) {
  TValue schema = Obj({{"type", Str(type)}});
  if (!description.empty()) Add(schema, "description", Str(description));
  return schema;
}

// A reply whose body is `schema` under `media_type`.
inline TValue Reply(std::string_view description, TValue schema, std::string_view media_type = "application/json") {
  return Obj(
      {{"description", Str(description)}, {"content", Obj({{media_type, Obj({{"schema", std::move(schema)}})}})}});
}

// A reply without a body. Such replies still carry the JSON content type
// on the wire (callers rely on it); the document says there is no content.
inline TValue Empty(std::string_view description) {
  return Obj({{"description",
               Str(std::string(description) + " (no body; the reply is labelled application/json; charset=UTF-8)")}});
}

// The error reply with a status of its own.
inline TValue ErrorReply(std::string_view description) { return Reply(description, Ref("Error")); }

// `replies` plus the error reply for any other status (a write that waited
// too long for the write lock gets 408, an escaped exception 500).
inline TValue Responses(std::initializer_list<std::pair<std::string_view, TValue>> replies) {
  TValue responses = Obj(replies);
  Add(responses, "default", Obj({{"$ref", Str("#/components/responses/Error")}}));
  return responses;
}

// Adds the reply for `status` to an operation built by Operation(), before
// its "default".
inline void AddReply(TValue& operation, std::string status, TValue reply) {
  json::TObject& responses = operation.AsObject().back().second.AsObject();
  responses.emplace(responses.end() - 1, std::move(status), std::move(reply));
}

inline TValue Parameter(std::string_view name, std::string_view in, std::string_view description, TValue schema,
                        bool required, TValue example) {
  TValue parameter = Obj({{"name", Str(name)},
                          {"in", Str(in)},
                          {"required", TValue::Bool(required || in == "path")},
                          {"description", Str(description)},
                          {"schema", std::move(schema)}});
  if (!example.IsNull()) Add(parameter, "example", std::move(example));
  return parameter;
}

inline TValue Operation(std::string_view tag, std::string_view id, std::string_view summary,
                        std::string_view description, TValue responses) {
  return Obj({{"tags", TValue::Array({Str(tag)})},
              {"operationId", Str(id)},
              {"summary", Str(summary)},
              {"description", Str(description)},
              {"responses", std::move(responses)}});
}

// A required JSON request body of `schema` with one example.
inline TValue JsonBody(TValue schema, TValue example) {
  return Obj({{"required", TValue::Bool(true)},
              {"content",
               Obj({{"application/json", Obj({{"schema", std::move(schema)}, {"example", std::move(example)}})}})}});
}

}  // namespace ops_site::openapi

#endif  // VELMARIN_OPS_SITE_OPENAPI_JSON_H_
