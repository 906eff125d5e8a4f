#include "studytime/UploadOutcome.h"

#include "platform/foundation/Json.h"

namespace {

UploadOutcome readResultCode(const nlohmann::json& code) {
  if (code.is_number_integer())
    return code.get<std::int64_t>() == 1 ? UploadOutcome::kAccepted : UploadOutcome::kRefused;
  if (code.is_string()) {
    return code.get<std::string>() == "1" ? UploadOutcome::kAccepted : UploadOutcome::kRefused;
  }
  // A "resultCode" of another kind (a fraction, a list) is no answer we can read either way.
  return UploadOutcome::kInDoubt;
}

}  // namespace

UploadOutcome UploadAnswer::read(int status, const std::optional<std::string>& body) {
  if (status < 200 || status >= 300) return readFailure(status);
  if (!body) return UploadOutcome::kInDoubt;
  // A page in place of the API's answer (a portal's login page) does not read: in doubt.
  auto answer = platform::Json::parse(*body);
  if (!answer || !answer->is_object()) return UploadOutcome::kInDoubt;
  const nlohmann::json* code = platform::Json::member(*answer, "resultCode");
  if (!code || code->is_null()) return UploadOutcome::kInDoubt;
  return readResultCode(*code);
}

UploadOutcome UploadAnswer::readFailure(int status) {
  if (status == kURITooLong) return UploadOutcome::kTooLong;
  // A 4xx turns the request away; anything else may come after the server's commit.
  return status >= 400 && status < 500 ? UploadOutcome::kRefused : UploadOutcome::kInDoubt;
}
