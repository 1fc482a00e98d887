// The exceptions that travel from a service or a table handler to the
// router, which turns them into the 500 error reply. Every exception knows
// the class name that callers see as a JSON key. ERestException and its
// descendants are written in the detailed form (ClassName, Address,
// Message); other named exceptions in the compact {"Class":"Message"} form.
#ifndef VELMARIN_REST_EXCEPTIONS_H_
#define VELMARIN_REST_EXCEPTIONS_H_

#include <source_location>
#include <stdexcept>
#include <string>

namespace rest {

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
  explicit ERestException(const std::string& message,
                          std::source_location where = std::source_location::current())
      : ERestException("ERestException", message, where) {}
  ERestException(std::string class_name, const std::string& message,
                 std::source_location where = std::source_location::current());
  // Where it was raised: "file.cc:line function".
  const std::string& Address() const { return fAddress; }

 private:
  std::string fAddress;
};

}  // namespace rest

#endif  // VELMARIN_REST_EXCEPTIONS_H_
