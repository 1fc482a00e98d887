// UploadFile: decodes the base64 text of the request member "file" and
// replaces the upload target with the bytes. The target is replaced
// atomically (temporary file, sync, rename), so it always holds one
// complete upload even when a write fails. Thread-safe: concurrent uploads
// each write their own temporary file; the last rename wins.
#ifndef VELMARIN_SERVER_UPLOAD_FILE_H_
#define VELMARIN_SERVER_UPLOAD_FILE_H_

#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "rest/uri_context.h"

namespace server {

// Decodes `base64_text` (groups of four, see base::Base64DecodeGroups) and
// replaces `target` with the bytes; raises model::EFCreateError with
// "Cannot create file \"<target>\". <system text>" on failure.
void SaveFile(std::string_view base64_text, const std::string& target,
              const base::TFileOps& ops = base::SystemFileOps());

// The service, writing to `target`.
void UploadFile(rest::TRestServerURIContext& ctxt, const std::string& target,
                const base::TFileOps& ops = base::SystemFileOps());

}  // namespace server

#endif  // VELMARIN_SERVER_UPLOAD_FILE_H_
