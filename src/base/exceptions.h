// The exceptions that travel from a service, a table handler or a store to
// the router, which turns them into the 500 error reply. Every exception
// knows the class name that callers see as a JSON key. ERestException and
// its descendants are written in the detailed form (ClassName, Address,
// Message); other named exceptions in the compact {"Class":"Message"} form.
// They live in base so that every layer may raise them; the forms they are
// written in belong to the router (rest/error_reply.h).
#ifndef VELMARIN_BASE_EXCEPTIONS_H_
#define VELMARIN_BASE_EXCEPTIONS_H_

#include <exception>
#include <stdexcept>
#include <string>

#include "base/code_place.h"

namespace base {

// An exception with a class name of the system's own (EFCreateError, ...).
class TNamedException : public std::runtime_error {
 public:
  TNamedException(std::string class_name, const std::string& message)
      : std::runtime_error(message), fClassName(std::move(class_name)) {}
  const std::string& ClassName() const { return fClassName; }

 private:
  std::string fClassName;
};

// The framework's own family: written with ClassName, Address and Message.
class ERestException : public TNamedException {
 public:
  explicit ERestException(const std::string& message, base::TCodePlace where = base::TCodePlace::Here())
      : ERestException("ERestException", message, where) {}
  ERestException(std::string class_name, const std::string& message, base::TCodePlace where = base::TCodePlace::Here());
  // Where it was raised: "file.cc:line function".
  const std::string& Address() const { return fAddress; }

 private:
  std::string fAddress;
};

// A resource the request needs is out of reach for now (the database of
// the tables, while it reconnects): the router answers its error reply
// with 503 and "Retry-After: <seconds>" instead of 500.
class EUnavailable : public ERestException {
 public:
  EUnavailable(std::string class_name, const std::string& message, int retry_after_seconds,
               base::TCodePlace where = base::TCodePlace::Here())
      : ERestException(std::move(class_name), message, where), fRetryAfter(retry_after_seconds) {}
  int RetryAfterSeconds() const { return fRetryAfter; }

 private:
  int fRetryAfter;
};

// The class name callers see for `error`: a named exception's own,
// "EOutOfMemory" for std::bad_alloc, else "Exception".
std::string ExceptionClassName(const std::exception& error);

}  // namespace base

#endif  // VELMARIN_BASE_EXCEPTIONS_H_
