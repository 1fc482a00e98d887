// The router's names for the exception family of base/exceptions.h, so
// that services and handlers keep writing rest::ERestException.
#ifndef VELMARIN_REST_EXCEPTIONS_H_
#define VELMARIN_REST_EXCEPTIONS_H_

#include "base/exceptions.h"

namespace rest {

using base::ERestException;
using base::ExceptionClassName;
using base::TNamedException;

}  // namespace rest

#endif  // VELMARIN_REST_EXCEPTIONS_H_
