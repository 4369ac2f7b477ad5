/*
 * Tests GetUserFileList against a scripted HTTPS server. A JSON reply's "files" array becomes a
 * list of file records, one per element, and each record gets a download link made from the host
 * and the entry's token. The tests also check the exact bytes of the single GET request, and that
 * the bearer token never reaches the console. Answers without usable entries give an empty list,
 * with an error line only for nesting that is too deep, a body that is not JSON, or a status the
 * client refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "PersonalRepositoryManager.h"
#include "support/console_capture.h"
#include "support/scripted_https_server.h"
#include "support/test_certificates.h"

namespace {

using orvane_sdk::PersonalRepositoryManager;
using orvane_test::ScriptedHttpsServer;
using orvane_test::ScriptedReply;

// The test certificate is trusted once for the whole suite, so the HTTPS client accepts every
// scripted server that presents it.
class PersonalRepositoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { orvane_test::TestCertificates::Get().Trust(); }
};

ScriptedReply Json(int status, const std::string& body) {
  // The reason phrase follows the status: 200 and 201 give "OK", 404 gives "Error".
  return ScriptedReply::Http(status, status < 300 ? "OK" : "Error",
                             {"Content-Type: application/json"}, body);
}

TEST_F(PersonalRepositoryTest, EntriesBecomeFileInfosWithDownloadLinks) {
  ScriptedHttpsServer server;
  // The second entry has no token, the third has members of the wrong JSON types, and the fourth
  // is a bare string, so each way an entry can fall short is covered.
  server.Script(Json(200, R"({"files":[
    {"filesize":5000000000,"title":"Big","filename":"big.mp4","mimetype":"video/mp4",
     "type":"video","created":1700000000123,"owner":"Jane","filepath":"/a/big.mp4","token":"abc"},
    {"filesize":12,"title":"No link","filename":"n.txt","mimetype":"text/plain","type":"doc",
     "created":5,"owner":"Jane","filepath":"/a/n.txt"},
    {"filesize":"12","title":7,"created":1.5,"token":""},
    "not an object"
  ]})"));
  orvane_test::ConsoleCapture console;
  // The user id holds a space, slashes and dots, so the request line shows whether it is
  // percent-encoded into one path segment.
  const auto files =
      PersonalRepositoryManager::GetUserFileList(server.Host(), "Jane Doe/../x", "acc-secret");
  const std::string log = console.Finish();

  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].size, 705032704u);  // the low 32 bits of 5000000000
  EXPECT_EQ(files[0].title, "Big");
  EXPECT_EQ(files[0].fileName, "big.mp4");
  EXPECT_EQ(files[0].mimeType, "video/mp4");
  EXPECT_EQ(files[0].type, "video");
  EXPECT_EQ(files[0].createdTs, 1700000000123ul);
  EXPECT_EQ(files[0].owner, "Jane");
  EXPECT_EQ(files[0].filepath, "/a/big.mp4");
  EXPECT_EQ(files[0].downloadUrl, "https://" + server.Host() + "/storage/?t=abc");

  EXPECT_EQ(files[1].size, 12u);
  EXPECT_EQ(files[1].fileName, "n.txt");
  EXPECT_EQ(files[1].createdTs, 5ul);
  EXPECT_EQ(files[1].downloadUrl, "");

  // Wrongly typed members read as empty; so does an element that is no object.
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(files[i].size, 0u);
    EXPECT_EQ(files[i].title, "");
    EXPECT_EQ(files[i].createdTs, 0ul);
    EXPECT_EQ(files[i].downloadUrl, "");
  }

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request line, every header and the closing blank line are compared byte for byte,
  // including the "; " after the Accept type: "/" becomes %2F and " " becomes %20.
  EXPECT_EQ(requests[0].bytes, "GET /fs/Jane%20Doe%2F..%2Fx/files HTTP/1.1\r\nHost: " +
                                   server.Host() +
                                   "\r\nAuthorization: Bearer acc-secret\r\n"
                                   "Accept: application/json; \r\nConnection: close\r\n\r\n");
  // The bearer token must not appear anywhere in the captured console output.
  EXPECT_EQ(log.find("acc-secret"), std::string::npos) << log;
}

TEST_F(PersonalRepositoryTest, AnswersWithoutFilesGiveAnEmptyList) {
  // Each case pairs a reply with the error line it must log. A root that is an array, and a 404
  // whose body holds a valid entry, still yield no records.
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string error;  // "" = no error line
  } cases[] = {
      {"empty array", Json(200, "{\"files\":[]}"), ""},
      {"empty object", Json(201, "{}"), ""},
      {"files is not an array", Json(200, "{\"files\":{\"a\":1}}"), ""},
      {"array root", Json(200, "[{\"token\":\"t\"}]"), ""},
      // A hostile server's megabyte of brackets would overflow a recursive
      // parser's stack; it is refused before parsing.
      {"nested a million levels", Json(200, "{\"files\":" + std::string(1024 * 1024, '[')),
       "[ERROR]: PersonalRepositoryManager::GetUserFileList - JSON nesting is too deep"},
      {"not JSON", Json(200, "<html>"),
       "[ERROR]: PersonalRepositoryManager::GetUserFileList - Failed to parse JSON. Error code: 3"},
      {"refused", Json(404, "{\"files\":[{\"token\":\"t\"}]}"),
       "[ERROR]: PersonalRepositoryManager::GetUserFileList - Failed to request user files from "
       "server"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpsServer server;
    server.Script(c.reply);
    orvane_test::ConsoleCapture console;
    // Every case sends exactly one request and gets an empty list, whether or not it logs an
    // error.
    EXPECT_TRUE(PersonalRepositoryManager::GetUserFileList(server.Host(), "jane", "t").empty());
    const std::string log = console.Finish();
    if (c.error.empty()) {
      EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.error), std::string::npos) << log;
    }
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

}  // namespace
