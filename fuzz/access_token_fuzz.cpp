// The access-token answer, the participant credentials and the invitation
// token come from the service. Input: a whole HTTP response as the server
// sends it (status line, headers, body), framed by HttpResponseReader as
// RestClient frames it, then read as each of the three answers. Nothing may
// crash, also with bodies nested a million levels deep; unparsable bodies are
// refused with std::invalid_argument.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Credentials.h"
#include "CredentialsGetter.h"
#include "HttpResponseReader.h"
#include "RestClient.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane_sdk::CredentialsGetter;
  orvane_sdk::HttpResponseReader reader;
  reader.Feed(reinterpret_cast<const char*>(data), size);
  reader.EndOfStream();
  if (reader.state() != orvane_sdk::HttpResponseReader::State::kComplete) return 0;
  orvane_sdk::RestResponse response;
  response.headers_ = reader.TakeHeaders();
  response.body_ = reader.TakeBody();

  bool new_scheme = false;
  const std::string token = CredentialsGetter::ReadAccessTokenAnswer(response, &new_scheme);
  auto header = response.headers_.find("Authorization");
  if (!token.empty() && (header == response.headers_.end() ||
                         header->second.compare(header->second.size() - token.size(),
                                                token.size(), token) != 0)) {
    __builtin_trap();
  }
  try {
    (void)CredentialsGetter::ReadInvitationTokenAnswer(response.body_, "");
  } catch (const std::invalid_argument&) {
  }
  try {
    orvane_sdk::Credentials credentials(response.body_);
    (void)credentials.token_;
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
