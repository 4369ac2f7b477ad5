/*
 * Frames one HTTP response from bytes fed as they arrive. Feed sends bytes through FeedHead a line
 * at a time while the status line and headers are read, and hands the rest to FeedBody once the
 * blank line has switched the state to kBody. The head and the body each count their bytes against
 * their cap before storing anything, and Fail clears everything kept. EndOfStream settles the
 * final state: complete after a body, failed inside the head.
 */
#include "HttpResponseReader.h"

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace orvane_sdk {

HttpResponseReader::HttpResponseReader(const HttpResponseLimits& limits) : limits_(limits) {}

bool HttpResponseReader::WantsMore() const {
  return state_ == State::kStatusLine || state_ == State::kHeaders || state_ == State::kBody;
}

bool HttpResponseReader::Feed(const char* data, size_t size) {
  // One chunk can hold the end of the head and the start of the body, so the head is consumed line
  // by line until the state changes; the body then takes the whole rest in one call.
  while (size > 0 && WantsMore()) {
    if (state_ == State::kBody) {
      FeedBody(data, size);
      break;
    }
    size_t used = 0;
    if (!FeedHead(data, size, &used)) break;
    data += used;
    size -= used;
  }
  return WantsMore();
}

// Takes bytes up to and including the next LF (or all of them when there is
// none). Returns false once the head has failed or was refused.
bool HttpResponseReader::FeedHead(const char* data, size_t size, size_t* used) {
  const void* found = std::memchr(data, '\n', size);
  const size_t take = found == nullptr ? size : static_cast<const char*>(found) - data + 1;
  // The remaining budget is the cap minus the bytes taken, clamped so it cannot wrap below zero:
  // with a cap of 8192, 8000 bytes taken and a 300-byte line, only 192 remain and the response
  // fails.
  if (take > limits_.max_header_bytes - std::min(head_bytes_, limits_.max_header_bytes)) {
    Fail("Response headers larger than " + std::to_string(limits_.max_header_bytes) +
         " bytes");
    return false;
  }
  head_bytes_ += take;
  *used = take;
  if (found == nullptr) {
    // A line without its LF yet is kept in line_ until the next chunk, its bytes already counted.
    line_.append(data, take);
    return true;
  }
  line_.append(data, take - 1);  // without the LF
  std::string line;
  // Swapping leaves line_ empty for the next line of the head.
  line.swap(line_);
  if (state_ == State::kStatusLine) {
    ReadStatusLine(line);
  } else {
    ReadHeaderLine(line);
  }
  return WantsMore();
}

void HttpResponseReader::ReadStatusLine(const std::string& line) {
  std::istringstream fields(line);
  std::string protocol;  // not examined
  fields >> protocol >> status_code_;
  // A status line whose code does not parse leaves 0, which refuses the response.
  if (fields.fail()) status_code_ = 0;
  state_ = status_code_ == 200 || status_code_ == 201 ? State::kHeaders : State::kRefused;
}

void HttpResponseReader::ReadHeaderLine(const std::string& line) {
  // A CR LF blank line leaves "\r" once the LF is removed; a bare LF leaves an empty line.
  if (line == "\r" || line.empty()) {
    state_ = State::kBody;
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  // emplace does not replace an existing key, so the first value of a repeated name wins.
  headers_.emplace(line.substr(0, colon), boost::algorithm::trim_copy(line.substr(colon + 1)));
}

void HttpResponseReader::FeedBody(const char* data, size_t size) {
  // The whole chunk is checked before any of it is kept, so a chunk that crosses the cap adds
  // nothing to the body.
  if (size > limits_.max_body_bytes - std::min(body_bytes_, limits_.max_body_bytes)) {
    Fail("Response body larger than " + std::to_string(limits_.max_body_bytes) + " bytes");
    return;
  }
  body_bytes_ += size;
  const char* end = data + size;
  // Copies the bytes between LF characters, dropping each LF; CR characters stay in the body.
  while (data < end) {
    const void* found = std::memchr(data, '\n', end - data);
    const char* stop = found == nullptr ? end : static_cast<const char*>(found);
    body_.append(data, stop - data);
    data = stop == end ? end : stop + 1;
  }
}

void HttpResponseReader::EndOfStream() {
  switch (state_) {
    case State::kBody:
      state_ = State::kComplete;
      break;
    case State::kStatusLine:
      Fail("Connection closed before the status line");
      break;
    case State::kHeaders:
      Fail("Connection closed inside the response headers");
      break;
    case State::kComplete:
    case State::kRefused:
    case State::kFailed:
      break;
  }
}

// Clears every buffer so a failed response holds nothing beyond its reason.
void HttpResponseReader::Fail(const std::string& reason) {
  state_ = State::kFailed;
  error_ = reason;
  line_.clear();
  headers_.clear();
  body_.clear();
}

}  // namespace orvane_sdk
