/*
 * Turns the base64 member "file" of a request body into bytes on disk. UploadFile parses the body
 * and takes out the text, SaveFile decodes it and swaps the target, and "ok" is set after that, so
 * a failed write raises instead of answering.
 */
#include "server/upload_file.h"

#include "base/base64.h"
#include "model/model_errors.h"
#include "server/request_document.h"
#include "server/result_obj.h"

namespace server {

void SaveFile(std::string_view base64_text, const std::string& target, const base::TFileOps& ops) {
  std::string bytes = base::Base64DecodeGroups(base64_text);
  base::TStatus status = base::ReplaceFileAtomically(target, bytes, ops);
  if (!status.IsOk()) {
    throw model::EFCreateError("Cannot create file \"" + target + "\". " + status.SystemText());
  }
}

void UploadFile(rest::TRestServerURIContext& ctxt, const std::string& target, const base::TFileOps& ops) {
  TResultObj result;
  // No parse check first: an unreadable body raises on this read.
  TRequestDocument doc = TRequestDocument::Parse(ctxt.Call.InBody);
  std::string text = GetBLOBValue(doc.Read("file"));
  // Empty text leaves the present target untouched and is still answered with "ok".
  if (!text.empty()) SaveFile(text, target, ops);
  result.result = "ok";
  ctxt.Returns(result.ToJson());
}

}  // namespace server
