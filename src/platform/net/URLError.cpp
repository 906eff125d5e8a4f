/*
 * Builds the error values that URL loading reports. A code from URLErrorCode becomes an Error of
 * kURLErrorDomain. Its info dictionary carries a fixed English description and the failing URL.
 * describe supplies the text from the code alone, and urlError assembles the dictionary around it.
 */
#include "platform/net/URLError.h"

namespace platform {

namespace {

const char* describe(int code) {
  switch (code) {
    case kURLErrorCancelled:
      return "cancelled";
    case kURLErrorBadURL:
      return "bad URL";
    case kURLErrorTimedOut:
      return "The request timed out.";
    case kURLErrorUnsupportedURL:
      return "unsupported URL";
    case kURLErrorCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost:
      return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost:
      return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects:
      return "too many HTTP redirects";
    case kURLErrorNotConnectedToInternet:
      return "The Internet connection appears to be offline.";
    case kURLErrorBadServerResponse:
      return "The server returned a bad response.";
    case kURLErrorUserCancelledAuthentication:
      return "The user cancelled authentication.";
    case kURLErrorCannotDecodeContentData:
      return "cannot decode raw data";
    case kURLErrorRequestBodyStreamExhausted:
      return "The request body stream was exhausted.";
    case kURLErrorFileDoesNotExist:
      return "The file does not exist.";
    case kURLErrorFileIsDirectory:
      return "The file is a directory.";
    case kURLErrorNoPermissionsToReadFile:
      return "The file could not be read.";
    case kURLErrorDataLengthExceedsMaximum:
      return "resource exceeds maximum size";
    case kURLErrorCannotWriteToFile:
      return "The file could not be written.";
    case kURLErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kURLErrorServerCertificateUntrusted:
      return "The certificate for this server is invalid.";
    case kURLErrorClientCertificateRejected:
      return "The server did not accept the certificate.";
    case kURLErrorClientCertificateRequired:
      return "The server requires a client certificate.";
    // This text covers any code without a case here, both enum members (kURLErrorUnknown,
    // kURLErrorResourceUnavailable, kURLErrorZeroByteResource) and numbers outside the enum.
    default:
      return "unknown error";
  }
}

}  // namespace

// The same url goes under both kURLErrorStringKey and kURLErrorKey, so a reader looking under
// either key finds it. The description depends only on the code: urlError(-1001, u) carries "The
// request timed out." for any u.
Error urlError(int code, const std::string& url) {
  Dictionary info;
  info[kLocalizedDescriptionKey] = describe(code);
  info[kURLErrorStringKey] = url;
  info[kURLErrorKey] = url;
  return Error(kURLErrorDomain, code, std::move(info));
}

}  // namespace platform
