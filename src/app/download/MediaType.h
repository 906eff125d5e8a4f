#pragma once
// MediaType: whether the type an answer declares can be a lecture's media (a segment or a
// playlist listed in the lecture's playlist). A captive portal or a server's error page answers
// such a request with 200 and a page; stored under the segment's name it would make the lecture
// look downloaded while it cannot play. Types are judged without their parameters and case.

#include <string>

class MediaType {
 public:
  // True for no declared type (nothing says it is not media), video and audio types, the
  // octet-stream types servers use for files they do not name, and the types of MPEG transport
  // streams, MP4 and HLS playlists; false for anything else (pages, text, JSON, images).
  static bool isMedia(const std::string& mimeType);
};
