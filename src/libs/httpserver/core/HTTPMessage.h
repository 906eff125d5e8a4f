#pragma once
// HTTPMessage: one HTTP/1.x message, request or response. A connection feeds a request into it
// line by line until its head is complete, then asks for method, target, version and headers;
// a response is built in it and serialised to bytes for the socket.
//
// The head parser is strict, since its input comes straight off the network: a request line is
// a method token, a target of visible ASCII and a version "HTTP/<digits>.<digits>", separated by
// single spaces; a header line is a token name, a colon and a value of visible text, spaces and
// tabs (white space around the value is dropped); every line ends in CR LF. Anything else (a
// bare CR or LF, a control byte, a folded line, white space before the colon, a second
// "Content-Length") makes `appendData` answer false, and so does every later append. Bytes that
// follow the blank line ending the head are the body.
//
// Header names keep the case they were given in; lookups ignore case. Setting a header that is
// present replaces its value. Names and values live together in one `HeadStorage`, so a long
// head leaves the process whole with its message. A value type, used on one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpserver/core/HeadStorage.h"

class HTTPMessage {
 public:
  // An empty request, ready for `appendData`.
  HTTPMessage();
  // A request with its request line set (head complete, no headers yet).
  HTTPMessage(std::string method, std::string url, std::string version);
  // A response; without a description the standard reason phrase of the status code is used.
  HTTPMessage(int statusCode, std::optional<std::string> description, std::string version);

  // Appends raw bytes to a request being parsed; false when they cannot be parsed. Once the head
  // is complete the bytes go to the body.
  bool appendData(std::string_view data);
  bool isHeaderComplete() const { return state_ == State::Complete; }

  bool isRequest() const { return isRequest_; }
  // Empty until known.
  const std::string& version() const { return _version; }
  const std::string& method() const { return _method; }
  // The request target as sent (path and query); absent for a response or an incomplete head.
  std::optional<std::string> url() const;
  // 0 for a request.
  int statusCode() const { return _statusCode; }

  // Name as given -> value.
  std::map<std::string, std::string> allHeaderFields() const;
  // The value of the header named `name` without regard to case; absent when there is none.
  std::optional<std::string> headerField(std::string_view name) const;
  void setHeaderField(std::string_view name, std::string_view value);

  // Status or request line, each header as "name: value", CR LF after each line, an empty line,
  // then the body.
  std::string messageData() const;
  // The same bytes, appended to `out` (a buffer its owner keeps from one message to the next).
  void appendMessageData(std::vector<std::uint8_t>& out) const;

  // Back to an empty request, ready for `appendData`, as if new; the storage of a small head is
  // kept for the next one, that of a long head given back.
  void clear();
  // The same for a response, as `HTTPMessage(statusCode, std::nullopt, version)` would be.
  void clearAsResponse(int statusCode, std::string_view version);

  const std::string& body() const { return _body; }
  void setBody(std::string body) { _body = std::move(body); }

  // The standard reason phrase of `statusCode` (RFC 7231 wording; WebDAV's 207 and 507 as RFC
  // 4918 words them), empty for a code it lacks.
  static std::string reasonPhrase(int statusCode);

 private:
  enum class State { RequestLine, Headers, Complete, Invalid };

  static constexpr std::size_t kNoRepeat = static_cast<std::size_t>(-1);

  // A header: where its name and value lie in `head_`, and the first and last of its repeats
  // not yet joined to the value (in `repeats_`).
  struct Field {
    std::size_t name = 0;
    std::size_t nameLength = 0;
    std::size_t value = 0;
    std::size_t valueLength = 0;
    std::size_t firstRepeat = kNoRepeat;
    std::size_t lastRepeat = kNoRepeat;
  };
  // A later value of a field already given: where it lies in `head_`, and the field's next one.
  struct Repeat {
    std::size_t value = 0;
    std::size_t valueLength = 0;
    std::size_t next = kNoRepeat;
  };
  std::string_view nameOf(const Field& field) const {
    return head_.view(field.name, field.nameLength);
  }
  std::string_view valueOf(const Field& field) const {
    return head_.view(field.value, field.valueLength);
  }
  void addField(std::string_view name, std::string_view value);
  void addRepeat(Field& field, std::string_view value);
  // Each field's value followed by its repeats, as one list.
  void joinRepeats();
  void setValue(Field& field, std::string_view value);
  // Keeps in `head_` only the fields' names and values now in use.
  void compactHead();

  template <class Out>
  void writeMessageData(Out& out) const;

  bool parseLine(std::string_view line);
  bool parseRequestLine(std::string_view line);
  bool parseHeaderLine(std::string_view line);

  bool isRequest_ = true;
  State state_ = State::RequestLine;
  std::string pending_;  // bytes of a head line not ended yet
  std::string _method;
  std::string _url;
  std::string _version;
  int _statusCode = 0;
  std::string statusDescription_;
  HeadStorage head_;
  // Bytes of `head_` held by values since replaced.
  std::size_t replacedBytes_ = 0;
  std::vector<Field> headers_;
  // Values of repeated fields, kept apart while the head is read and joined once it is whole:
  // a repeat costs its own length, not that of the list before it.
  std::vector<Repeat> repeats_;
  std::string _body;
};
