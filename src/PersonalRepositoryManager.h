#ifndef ORVANE_SDK_PERSONAL_REPOSITORY_MANAGER_H
#define ORVANE_SDK_PERSONAL_REPOSITORY_MANAGER_H

// Lists the files a user keeps in the service's personal repository.
//
//   1. GET "/fs/<user>/files" (user name percent-encoded) with the access token.
//   2. Every element of the answer's "files" array becomes a FileInfo, in order,
//      with a download link "https://<server>/storage/?t=<token>".
//
// Blocks the calling thread for one HTTPS request; never throws; every failure
// gives an empty list and an error log line.

#include <string>
#include <vector>

#include "orvane_sdk/file_info.h"

namespace orvane_sdk {

extern const char kDownloadUrlBase[];
extern const char kServerPlaceholder[];

class PersonalRepositoryManager {
 public:
  static std::vector<FileInfo> GetUserFileList(const std::string& server_addr,
                                               const std::string& user_name,
                                               const std::string& access_token);
  // The entries of a file-list answer ({"files":[...]}); empty (with an error
  // log) for text that is not JSON or nests too deeply, entries with wrongly
  // typed members keep those members empty.
  static std::vector<FileInfo> ParseFileList(const std::string& server_addr,
                                             const std::string& body);
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_PERSONAL_REPOSITORY_MANAGER_H
