// TPgConnection: one libpq connection, owned (PQfinish on destruction),
// and TPgResult: one result, owned (PQclear). Statements go out either as
// constant text (Exec, for statements that carry no value) or as constant
// text with parameters (ExecParams: every value is a binary parameter, so
// no request value ever becomes SQL text).
//
// Open reports libpq's reason for a failed connection; a password given in
// the connection string never appears in it. ExecPipeline sends several
// statements in one round trip (libpq's pipeline mode); Send and Collect
// split that in two, so that a caller may go on while the server works and
// read the results later, in the order sent.
//
// Thread-safety: a connection serves one thread at a time; the caller
// serialises. Results are independent of their connection once made.
#ifndef VELMARIN_PG_CONNECTION_H_
#define VELMARIN_PG_CONNECTION_H_

#include <libpq-fe.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/status.h"

namespace pg {

class TPgResult {
 public:
  TPgResult() = default;
  explicit TPgResult(PGresult* result) : fResult(result) {}

  PGresult* Get() const { return fResult.get(); }
  ExecStatusType Status() const { return PQresultStatus(fResult.get()); }
  // True for a command that completed (with or without rows).
  bool Ok() const { return Status() == PGRES_COMMAND_OK || Status() == PGRES_TUPLES_OK; }
  // The five-character SQLSTATE of a failure ("" when none).
  std::string SqlState() const;
  // libpq's text of a failure, without the trailing line feed.
  std::string ErrorText() const;
  int Rows() const { return PQntuples(fResult.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(fResult.get(), row, column) != 0; }
  std::string_view Value(int row, int column) const {
    return {PQgetvalue(fResult.get(), row, column), static_cast<size_t>(PQgetlength(fResult.get(), row, column))};
  }

 private:
  struct TClear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  std::unique_ptr<PGresult, TClear> fResult;
};

// Parameters of one statement, each sent in binary: integers in network
// order as the column's own type (int4 into an integer column, int8 into a
// bigint one), bytes as they are.
class TPgParams {
 public:
  void Int4(int32_t value);
  void Int8(int64_t value);
  void Bytes(std::string_view bytes);
  void Null();

  int Count() const { return static_cast<int>(fValues.size()); }
  // Valid until the next change.
  const char* const* Values() const;
  const int* Lengths() const { return fLengths.data(); }
  const int* Formats() const { return fFormats.data(); }

 private:
  void Add(std::string bytes, bool null);
  std::vector<std::string> fValues;
  std::vector<bool> fNull;
  std::vector<int> fLengths;
  std::vector<int> fFormats;
  mutable std::vector<const char*> fPointers;
};

// What a connection that serves requests sets up when it connects: TCP
// keepalives (a peer gone without a word is noticed), and the session's
// time-outs, so that a statement or a transaction left idle by a stalled
// process cannot hold the tables or the write lock for long. 0: the
// server's own setting.
struct TPgSessionOptions {
  int fStatementTimeoutMs = 0;
  int fIdleInTransactionTimeoutMs = 0;
  int fKeepaliveIdleSeconds = 0;  // 0: no keepalive settings of ours
};

// One statement of a pipeline: constant text and its parameters (null:
// none).
struct TPgStatement {
  const char* fSql = nullptr;
  const TPgParams* fParams = nullptr;
};

class TPgConnection {
 public:
  TPgConnection() = default;
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // Connects with the libpq connection string `conninfo` (keywords or URI).
  // The message of a failure is libpq's, with any password of `conninfo`
  // replaced by "***".
  base::TStatus Open(const std::string& conninfo, const TPgSessionOptions& options = {});
  bool IsOpen() const { return fConnection != nullptr && PQstatus(fConnection.get()) == CONNECTION_OK; }
  // True when the connection to the server is gone: libpq says so, or a
  // statement failed without the server's word (no SQLSTATE), with a
  // connection exception (08...) or because the server is going (57P...).
  bool Broken() const { return fLost || fConnection == nullptr || PQstatus(fConnection.get()) == CONNECTION_BAD; }
  // Connects again with the same settings; true when it worked.
  bool Reconnect();
  PGconn* Get() const { return fConnection.get(); }

  TPgResult Exec(const char* sql);
  // Results in binary when `binary_result`.
  TPgResult ExecParams(const char* sql, const TPgParams& params, bool binary_result = true);
  // Every statement in one round trip, results in binary, in order; a
  // statement after a failed one is not run (its result fails, with no
  // SQLSTATE of its own).
  std::vector<TPgResult> ExecPipeline(std::span<const TPgStatement> statements);
  // Sends `statements` as one segment of a pipeline (a sync after them) and
  // returns its number at once, without waiting for the server; a
  // statement after a failed one of the same segment is not run. Every
  // other call of this class first reads what is still to come (kept for
  // Collect), so the results never mix.
  uint64_t Send(std::span<const TPgStatement> statements);
  // The results of segment `segment`, waiting for them when they have not
  // come yet; one per statement, in order (all failed when the connection
  // was lost, or when the segment is unknown or was collected already:
  // then fewer than its statements).
  std::vector<TPgResult> Collect(uint64_t segment);
  // Segments sent whose results have not all been read from the server.
  size_t InFlight() const { return fInFlight.size(); }
  // Reads every segment in flight (kept for Collect) and leaves pipeline
  // mode, so that libpq's state of the session (PQtransactionStatus) is
  // the server's again.
  void Quiesce();
  // A constant statement answering one int8 that rides along with every
  // later ExecParams in the same round trip (empty: none); TakeTrailer
  // gives its latest answer once.
  void SetTrailer(std::string sql) { fTrailer = std::move(sql); }
  std::optional<int64_t> TakeTrailer() { return std::exchange(fTrailerValue, std::nullopt); }
  // The connection's last error text, masked as Open's.
  std::string ErrorText() const;
  // From now on, each statement text that ExecParams and ExecPipeline run
  // is prepared once (a named statement of this session, the first
  // kMaxPrepared texts) and then run by its name: the server parses and
  // plans a repeated read once per connection instead of at each request.
  // Forgotten on a reconnect, prepared again on next use. Meant for
  // connections outside transactions (a failed preparation inside one
  // would end it).
  void PrepareStatements() { fPrepare = true; }
  // Prepares `sql` now, when it is not yet (its name, or null when the
  // server refused it or the cache is full); a connection that prepares
  // nothing by itself still runs it by name from then on. Outside a
  // transaction, for the same reason as above.
  const char* Prepare(const char* sql);
  static constexpr size_t kMaxPrepared = 512;

 private:
  struct TFinish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
  };
  std::unique_ptr<PGconn, TFinish> fConnection;
  TPgResult Noted(PGresult* result);
  // Reads the results of the oldest segment in flight into fArrived.
  void ReadOldest();
  // Applies the session part of fOptions after a connect.
  bool SetUpSession();
  // The name `sql` is prepared under on this session (preparing it on
  // first use), or null: preparing is off, the cache is full, or the
  // server refused it (then the unnamed run reports why).
  const char* PreparedName(const char* sql);
  std::string fPassword;  // masked out of every message
  TPgSessionOptions fOptions;
  std::string fTrailer;
  std::optional<int64_t> fTrailerValue;
  bool fLost = false;
  bool fPrepare = false;
  std::unordered_map<std::string, std::string> fPrepared;  // statement text -> name
  // Segments sent, oldest first: their number and statement count; and
  // the results read of those not yet collected.
  std::deque<std::pair<uint64_t, size_t>> fInFlight;
  std::map<uint64_t, std::vector<TPgResult>> fArrived;
  uint64_t fNextSegment = 1;
};

// `text` with every occurrence of `secret` (when not empty) replaced by "***".
std::string MaskSecret(std::string text, std::string_view secret);
// The password a libpq connection string names, or "" (also when the
// string cannot be parsed).
std::string PasswordOf(const std::string& conninfo);
// `name` as a quoted identifier ("a""b" for a"b).
std::string QuoteIdentifier(std::string_view name);

}  // namespace pg

#endif  // VELMARIN_PG_CONNECTION_H_
