/*
 * Turns a call record into its reply: the URL is split into a route, the route and the verb pick a
 * command, and the command runs a published service, a table read or a write. URI drives this, and
 * FinishURI closes the request with the internal state, the header check, the statistics and the
 * log lines. Writes, Batch included, run one after another under fWriteLock; reads and other
 * services run without it. With a journal a write can end in a ticket: URI then returns early, and
 * FinishPendingWrite runs the closing half later.
 */
#include "rest/rest_server.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/text.h"
#include "base/time_log.h"
#include "diagnostics/log_interface.h"
#include "diagnostics/secret_mask.h"
#include "http/content_coding.h"
#include "ops/ops_counters.h"
#include "rest/error_reply.h"
#include "rest/exceptions.h"

namespace rest {

using diagnostics::TLogLevel;
using Command = TRestServerURIContextCommand;

namespace {

constexpr size_t kServiceReturnLogLimit = 2048;
// How much of a rejected header text FinishURI quotes in its 500 error.
constexpr size_t kUnsafeHeaderExcerpt = 128;
// The largest unsigned 32-bit value doubles as the "no number" mark, so the text "4294967295"
// gives the same result as a text that is no number.
constexpr int64_t kNoNumberID = 4294967295;

// A reply's status for its log line, held in place: no string per request.
diagnostics::TShortText StatusText(int status) {
  diagnostics::TShortText text;
  if (status < 0) text.Append("-");
  // The negation is done in unsigned arithmetic, so the smallest int does not overflow: for -5 the
  // cast gives 2^64 - 5, and 0 minus that wraps to 5.
  text.AppendNumber(status < 0 ? 0 - static_cast<uint64_t>(status) : static_cast<uint64_t>(status));
  return text;
}

// The short word for the request's closing log line. A request refused before a command was
// chosen, for an unknown verb or a wrong root, shows "?".
std::string_view CommandWord(Command command) {
  switch (command) {
    case Command::execSOAByMethod:
      return "Method";
    case Command::execSOAByInterface:
      return "Interface";
    case Command::execORMGet:
      return "Read";
    case Command::execORMWrite:
      return "Write";
    default:
      return "?";
  }
}

// Used for the message of a write that timed out, where the full command name is logged.
std::string_view CommandName(Command command) {
  switch (command) {
    case Command::execSOAByMethod:
      return "execSOAByMethod";
    case Command::execSOAByInterface:
      return "execSOAByInterface";
    case Command::execORMGet:
      return "execORMGet";
    case Command::execORMWrite:
      return "execORMWrite";
    default:
      return "execNone";
  }
}

// Fractions are cut, not rounded: 1999 ns count as 1 microsecond.
uint64_t MicroSeconds(std::chrono::steady_clock::duration elapsed) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole unsigned 32-bit decimal number, or 4294967295 when it is none.
int64_t UnsignedID(std::string_view text) {
  uint64_t id = 0;
  // Ten characters hold every 32-bit value, so longer texts are refused before parsing, even those
  // with leading zeros: "00000000012" is no number here. Ten digits can still be too large, as
  // "5000000000" is, which the next line catches.
  if (text.size() > 10 || !base::ParseDecimal(text, id)) return kNoNumberID;
  return id > static_cast<uint64_t>(kNoNumberID) ? kNoNumberID : static_cast<int64_t>(id);
}

// An empty line ends an HTTP header block, so header text holding one would push its remainder
// into the body. Doubled CRLF, CR and LF are each looked for.
bool HasEmptyLine(std::string_view head) {
  return head.find("\r\n\r\n") != std::string_view::npos || head.find("\r\r") != std::string_view::npos ||
         head.find("\n\n") != std::string_view::npos;
}

// The reply's header text as the handler wrote it: the content type's
// line, then the further lines.
std::string HeaderText(const TRestURIParams& call) {
  // The two parts are joined with nothing between them. HeaderTextHasEmptyLine judges this same
  // text without building it, so a change to the joining here must be made there too.
  if (call.OutContentType.empty()) return call.OutHead;
  std::string text = "Content-Type: ";
  text.append(call.OutContentType).append(call.OutHead);
  return text;
}

// Whether that text holds an empty line, read from its parts.
bool HeaderTextHasEmptyLine(const TRestURIParams& call) {
  // The usual reply is settled by searching the two parts in place; only a short seam string is
  // built, and only when there is a content type.
  if (HasEmptyLine(call.OutHead)) return true;
  const std::string_view type = call.OutContentType;
  if (type.empty()) return false;
  if (HasEmptyLine(type)) return true;
  // An empty line across the seam of the two parts.
  std::string seam(type.substr(type.size() - std::min<size_t>(type.size(), 3)));
  // The longest pattern has four characters, so one that crosses the seam has at most three on
  // either side. A type ending in "\r\n" before an OutHead starting with "\r\n" is found only
  // here.
  seam.append(std::string_view(call.OutHead).substr(0, 3));
  return HasEmptyLine(seam);
}

// Decides whether FinishURI may write the reply body to the log.
bool IsTextualReply(std::string_view content_type) {
  if (content_type.empty()) return true;  // the listener sends JSON then
  return http::IsTextualContentType(base::TrimLeft(content_type));
}

}  // namespace

// Numbers the request counters: slot 0 for neither table nor service, then the tables, then the
// services. With 3 tables, table 2 gets slot 3 and service 0 gets slot 4. A service called under a
// table counts as the service. Services come last, so registering another one moves no existing
// slot.
size_t TRestServer::RouteSlot(int method_index, int table_index) const {
  if (method_index >= 0) return 1 + fTableNames.size() + static_cast<size_t>(method_index);
  return table_index >= 0 ? 1 + static_cast<size_t>(table_index) : 0;
}

bool MatchesRoot(std::string_view url, std::string_view root) {
  if (!url.empty() && url.front() == '/') url.remove_prefix(1);
  if (!base::StartsWithIgnoreCase(url, root)) return false;
  // The root must end at a segment border: for root "api", "/api", "api/x" and "API?x" match but
  // "apix" does not. The size test comes first and keeps the index within the URL.
  return url.size() == root.size() || url[root.size()] == '/' || url[root.size()] == '?';
}

TRestServer::TRestServer(std::string class_name, std::string root, std::vector<std::string> table_names,
                         TServicePublisher publish_first)
    : fClassName(std::move(class_name)), fRoot(std::move(root)), fTableNames(std::move(table_names)) {
  // The index stored with a name is its position in fTableNames, which is also its position in
  // fTableStatistics; the two lists must stay parallel.
  for (size_t i = 0; i < fTableNames.size(); ++i) fTableIndex.Add(fTableNames[i], static_cast<int>(i));

  for (size_t i = 0; i < fTableNames.size(); ++i) fTableStatistics.push_back(std::make_unique<TTableStatistics>());

  // Runs after the tables are indexed, because ServiceMethodRegister checks names against them,
  // and before Batch is added, so the services published here get the lower indexes.
  if (publish_first != nullptr) publish_first(*this);
  // URI recognises this service by its name and treats it as a write, so the handler runs with
  // fWriteLock held.
  ServiceMethodRegister("Batch", [this](TRestServerURIContext& ctxt) {
    if (ctxt.Method != TURIMethod::mPOST && ctxt.Method != TURIMethod::mPUT) {
      ctxt.Error("PUT/POST only", 400);
    } else if (fTables != nullptr) {
      // Without tables nothing is answered here: the 400 preset by URI stands, and FinishURI
      // supplies the error body.
      fTables->Batch(ctxt);
    }
  });
}

TRestServer::~TRestServer() = default;

// A negative result means that the name is unknown; callers test only the sign.
int TRestServer::TableIndexOf(std::string_view name) const { return fTableIndex.Find(name); }

int TRestServer::ServiceIndexOf(std::string_view name) const { return fServiceIndex.Find(name); }

// Publishes a service under its trimmed name, or throws and leaves the lists unchanged when the
// name is empty or taken. Requests read fServices without a lock, so registration has to be over
// before they are served.
void TRestServer::ServiceMethodRegister(std::string_view name, TServiceHandler handler, bool by_pass_authentication,
                                        bool gateway_call) {
  std::string trimmed(base::Trim(name));
  if (trimmed.empty()) throw ERestException(fClassName + ".ServiceMethodRegister('')");
  // RouteOf looks for a table first, so a service with a table's name could not be reached by its
  // own first segment.
  if (TableIndexOf(trimmed) >= 0) {
    throw ERestException(
        base::FormatPercent("Published method name %.% conflicts with a Table in the Model!", {fClassName, trimmed}));
  }
  if (ServiceIndexOf(trimmed) >= 0) {
    throw ERestException(base::FormatPercent("Duplicated published method name %.%", {fClassName, trimmed}));
  }
  // The size before the push is the index the new entry will get. Both lookups are filled before
  // the name is moved into the entry.
  fServiceIndex.Add(trimmed, static_cast<int>(fServices.size()));
  if (gateway_call) fGatewayServices.Add(trimmed, static_cast<int>(fServices.size()));
  fServices.push_back({std::move(trimmed), std::move(handler), by_pass_authentication, gateway_call,
                       std::make_unique<TServiceStatistics>()});
}

// Splits the URL without touching any request state, so the listener can route a request before
// deciding where it runs. Outside the root the default route is returned, with fInRoot unset.
TRestRoute TRestServer::RouteOf(std::string_view url) const {
  TRestRoute route;
  if (!MatchesRoot(url, fRoot)) return route;
  route.fInRoot = true;
  if (!url.empty() && url.front() == '/') url.remove_prefix(1);
  std::string_view path = url.substr(0, url.find('?'));
  // The minimum covers a URL that is the root alone: for root "api", path "api" has 3 characters
  // while 4 would be removed. "api/Item" leaves "Item".
  path.remove_prefix(std::min(path.size(), fRoot.size() + 1));  // the root and its "/"

  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) {
    route.fURI.assign(path);
    route.fTableIndex = TableIndexOf(path);
  } else {
    const std::string_view table = path.substr(0, slash);
    const std::string_view rest = path.substr(slash + 1);
    route.fURI.assign(table);
    route.fTableIndex = TableIndexOf(table);
    // A digit after the table name starts a row ID: "Item/12/Name" gives table Item, ID 12 and
    // field name "Name".
    if (route.fTableIndex >= 0 && !rest.empty() && IsDigit(rest.front())) {
      const size_t next = rest.find('/');
      route.fTableID = base::LeadingDigitsSaturated(rest.substr(0, next));
      if (next != std::string_view::npos) route.fBlobFieldName.assign(rest.substr(next + 1));
    } else {
      // Otherwise the remainder is a name. Under a table it may be followed by an ID:
      // "Item/Name/12" gives "Name" and 12. When the first segment is no table, the remainder
      // stays whole, slashes included.
      route.fBlobFieldName.assign(rest);
      const size_t inner = route.fBlobFieldName.find('/');
      if (route.fTableIndex >= 0 && inner != std::string::npos) {
        // The ID is read before the resize, since the view looks into the string that is about to
        // be cut. Whatever follows the slash must be one number; "12/x" gives 4294967295.
        route.fTableID = UnsignedID(std::string_view(route.fBlobFieldName).substr(inner + 1));
        route.fBlobFieldName.resize(inner);
      }
    }
  }
  // A service is named by the first segment, or, under a table, by the
  // segment after the ID (or after the table name).
  route.fMethodIndex = ServiceIndexOf(route.fTableIndex >= 0 ? route.fBlobFieldName : route.fURI);
  // Carried in the route so that a gateway call can be recognised before the router runs it.
  route.fGatewayCall = route.fMethodIndex >= 0 && fServices[static_cast<size_t>(route.fMethodIndex)].fGatewayCall;
  return route;
}

// Fills the context from the route and finds the parameters. The route's strings are moved out, so
// the route is used up afterwards.
void TRestServer::Decode(TRestServerURIContext& ctxt, TRestRoute& route) {
  std::string_view url = ctxt.Call.Url;
  const size_t question = url.find('?');
  // The query string wins: a form body supplies the parameters only for a POST whose URL has no
  // "?". The content type is compared by its start, so a charset suffix does no harm.
  if (question != std::string_view::npos) {
    ctxt.Parameters.assign(url.substr(question + 1));
  } else if (ctxt.Method == TURIMethod::mPOST &&
             base::StartsWithIgnoreCase(ctxt.InContentType(), "application/x-www-form-urlencoded")) {
    ctxt.Parameters = ctxt.Call.InBody;
  }
  ctxt.URI = std::move(route.fURI);
  ctxt.TableIndex = route.fTableIndex;
  ctxt.TableID = route.fTableID;
  ctxt.URIBlobFieldName = std::move(route.fBlobFieldName);
  ctxt.MethodIndex = route.fMethodIndex;
  if (ctxt.TableIndex >= 0) {
    // TableName takes the model's spelling, while TableNameAsWritten keeps the caller's, which may
    // differ.
    ctxt.TableName = fTableNames[static_cast<size_t>(ctxt.TableIndex)];
    ctxt.TableNameAsWritten = ctxt.URI;
  }
}

// Runs the handler of the service in ctxt.MethodIndex, which must be valid, and counts the call in
// its statistics whether it returns or throws.
void TRestServer::ExecuteService(TRestServerURIContext& ctxt) {
  TServiceEntry& entry = fServices[static_cast<size_t>(ctxt.MethodIndex)];
  // Parameters taken from a form body are never logged: a body may carry
  // the caller's credentials. Secret-named query values are masked, and a
  // gateway call's parameters are not logged at all.
  if (!ctxt.Parameters.empty() && diagnostics::Log().IsEnabled(TLogLevel::sllServiceCall) &&
      ctxt.Call.Url.find('?') != std::string::npos) {
    std::string masked;
    diagnostics::LogFormat(
        TLogLevel::sllServiceCall, "% %",
        {entry.fName, entry.fGatewayCall ? std::string_view("(parameters not logged)")
                                         : diagnostics::MaskSecretParameters(ctxt.Parameters, masked)});
  }
  // Nothing waits between the moment the caller read and the handler.
  const auto started = ctxt.ServiceStarted;
  bool failed = true;
  try {
    entry.fHandler(ctxt);
    // A handler that returns normally still counts as failed when its status lies outside 200 to
    // 399.
    failed = !(ctxt.Call.OutStatus >= 200 && ctxt.Call.OutStatus <= 399);
  } catch (...) {
    // The failed call is counted with no reply bytes, then the exception goes on to URI, which
    // makes the error reply.
    const auto finished = ctxt.ServiceFinished = std::chrono::steady_clock::now();
    entry.fStatistics->Called(ctxt.Call.InBody.size(), 0, MicroSeconds(finished - started), true,
                              finished.time_since_epoch().count());
    throw;
  }
  // The end time is also kept in the context, so that FinishURI need not read the clock again.
  const auto finished = ctxt.ServiceFinished = std::chrono::steady_clock::now();
  entry.fStatistics->Called(ctxt.Call.InBody.size(), ctxt.Call.OutBody.size(), MicroSeconds(finished - started), failed,
                            finished.time_since_epoch().count());
}

// Sets the transaction mark and returns its former value. The journal's mark is used if it gives
// one, otherwise the server's own flag. Needs fWriteLock.
bool TRestServer::ExchangeTransactionMarkLocked(bool active) {
  // Instances sharing one database share the mark through their journal.
  const std::optional<bool> was = fJournal != nullptr ? fJournal->ExchangeTransactionMarkLocked(active) : std::nullopt;
  return was ? *was : std::exchange(fTransactionActive, active);
}

// Answers BEGIN, END and ABORT and returns true; for other verbs it returns false and leaves the
// reply untouched, so that the caller can go on to the tables.
bool TRestServer::AnswerTransactionVerbLocked(TRestServerURIContext& ctxt) {
  switch (ctxt.Method) {
    case TURIMethod::mBEGIN:
      // The exchange tests and sets in one step. If the mark was set already, it stays set and
      // this BEGIN gets 400.
      if (ExchangeTransactionMarkLocked(true)) {
        ctxt.Error({}, 400);
      } else {
        ctxt.Success();
      }
      return true;
    case TURIMethod::mEND:
    case TURIMethod::mABORT:
      // Rows are never rolled back: ABORT only clears the mark.
      (void)ExchangeTransactionMarkLocked(false);
      ctxt.Success();
      return true;
    default:
      return false;
  }
}

// Takes the write lock within a time limit, runs the write, and has the journal record it. A
// ticket other than 0 means that the reply must wait for the disk: it is handed over through
// ticket_out, or waited for here when that is null.
void TRestServer::ExecuteWrite(TRestServerURIContext& ctxt, uint64_t* ticket_out) {
  const auto wait_started = std::chrono::steady_clock::now();
  fWritesWaiting.fetch_add(1, std::memory_order_relaxed);
  const bool acquired = fWriteLock.TryLockFor(kWriteLockTimeout);
  fWritesWaiting.fetch_sub(1, std::memory_order_relaxed);
  // Restarted after the wait, so that the statistics of Batch do not include the time spent
  // queueing for the lock.
  ctxt.ServiceStarted = std::chrono::steady_clock::now();
  ops::Counters().fWriteLock.Waited(MicroSeconds(ctxt.ServiceStarted - wait_started), acquired);
  if (!acquired) return AnswerWriteLockTimeout(ctxt);
  uint64_t ticket = 0;
  {
    // TryLockFor already holds the lock; the guard adopts it and releases it on each return and on
    // an exception.
    base::TTimedMutexLock lock(fWriteLock, base::TTimedMutexLock::TAdopt{});
    // Without a journal there is no record to wait for, and the reply is ready when the write
    // returns.
    if (fJournal == nullptr) return ExecuteWriteLocked(ctxt);
    // A gate shared with other instances counts against the same wait.
    if (!fJournal->BeginLocked(wait_started + kWriteLockTimeout)) return AnswerWriteLockTimeout(ctxt);
    try {
      ExecuteWriteLocked(ctxt);
    } catch (...) {
      // What the write changed before it raised is in memory: it is
      // recorded all the same, and the caller gets the 500 of its error.
      (void)fJournal->CommitLocked(WriteKindOf(ctxt));
      throw;
    }
    ticket = fJournal->CommitLocked(WriteKindOf(ctxt));
  }
  // The reply waits for the sync outside the lock, so one sync covers the
  // records of every write that queued meanwhile; a caller that can answer
  // later takes the ticket and waits without holding its thread.
  if (ticket == 0) return;
  // A ticket of 0 has returned above, so the caller can read a nonzero value as "not durable yet".
  if (ticket_out != nullptr) {
    *ticket_out = ticket;
  } else {
    fJournal->AwaitDurable(ticket);
    ctxt.ServiceFinished = {};  // the request ends after the wait: read again
  }
}

// Serves both waits, for the lock and for the journal's gate. In either case the write has not
// run.
void TRestServer::AnswerWriteLockTimeout(TRestServerURIContext& ctxt) {
  diagnostics::LogFormat(
      TLogLevel::sllServer, "TimeOut %.Execute(%) after % ms",
      {"TRestServerURIContext", CommandName(ctxt.Command), std::to_string(kWriteLockTimeout.count())});
  ctxt.Error("Request Timeout", 408);
}

// Needs fWriteLock. Transaction verbs are tried before the tables, so BEGIN, END and ABORT work on
// a server without tables and never reach them.
void TRestServer::ExecuteWriteLocked(TRestServerURIContext& ctxt) {
  if (ctxt.MethodIndex >= 0) {
    ExecuteService(ctxt);  // Batch
  } else if (AnswerTransactionVerbLocked(ctxt)) {
    return;
  } else if (fTables != nullptr) {
    fTables->ExecuteWrite(ctxt);
  } else {
    AnswerWithoutTable(ctxt);
  }
}

// Only the write branch can set the ticket. A default command leaves the reply as it is.
void TRestServer::Execute(TRestServerURIContext& ctxt, uint64_t* ticket) {
  switch (ctxt.Command) {
    case Command::execSOAByMethod:
      ExecuteService(ctxt);
      break;
    case Command::execORMGet:
      if (fTables != nullptr) {
        fTables->ExecuteRead(ctxt);
      } else {
        AnswerWithoutTable(ctxt);
      }
      break;
    case Command::execORMWrite:
      ExecuteWrite(ctxt, ticket);
      break;
    default:
      break;
  }
}

// The way in for a request. With `pending` given, a write that still waits for the disk returns
// with fTicket set and its reply unfinished; otherwise the request is complete on return. A given
// route must belong to call.Url and is used up.
void TRestServer::URI(TRestURIParams& call, TPendingWrite* pending, TRestRoute* route) {
  const auto started = std::chrono::steady_clock::now();
  diagnostics::TLogSink& log = diagnostics::Log();
  // The enter line goes with the closing lines, unless the request writes
  // lines of its own before them or waits for the journal elsewhere.
  const diagnostics::TLogNextLineKept enter_line;
  if (log.IsEnabled(TLogLevel::sllEnter)) {
    std::string masked;
    log.WriteFormatAt(TLogLevel::sllEnter, diagnostics::LineClockMicros(started), "URI % % in=%",
                      {call.Method, diagnostics::MaskSecretParameters(call.Url, masked),
                       diagnostics::SizeText(call.InBody.size()).View()});
  }
  fStatistics.RequestStarted();
  // The status of a request that nobody answers; FinishURI then adds an error body.
  call.OutStatus = 400;

  TRestServerURIContext ctxt(*this, call);
  // Stands for services run directly; ExecuteWrite replaces it once it holds the lock.
  ctxt.ServiceStarted = started;
  ctxt.Method = ToURIMethod(call.Method);
  // A direct call (tests, tools) comes without the listener's route.
  TRestRoute decoded;
  if (route == nullptr) {
    decoded = RouteOf(call.Url);
    route = &decoded;
  }
  if (ctxt.Method == TURIMethod::mNone) {
    ctxt.Error("Unknown Verb " + call.Method, 400);
  } else if (!route->fInRoot) {
    ctxt.Error("Invalid Root", 404);
  } else {
    Decode(ctxt, *route);
    if (ctxt.MethodIndex >= 0) {
      // A service skips the verb test below, so a GET to Batch also takes the write path and is
      // refused by its handler.
      ctxt.Command = fServices[static_cast<size_t>(ctxt.MethodIndex)].fName == "Batch" ? Command::execORMWrite
                                                                                       : Command::execSOAByMethod;
    } else {
      // LOCK, UNLOCK and STATE go with the reads and so do not wait for fWriteLock. The
      // transaction verbs fall under the default and do.
      switch (ctxt.Method) {
        case TURIMethod::mGET:
        case TURIMethod::mLOCK:
        case TURIMethod::mUNLOCK:
        case TURIMethod::mSTATE:
          ctxt.Command = Command::execORMGet;
          break;
        default:
          ctxt.Command = Command::execORMWrite;
          break;
      }
    }
    uint64_t ticket = 0;
    try {
      // Passing null makes ExecuteWrite wait for the disk itself, for callers that cannot finish a
      // write later.
      Execute(ctxt, pending != nullptr ? &ticket : nullptr);
    } catch (const std::exception& error) {
      AnswerFailure(ctxt, error);
    } catch (...) {
      AnswerFailure(ctxt, TNamedException("Exception", "Unknown exception"));
    }
    if (ticket != 0) {
      // The reply is final only once the record is durable: the rest of
      // the request waits with it.
      pending->fTicket = ticket;
      pending->fStarted = started;
      pending->fMethod = ctxt.Method;
      pending->fMethodIndex = ctxt.MethodIndex;
      pending->fTableIndex = ctxt.TableIndex;
      pending->fCommand = ctxt.Command;
      // The context ends with this call, so what the closing half needs is moved out; the reply
      // itself stays in `call`.
      pending->fURI = std::move(ctxt.URI);
      pending->fCustomErrorMsg = std::move(ctxt.CustomErrorMsg);
      // RequestFinished has not been counted yet. The caller must bring the write to
      // FinishPendingWrite, directly or through AwaitPendingWrite, exactly once.
      return;
    }
  }
  FinishURI(ctxt, started);
}

void TRestServer::WhenDurable(const TPendingWrite& pending, TDurableWaiter& waiter, bool caller_syncs) {
  // Tickets come only from the journal, so a pending write implies that fJournal is set.
  fJournal->WhenDurable(pending.fTicket, waiter, caller_syncs);
}

// Finishes a pending write on the calling thread, blocking until the journal answers. A failed
// wait becomes the error reply instead of leaving this function.
void TRestServer::AwaitPendingWrite(TRestURIParams& call, TPendingWrite& pending) {
  try {
    fJournal->AwaitDurable(pending.fTicket);
  } catch (const std::exception& error) {
    return FinishPendingWrite(call, pending, &error);
  }
  FinishPendingWrite(call, pending, nullptr);
}

// Rebuilds a context around the same call record and runs the closing half that URI left out. The
// original start time is used, so the logged duration includes the wait for the disk.
void TRestServer::FinishPendingWrite(TRestURIParams& call, TPendingWrite& pending, const std::exception* failure) {
  TRestServerURIContext ctxt(*this, call);
  ctxt.Method = pending.fMethod;
  ctxt.MethodIndex = pending.fMethodIndex;
  ctxt.TableIndex = pending.fTableIndex;
  ctxt.Command = pending.fCommand;
  ctxt.URI = std::move(pending.fURI);
  ctxt.CustomErrorMsg = std::move(pending.fCustomErrorMsg);
  pending.fTicket = 0;
  // The write had already prepared its reply; a journal failure replaces it, so the caller is not
  // told of a success that was not recorded durably.
  if (failure != nullptr) AnswerFailure(ctxt, *failure);
  FinishURI(ctxt, pending.fStarted);
}

// Drops the header lines a handler may have written before it failed. EUnavailable becomes 503
// with its waiting time, for example "Retry-After: 5"; any other exception becomes 500.
void TRestServer::AnswerFailure(TRestServerURIContext& ctxt, const std::exception& error) {
  ctxt.Call.OutHead.clear();
  ctxt.Call.OutContentType.clear();
  if (const auto* unavailable = dynamic_cast<const base::EUnavailable*>(&error)) {
    ctxt.Error(error, {}, 503);
    ctxt.Call.OutHead = "Retry-After: " + std::to_string(unavailable->RetryAfterSeconds());
    return;
  }
  ctxt.Error(error, {}, 500);
}

// Completes the reply first and counts and logs it afterwards, so that the statistics and the log
// show what the caller gets.
void TRestServer::FinishURI(TRestServerURIContext& ctxt, std::chrono::steady_clock::time_point started) {
  TRestURIParams& call = ctxt.Call;
  bool success = call.OutStatus >= 200 && call.OutStatus <= 399;
  // A handler may set just a failing status; the body is then made from CustomErrorMsg and the
  // status is kept.
  if (!success && call.OutBody.empty()) ctxt.Error(ctxt.CustomErrorMsg, call.OutStatus);
  // Must precede the read of InternalState, so that the reply carries the refreshed value.
  if (fJournal != nullptr) fJournal->RefreshInternalState();
  call.OutInternalState = InternalState();
  if (HeaderTextHasEmptyLine(call)) {
    // The excerpt is copied before the two parts are cleared. This check stands ahead of the
    // counters, so a rejected reply is counted as the 500 it became.
    std::string excerpt = HeaderText(call).substr(0, kUnsafeHeaderExcerpt);
    call.OutHead.clear();
    call.OutContentType.clear();
    ctxt.Error("Unsafe HTTP header rejected [" + excerpt + "]", 500);
    success = false;
  }
  // A service's end is the request's, unless the reply waited for the
  // journal since.
  const auto finished = ctxt.ServiceFinished != std::chrono::steady_clock::time_point{}
                            ? ctxt.ServiceFinished
                            : std::chrono::steady_clock::now();
  // Counted as the leave line counts it, so that both lines show the same time.
  const uint64_t micro = diagnostics::LineClockMicros(finished) - diagnostics::LineClockMicros(started);
  const int64_t finished_ns = finished.time_since_epoch().count();
  ops::Counters().fRequests.Add(static_cast<int>(ctxt.Method), RouteSlot(ctxt.MethodIndex, ctxt.TableIndex),
                                call.OutStatus, call.InBody.size(), call.OutBody.size(), micro);
  fStatistics.RequestFinished(call.OutStatus, call.InBody.size(), call.OutBody.size(), micro,
                              ctxt.Command == Command::execSOAByMethod,
                              success ? std::string_view() : std::string_view(call.OutBody), finished_ns);
  // A service called under a table name is left out here, because ExecuteService has counted it
  // for the service.
  if (ctxt.TableIndex >= 0 && ctxt.MethodIndex < 0 &&
      (ctxt.Command == Command::execORMGet || ctxt.Command == Command::execORMWrite)) {
    TTableStatistics& table = *fTableStatistics[static_cast<size_t>(ctxt.TableIndex)];
    (ctxt.Command == Command::execORMGet ? table.fRead : table.fWrite)
        .Add(call.InBody.size(), call.OutBody.size(), micro, !success, finished_ns);
  }

  diagnostics::TLogSink& log = diagnostics::Log();
  // The request's closing lines go to the log together.
  const diagnostics::TLogLineGroup closing_lines;
  if (log.IsEnabled(TLogLevel::sllServer)) {
    // Loopback callers are logged without an address, which leaves the line's first field empty.
    std::string_view remote = ctxt.RemoteIP();
    if (remote == "127.0.0.1") remote = {};
    // The line starts with a blank where a client's address stood first.
    log.WriteFormat(TLogLevel::sllServer, " % % %/% %=% out=% in %",
                    {remote, call.Method, fRoot, ctxt.URI, CommandWord(ctxt.Command), StatusText(call.OutStatus).View(),
                     diagnostics::SizeText(call.OutBody.size()).View(), diagnostics::ElapsedText(micro).View()});
  }
  if (log.IsEnabled(TLogLevel::sllServiceReturn) && !call.OutBody.empty() && IsTextualReply(call.OutContentType)) {
    // A reply may carry a row's secret fields (User's PasswordHashHexa).
    diagnostics::LogBody(TLogLevel::sllServiceReturn, call.OutBody, kServiceReturnLogLimit);
  }
  // Stamped with the same end time the duration was computed from, not with the moment of writing.
  if (log.IsEnabled(TLogLevel::sllLeave)) {
    log.WriteFormatAt(TLogLevel::sllLeave, diagnostics::LineClockMicros(finished), {}, {});
  }
}

}  // namespace rest
