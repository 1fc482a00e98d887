// The exceptions the data model and its stores raise. The router renders
// each with its class name.
//   EModelException       a record class that cannot be described (start-up)
//   ERestStorageException a store operation refused as an error (an add
//                         that forces an ID that exists)
//   EFOpenError           the data file exists but cannot be read
//   EFCreateError         the new data file cannot be created
//   EWriteError           the new data file cannot be written, synced or
//                         renamed into place (the previous file is intact)
#ifndef VELMARIN_MODEL_MODEL_ERRORS_H_
#define VELMARIN_MODEL_MODEL_ERRORS_H_

#include <string>

#include "base/exceptions.h"

namespace model {

class EModelException : public base::ERestException {
 public:
  explicit EModelException(const std::string& message, base::TCodePlace where = base::TCodePlace::Here())
      : base::ERestException("EModelException", message, where) {}
};

class ERestStorageException : public base::ERestException {
 public:
  explicit ERestStorageException(const std::string& message, base::TCodePlace where = base::TCodePlace::Here())
      : base::ERestException("ERestStorageException", message, where) {}
};

class EFOpenError : public base::TNamedException {
 public:
  explicit EFOpenError(const std::string& message) : base::TNamedException("EFOpenError", message) {}
};

class EFCreateError : public base::TNamedException {
 public:
  explicit EFCreateError(const std::string& message) : base::TNamedException("EFCreateError", message) {}
};

class EWriteError : public base::TNamedException {
 public:
  explicit EWriteError(const std::string& message) : base::TNamedException("EWriteError", message) {}
};

}  // namespace model

#endif  // VELMARIN_MODEL_MODEL_ERRORS_H_
