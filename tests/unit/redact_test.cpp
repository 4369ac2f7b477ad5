/*
 * Checks the log-masking helpers. RedactSecrets replaces the value after a secret-named key in
 * JSON, in JSON escaped inside a string, in URL queries and in Authorization headers.
 * RedactSignallingText covers SDP lines, IsSecretName decides which names count, and RedactSecret
 * masks a single value. Each case pairs an input with its exact expected output, so spacing and
 * quoting around a masked value must be kept.
 */
#include <gtest/gtest.h>

#include "Logger/Redact.h"

using orvane_sdk::RedactSecrets;

namespace {

TEST(Redact, HidesSecretValuesAndKeepsEverythingElse) {
  // String values become *** inside their quotes. Numbers, booleans, null, arrays and nested
  // objects are replaced whole, even when a nested string holds a brace. An unterminated value is
  // masked to the end. An escaped quote does not end a password. "Bearer" and "Basic" stay in
  // clear.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token":"abc","name":"bob"})", R"({"token":"***","name":"bob"})"},
      {R"({"tokenId":"1", "signature" : "sig==", "host":"h"})",
       R"({"tokenId":"***", "signature" : "***", "host":"h"})"},
      {R"(42["token",{"token":"t1","nuveId":"eyJ9"}])", R"(42["token",{"token":"***","nuveId":"***"}])"},
      {R"({"params":"{\"token\":\"secret\",\"room\":\"r\"}"})",
       R"({"params":"{\"token\":\"***\",\"room\":\"r\"}"})"},
      {R"({"password":"p\"w","x":1})", R"({"password":"***","x":1})"},
      {R"({"accessToken":"","count":2})", R"({"accessToken":"","count":2})"},
      {"wss://h/socket/moderation?token=abc&room=r1", "wss://h/socket/moderation?token=***&room=r1"},
      {"Authorization: Bearer abc.def\r\nAccept: */*\r\n", "Authorization: Bearer ***\r\nAccept: */*\r\n"},
      {"authorization: Basic dXNlcjpwdw==", "authorization: Basic ***"},
      {R"({"sdk_speech_key":"k","speak_lang":"en"})", R"({"sdk_speech_key":"***","speak_lang":"en"})"},
      {"plain text with token word", "plain text with token word"},
      {R"({"token":"unterminated)", R"({"token":"***)"},
      // Secrets that are not strings are hidden whole.
      {R"({"pin":1234,"accessPin":5678,"room":"r"})", R"({"pin":***,"accessPin":***,"room":"r"})"},
      {R"({"pin": -12.5e3 ,"x":true})", R"({"pin": *** ,"x":true})"},
      {R"({"password":true,"token":null})", R"({"password":***,"token":***})"},
      {R"({"pin":{"accessPin":"1234","n":[1,"}"]},"room":"r"})", R"({"pin":***,"room":"r"})"},
      {R"({"signature":[12,34],"n":1})", R"({"signature":***,"n":1})"},
      {R"({"pin":{},"inviteToken":""})", R"({"pin":{},"inviteToken":""})"},
      {R"({"pin":{"accessPin":"1")", R"({"pin":***)"},
      {R"({"params":"{\"pin\":4321,\"room\":\"r\"}"})",
       R"({"params":"{\"pin\":***,\"room\":\"r\"}"})"},
      // TURN credentials.
      {R"({"iceServers":[{"urls":"turn:h","username":"u","credential":"turn-pass"}]})",
       R"({"iceServers":[{"urls":"turn:h","username":"u","credential":"***"}]})"},
      {"", ""},
  };
  // On a failure the input is printed next to the mismatch.
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.first), c.second) << c.first;
}

// A JSON text cut open right before a header line or an SDP line (a logged
// message truncated, or a server's garbage) must not take the header's name
// for a secret's value and leave the secret after it in the clear.
TEST(Redact, JsonCutOpenBeforeAHeaderOrSdpLineKeepsItsSecretHidden) {
  // The test only requires that the secret appears nowhere in the output, so any form of masking
  // passes.
  const std::string secret = "Zq7Secret";
  // The prefixes are a dangling token key, an authorization key, an opened object holding pin, and
  // an empty prefix as the control.
  for (const std::string prefix : {R"("token":)", R"("authorization":)", R"({"pin": )", ""}) {
    const std::string header =
        orvane_sdk::RedactSecrets(prefix + "\r\nAuthorization: Bearer " + secret + "\r\n");
    const std::string sdp =
        orvane_sdk::RedactSignallingText("v=0\r\n" + prefix + "\r\na=ice-pwd:" + secret);
    EXPECT_EQ(header.find(secret), std::string::npos) << header;
    EXPECT_EQ(sdp.find(secret), std::string::npos) << sdp;
  }
}

TEST(Redact, SecretNamesAreRecognisedWhateverTheirCase) {
  // Matching ignores case and finds secret words inside compound names such as invitation_token
  // and viewerAccessCode.
  for (const char* name : {"token", "Token", "invitation_token", "inviteToken", "PASSWORD",
                           "signature", "nuveId", "sdk_speech_key", "client_secret", "credential",
                           "accessPin", "viewerAccessCode"}) {
    EXPECT_TRUE(orvane_sdk::IsSecretName(name)) << name;
  }
  // keyframe and monkey contain "key" yet are not secrets, while sdk_speech_key is, so matching is
  // not a plain substring test on "key".
  for (const char* name : {"name", "room", "host", "id", "keyframe", "monkey"}) {
    EXPECT_FALSE(orvane_sdk::IsSecretName(name)) << name;
  }
  // A non-empty value becomes *** and an empty one is returned unchanged.
  EXPECT_EQ(orvane_sdk::RedactSecret("x"), "***");
  EXPECT_EQ(orvane_sdk::RedactSecret(""), "");
}

}  // namespace
