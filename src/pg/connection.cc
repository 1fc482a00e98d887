/*
 * Runs SQL over one libpq session and keeps three things in step with it: the names of prepared
 * statements, the pipeline segments still to be read, and fLost. Exec and ExecParams first Quiesce
 * the pipeline, or send a segment of their own when a trailer rides along, and Noted judges each
 * result's SQLSTATE. Send queues a numbered segment in fInFlight, ReadOldest moves its results to
 * fArrived in the order sent, and Collect hands them out once. Open comes first; Reconnect renews
 * a lost session and forgets its prepared names.
 */
#include "pg/connection.h"

#include <algorithm>
#include <utility>

namespace pg {

namespace {

std::string WithoutLineFeed(const char* text) {
  std::string out = text == nullptr ? std::string() : std::string(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Fills from the last byte back, taking the low eight bits each time: 258 in 4 bytes gives 00 00
// 01 02. Bits above the width asked for are dropped.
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
  // Rebuilt at each call, because adding a parameter may move the strings and leave older pointers
  // dangling. An empty value still gets a non-null pointer, which tells it from NULL.
  fPointers.clear();
  for (size_t i = 0; i < fValues.size(); ++i) fPointers.push_back(fNull[i] ? nullptr : fValues[i].data());
  return fPointers.data();
}

std::string MaskSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  // The search resumes after the three stars, so a secret of "*" cannot match its own mask
  // forever. With "pw" in "bad pw pw", the match at 4 is replaced, the search goes on from 7 and
  // finds the next at 8: "bad *** ***".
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

base::TStatus TPgConnection::Open(const std::string& conninfo, const TPgSessionOptions& options) {
  // Set before connecting, because ErrorText masks with it whichever step fails.
  fPassword = PasswordOf(conninfo);
  fOptions = options;
  // Ours first: the operator's connection string, expanded last, overrides
  // any of them.
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  const std::string idle = std::to_string(options.fKeepaliveIdleSeconds);
  // A third of the idle time but at least one second: 60 gives 20, and 2 gives 1 instead of 0,
  // which libpq would take as the system default.
  const std::string interval = std::to_string(std::max(1, options.fKeepaliveIdleSeconds / 3));
  if (options.fKeepaliveIdleSeconds > 0) {
    for (auto [keyword, value] :
         {std::pair{"keepalives", "1"}, std::pair{"keepalives_idle", idle.c_str()},
          std::pair{"keepalives_interval", interval.c_str()}, std::pair{"keepalives_count", "3"}}) {
      keywords.push_back(keyword);
      values.push_back(value);
    }
  }
  // The final argument 1 of PQconnectdbParams makes libpq expand this dbname as a whole connection
  // string. The arrays hold bare pointers, so the strings must outlive that call.
  keywords.push_back("dbname");
  values.push_back(conninfo.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  fPrepared.clear();
  fConnection.reset(PQconnectdbParams(keywords.data(), values.data(), 1));
  if (fConnection == nullptr) return base::TStatus::IoError("PostgreSQL: out of memory");
  if (PQstatus(fConnection.get()) != CONNECTION_OK) {
    base::TStatus status = base::TStatus::IoError("PostgreSQL: " + ErrorText());
    fConnection.reset();
    return status;
  }
  // The server's notices (a ROLLBACK with nothing to undo, a cascading
  // DROP) are no one's concern: libpq would print them on standard error.
  PQsetNoticeProcessor(
      fConnection.get(), [](void*, const char*) {}, nullptr);
  if (!SetUpSession()) {
    base::TStatus status = base::TStatus::IoError("PostgreSQL: " + ErrorText());
    fConnection.reset();
    return status;
  }
  return base::TStatus::Ok();
}

// Both settings go in one round trip. The server stops at the first that fails and PQexec returns
// that failure, so one Ok covers both; with nothing to set, nothing is sent.
bool TPgConnection::SetUpSession() {
  // Numbers of this process's own settings, never a request value.
  std::string sql;
  if (fOptions.fStatementTimeoutMs > 0) {
    sql += "SET statement_timeout = " + std::to_string(fOptions.fStatementTimeoutMs) + ";";
  }
  if (fOptions.fIdleInTransactionTimeoutMs > 0) {
    sql += "SET idle_in_transaction_session_timeout = " + std::to_string(fOptions.fIdleInTransactionTimeoutMs) + ";";
  }
  if (sql.empty()) return true;
  TPgResult result(PQexec(fConnection.get(), sql.c_str()));
  return result.Ok();
}

bool TPgConnection::Reconnect() {
  if (fConnection == nullptr) return false;
  // What was in flight is gone with the old session: it reads as failed.
  for (const auto& [segment, count] : fInFlight) fArrived[segment].resize(count);
  // Left queued, these segments would be read from the new session, which has no answers for them,
  // and mark it lost again.
  fInFlight.clear();
  PQreset(fConnection.get());
  if (PQpipelineStatus(fConnection.get()) != PQ_PIPELINE_OFF) (void)PQexitPipelineMode(fConnection.get());
  fPrepared.clear();  // a new session knows none of them
  fLost = PQstatus(fConnection.get()) != CONNECTION_OK || !SetUpSession();
  return !fLost;
}

std::string TPgConnection::ErrorText() const {
  return MaskSecret(WithoutLineFeed(PQerrorMessage(fConnection.get())), fPassword);
}

TPgResult TPgConnection::Noted(PGresult* raw) {
  TPgResult result(raw);
  if (!result.Ok()) {
    const std::string state = result.SqlState();
    // An ordinary SQL error, such as 23505 for a duplicate key, leaves fLost as it was; 57P01, a
    // server shutting down, sets it.
    if (state.empty() || state.starts_with("08") || state.starts_with("57P")) fLost = true;
  }
  return result;
}

const char* TPgConnection::PreparedName(const char* sql) {
  // Looked up before fPrepare is tested, so a text given to Prepare runs by name even when
  // automatic preparing is off.
  if (auto known = fPrepared.find(sql); known != fPrepared.end()) return known->second.c_str();
  if (!fPrepare) return nullptr;
  return Prepare(sql);
}

const char* TPgConnection::Prepare(const char* sql) {
  if (auto known = fPrepared.find(sql); known != fPrepared.end()) return known->second.c_str();
  if (fPrepared.size() >= kMaxPrepared || fConnection == nullptr) return nullptr;
  // PQprepare waits for its own answer, which libpq does not allow in pipeline mode.
  Quiesce();
  // The map only grows within a session, so its size is a free number: velmarin_0, then
  // velmarin_1. A refused statement adds no entry and its number is used again.
  std::string name = "velmarin_" + std::to_string(fPrepared.size());
  // The parameter types are inferred as for an unnamed statement: the same
  // texts mean the same types.
  TPgResult prepared(PQprepare(fConnection.get(), name.c_str(), sql, 0, nullptr));
  if (prepared.Status() != PGRES_COMMAND_OK) return nullptr;
  // The pointer survives later insertions, since an unordered_map does not move its elements on a
  // rehash. Send relies on this while it gathers several names.
  return fPrepared.emplace(sql, std::move(name)).first->second.c_str();
}

TPgResult TPgConnection::Exec(const char* sql) {
  Quiesce();
  return Noted(PQexec(fConnection.get(), sql));
}

TPgResult TPgConnection::ExecParams(const char* sql, const TPgParams& params, bool binary_result) {
  // ExecPipeline gives two results even on a lost connection, so results[1] exists. When the first
  // statement fails the server skips the trailer, and fTrailerValue keeps what it had.
  if (!fTrailer.empty() && binary_result) {
    const TPgParams none;
    const TPgStatement both[] = {{sql, &params}, {fTrailer.c_str(), &none}};
    std::vector<TPgResult> results = ExecPipeline(both);
    if (results[1].Ok() && results[1].Rows() > 0 && results[1].Value(0, 0).size() == 8) {
      uint64_t value = 0;
      for (unsigned char byte : results[1].Value(0, 0)) value = (value << 8) | byte;
      fTrailerValue = static_cast<int64_t>(value);
    }
    return std::move(results[0]);
  }
  Quiesce();
  if (const char* name = PreparedName(sql)) {
    return Noted(PQexecPrepared(fConnection.get(), name, params.Count(), params.Values(), params.Lengths(),
                                params.Formats(), binary_result ? 1 : 0));
  }
  return Noted(PQexecParams(fConnection.get(), sql, params.Count(), nullptr, params.Values(), params.Lengths(),
                            params.Formats(), binary_result ? 1 : 0));
}

std::vector<TPgResult> TPgConnection::ExecPipeline(std::span<const TPgStatement> statements) {
  std::vector<TPgResult> results = Collect(Send(statements));
  while (results.size() < statements.size()) results.emplace_back();
  return results;
}

uint64_t TPgConnection::Send(std::span<const TPgStatement> statements) {
  PGconn* connection = fConnection.get();
  const uint64_t segment = fNextSegment++;
  const TPgParams none;
  // Only a call that starts the pipeline may prepare: with segments in flight, Prepare would have
  // to wait for all of them.
  const bool entering = connection != nullptr && PQpipelineStatus(connection) == PQ_PIPELINE_OFF;
  // Prepared before the pipeline starts: each preparation is its own round
  // trip, once per statement text and session (in a pipeline, only those
  // known already are used).
  std::vector<const char*> names;
  names.reserve(statements.size());
  for (const TPgStatement& statement : statements) {
    const char* name = nullptr;
    if (entering) {
      name = PreparedName(statement.fSql);
    } else if (auto known = fPrepared.find(statement.fSql); known != fPrepared.end()) {
      name = known->second.c_str();
    }
    names.push_back(name);
  }
  bool sent = connection != nullptr && !fLost && (!entering || PQenterPipelineMode(connection) == 1);
  for (size_t i = 0; sent && i < statements.size(); ++i) {
    const TPgParams& params = statements[i].fParams != nullptr ? *statements[i].fParams : none;
    sent = (names[i] != nullptr ? PQsendQueryPrepared(connection, names[i], params.Count(), params.Values(),
                                                      params.Lengths(), params.Formats(), 1)
                                : PQsendQueryParams(connection, statements[i].fSql, params.Count(), nullptr,
                                                    params.Values(), params.Lengths(), params.Formats(), 1)) == 1;
  }
  // The sync bounds a failure: the server skips statements up to it and no further, so the next
  // segment runs normally.
  sent = sent && PQpipelineSync(connection) == 1 && PQflush(connection) == 0;
  if (!sent) {
    // Nothing usable went out: the connection is in no state to go on.
    fLost = true;
    fArrived.emplace(segment, std::vector<TPgResult>(statements.size()));
    return segment;
  }
  fInFlight.emplace_back(segment, statements.size());
  return segment;
}

void TPgConnection::ReadOldest() {
  // A copy, since pop_front destroys the element. Popping before reading also lets the loops in
  // Collect and Quiesce end when the connection is lost.
  const auto [segment, count] = fInFlight.front();
  fInFlight.pop_front();
  std::vector<TPgResult>& results = fArrived[segment];
  results.reserve(count);
  PGconn* connection = fConnection.get();
  for (size_t i = 0; !fLost && i < count; ++i) {
    PGresult* raw = PQgetResult(connection);
    if (raw == nullptr) {
      fLost = true;
      break;
    }
    // Such a result has no SQLSTATE, so Noted would take it for a lost connection.
    if (PQresultStatus(raw) == PGRES_PIPELINE_ABORTED) {
      // Skipped after an earlier failure: that one tells the cause.
      results.emplace_back(raw);
    } else {
      results.push_back(Noted(raw));
    }
    // Each statement's results end with a null.
    while (PGresult* extra = PQgetResult(connection)) PQclear(extra);
  }
  while (results.size() < count) results.emplace_back();
  if (fLost) return;
  // The sync's own result.
  for (PGresult* raw = PQgetResult(connection); raw != nullptr; raw = PQgetResult(connection)) {
    // No null follows this result, unlike a statement's, so reading stops here; one more read
    // would reach into the next segment.
    const bool sync = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
    PQclear(raw);
    if (sync) break;
  }
}

// With segments 1, 2 and 3 in flight, Collect(2) reads 1 and 2, keeps 1 in fArrived and leaves 3
// unread. A second call for the same number returns an empty vector.
std::vector<TPgResult> TPgConnection::Collect(uint64_t segment) {
  while (!fInFlight.empty() && fInFlight.front().first <= segment) ReadOldest();
  // Out of pipeline mode whenever nothing is in flight: libpq's view of the
  // session's transaction is then the server's.
  if (fInFlight.empty()) Quiesce();
  auto arrived = fArrived.find(segment);
  if (arrived == fArrived.end()) return {};
  std::vector<TPgResult> results = std::move(arrived->second);
  fArrived.erase(arrived);
  return results;
}

// On a lost connection the queue still empties, each segment filled up with failed results, but
// pipeline mode is left for Reconnect to end.
void TPgConnection::Quiesce() {
  while (!fInFlight.empty()) ReadOldest();
  PGconn* connection = fConnection.get();
  if (connection != nullptr && PQpipelineStatus(connection) != PQ_PIPELINE_OFF && !fLost &&
      PQexitPipelineMode(connection) != 1) {
    fLost = true;
  }
}

}  // namespace pg
