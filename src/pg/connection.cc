#include "pg/connection.h"

namespace pg {

namespace {

std::string WithoutLineFeed(const char* text) {
  std::string out = text == nullptr ? std::string() : std::string(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string BigEndian(uint64_t value, int bytes) {
  std::string out(static_cast<size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

}  // namespace

std::string TPgResult::SqlState() const {
  const char* state = PQresultErrorField(fResult.get(), PG_DIAG_SQLSTATE);
  return state == nullptr ? std::string() : std::string(state);
}

std::string TPgResult::ErrorText() const { return WithoutLineFeed(PQresultErrorMessage(fResult.get())); }

void TPgParams::Add(std::string bytes, bool null) {
  fLengths.push_back(static_cast<int>(bytes.size()));
  fValues.push_back(std::move(bytes));
  fNull.push_back(null);
  fFormats.push_back(1);
}

void TPgParams::Int4(int32_t value) { Add(BigEndian(static_cast<uint32_t>(value), 4), false); }
void TPgParams::Int8(int64_t value) { Add(BigEndian(static_cast<uint64_t>(value), 8), false); }
void TPgParams::Bytes(std::string_view bytes) { Add(std::string(bytes), false); }
void TPgParams::Null() { Add(std::string(), true); }

const char* const* TPgParams::Values() const {
  fPointers.clear();
  for (size_t i = 0; i < fValues.size(); ++i) fPointers.push_back(fNull[i] ? nullptr : fValues[i].data());
  return fPointers.data();
}

std::string MaskSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

std::string PasswordOf(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return {};
  std::string password;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr) password = option->val;
  }
  PQconninfoFree(options);
  return password;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

base::TStatus TPgConnection::Open(const std::string& conninfo) {
  fPassword = PasswordOf(conninfo);
  fConnection.reset(PQconnectdb(conninfo.c_str()));
  if (fConnection == nullptr) return base::TStatus::IoError("PostgreSQL: out of memory");
  if (PQstatus(fConnection.get()) != CONNECTION_OK) {
    base::TStatus status = base::TStatus::IoError("PostgreSQL: " + ErrorText());
    fConnection.reset();
    return status;
  }
  // The server's notices (a ROLLBACK with nothing to undo, a cascading
  // DROP) are no one's concern: libpq would print them on standard error.
  PQsetNoticeProcessor(fConnection.get(), [](void*, const char*) {}, nullptr);
  return base::TStatus::Ok();
}

bool TPgConnection::Reconnect() {
  if (fConnection == nullptr) return false;
  PQreset(fConnection.get());
  fLost = PQstatus(fConnection.get()) != CONNECTION_OK;
  return !fLost;
}

std::string TPgConnection::ErrorText() const {
  return MaskSecret(WithoutLineFeed(PQerrorMessage(fConnection.get())), fPassword);
}

TPgResult TPgConnection::Noted(PGresult* raw) {
  TPgResult result(raw);
  if (!result.Ok()) {
    const std::string state = result.SqlState();
    if (state.empty() || state.starts_with("08") || state.starts_with("57P")) fLost = true;
  }
  return result;
}

TPgResult TPgConnection::Exec(const char* sql) { return Noted(PQexec(fConnection.get(), sql)); }

TPgResult TPgConnection::ExecParams(const char* sql, const TPgParams& params, bool binary_result) {
  return Noted(PQexecParams(fConnection.get(), sql, params.Count(), nullptr, params.Values(), params.Lengths(),
                            params.Formats(), binary_result ? 1 : 0));
}

}  // namespace pg
