#ifndef ORVANE_SDK_HTTP_RESPONSE_READER_H
#define ORVANE_SDK_HTTP_RESPONSE_READER_H

// The framing of one HTTP/1.1 response as RestClient reads it, fed with bytes
// as they arrive, so that it runs the same with or without a network.
//
//   1. Status line up to the first CR LF: the protocol token is not examined,
//      the code is read as a decimal number. Only 200 and 201 go on; any other
//      code ends the response as refused, with no header and no body kept.
//   2. Header block up to the blank line (which may follow the status line at
//      once): each line's name is the text before its first ':', unchanged; the
//      value is the rest with surrounding white space removed; the first value
//      of a repeated name wins; lines without ':' are skipped.
//   3. Body: every byte after the blank line until the peer closes
//      (Content-Length and chunked coding are not interpreted); LF characters
//      are dropped, CR characters kept.
//
// The status line and header block together may not exceed max_header_bytes,
// nor the body (counted as received) max_body_bytes: a response over either cap
// is refused with a reason, and everything kept so far is dropped, so that a
// hostile server cannot make the library buffer without bound.
//
// One object per response; used by one thread.

#include <cstddef>
#include <map>
#include <string>

#include "NetworkLimits.h"

namespace orvane_sdk {

struct HttpResponseLimits {
  size_t max_header_bytes = kHttpsMaxHeaderBytes;
  size_t max_body_bytes = kHttpsMaxBodyBytes;
};

class HttpResponseReader {
 public:
  enum class State {
    kStatusLine,
    kHeaders,
    kBody,      // reading the body; only the end of the stream ends it
    kComplete,  // the peer closed after the header block
    kRefused,   // a status other than 200 or 201
    kFailed,    // over a cap, or the stream ended inside the header block
  };

  explicit HttpResponseReader(const HttpResponseLimits& limits = HttpResponseLimits());

  // Takes the next bytes of the stream. Returns true while more bytes are
  // wanted (the state is kStatusLine, kHeaders or kBody).
  bool Feed(const char* data, size_t size);
  // The stream has ended (the peer closed). Ends the body, or fails a response
  // whose header block was not complete.
  void EndOfStream();

  State state() const { return state_; }
  bool WantsMore() const;
  // The status code once the status line has been read, else 0.
  unsigned int status_code() const { return status_code_; }
  // Why the response failed (kFailed); empty otherwise.
  const std::string& error() const { return error_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  std::map<std::string, std::string> TakeHeaders() { return std::move(headers_); }
  std::string TakeBody() { return std::move(body_); }

 private:
  bool FeedHead(const char* data, size_t size, size_t* used);
  void FeedBody(const char* data, size_t size);
  void ReadStatusLine(const std::string& line);
  void ReadHeaderLine(const std::string& line);
  void Fail(const std::string& reason);

  const HttpResponseLimits limits_;
  State state_ = State::kStatusLine;
  std::string line_;          // the unfinished line of the head
  size_t head_bytes_ = 0;     // status line and header bytes taken so far
  size_t body_bytes_ = 0;     // body bytes taken so far, LF included
  unsigned int status_code_ = 0;
  std::map<std::string, std::string> headers_;
  std::string body_;
  std::string error_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_HTTP_RESPONSE_READER_H
