#pragma once
// UploadOutcome: what the answer to a study-log upload says about the batch it carried.
//
// Only a refusal releases a batch: an answer that proves the server did not credit it.
// - kAccepted: a 2xx answer whose body is JSON with "resultCode" 1 (the number, or the text
//   "1"): the server credited the batch, which is settled on the device.
// - kRefused: a 4xx answer (the server turned the request away before acting on it), or the
//   course API's own refusal in a readable body (a 2xx answer of JSON with another
//   "resultCode"): nothing was credited, the batch is unmarked and goes with the next upload.
// - kTooLong: a 414 answer, the request line longer than the server takes: a refusal like the
//   others, told apart so that the batch can go again in smaller uploads.
// - kInDoubt: everything else. Every 5xx (a server may fail after its commit, a gateway may
//   time out in front of a server that goes on), a 1xx or 3xx, an answer that does not read (a
//   Wi-Fi portal's page, garbage, JSON of no known form), a time-out and a cut connection: the
//   server may have credited the batch, which stays marked until a course tree fetched late
//   enough tells (StudyBatch::resolve).

#include <optional>
#include <string>

enum class UploadOutcome { kAccepted, kRefused, kTooLong, kInDoubt };

class UploadAnswer {
 public:
  static constexpr int kURITooLong = 414;

  // An answer with HTTP `status`, whose body reads `body` (absent: not text).
  static UploadOutcome read(int status, const std::optional<std::string>& body);
  // A request that failed: `status` is the answer's status, 0 when no answer came.
  static UploadOutcome readFailure(int status);
};
