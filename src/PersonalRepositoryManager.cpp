/*
 * Fetches the list of a user's files from the service's personal repository and turns the JSON
 * answer into FileInfo records. GetUserFileList makes one bearer-authorised HTTPS GET through
 * RestClient and passes the body to ParseFileList, which fills one FileInfo per element of the
 * "files" array. Each record's download link is built by DownloadUrl from the same server address
 * and the entry's token. Every failure ends in an empty vector and no exception.
 */
#include "PersonalRepositoryManager.h"

#include <rapidjson/document.h>

#include <cstdint>

#include "Logger/Logger.h"
#include "RestClient.h"
#include "UrlEncoding.h"
#include "Utility.h"

namespace orvane_sdk {

// The link template; every copy of kServerPlaceholder in it is replaced by the server address, and
// the token is appended after "?t=".
const char kDownloadUrlBase[] = "https://<server_addr>/storage/?t=";
const char kServerPlaceholder[] = "<server_addr>";

namespace {

constexpr int kServicePort = 443;  // a ":port" in the server address replaces it

std::string DownloadUrl(const std::string& server_addr, const std::string& token) {
  static const std::string kPlaceholder = kServerPlaceholder;
  std::string url = kDownloadUrlBase;
  for (size_t at = url.find(kPlaceholder); at != std::string::npos;
       at = url.find(kPlaceholder, at + server_addr.size())) {
    url.replace(at, kPlaceholder.size(), server_addr);
  }
  return url + token;
}

}  // namespace

std::vector<FileInfo> PersonalRepositoryManager::GetUserFileList(const std::string& server_addr,
                                                                 const std::string& user_name,
                                                                 const std::string& access_token) {
  static const std::string kCategory = "PersonalRepositoryManager::GetUserFileList";
  Logger* logger = Logger::getInstance();
  std::vector<FileInfo> files;

  // The address may carry its own ":port"; RestClient then uses that port instead of kServicePort.
  RestClient client("https://" + server_addr, kServicePort);
  RestClientAuthorization authorization;
  authorization.type_ = eRestAuthorizationType::Bearer;
  authorization.token_ = access_token;
  RestResponse response;
  // The user name is percent-encoded so that it stays one path segment; a failed request returns
  // the still empty list.
  if (!client.HttpsGet("/fs/" + UrlEncode(user_name) + "/files", authorization, response)) {
    logger->logError(kCategory, "Failed to request user files from server");
    return files;
  }

  // The server address is passed on because the download links are built from it, not from the URL
  // of the request.
  files = ParseFileList(server_addr, response.body_);
  logger->logDebug(kCategory, std::to_string(files.size()) + " files listed");
  return files;
}

std::vector<FileInfo> PersonalRepositoryManager::ParseFileList(const std::string& server_addr,
                                                               const std::string& body) {
  static const std::string kCategory = "PersonalRepositoryManager::GetUserFileList";
  std::vector<FileInfo> files;
  rapidjson::Document document;
  std::string error;
  // Text that is not JSON is logged with the parser's message; a document that is not an object,
  // or has no "files" array, gives an empty list without a log line.
  if (!Utility::TryParseJson(body, document, &error)) {
    Logger::getInstance()->logError(kCategory, error);
    return files;
  }
  if (!document.IsObject()) return files;
  auto list = document.FindMember("files");
  if (list == document.MemberEnd() || !list->value.IsArray()) return files;

  for (const auto& entry : list->value.GetArray()) {
    // The filesize goes through uint64_t before uint32_t, so only its low 32 bits remain:
    // 5368709120 (5 GiB) becomes 1073741824, and -1 becomes 4294967295.
    FileInfo info;
    // The public record keeps 32 bits of the size.
    info.size = static_cast<uint32_t>(
        static_cast<uint64_t>(Utility::GetLongValueFromJson(entry, "filesize")));
    info.title = Utility::GetStringValueFromJson(entry, "title");
    info.fileName = Utility::GetStringValueFromJson(entry, "filename");
    info.mimeType = Utility::GetStringValueFromJson(entry, "mimetype");
    info.type = Utility::GetStringValueFromJson(entry, "type");
    // The created value is cast to unsigned long, so a negative value wraps around instead of
    // being rejected.
    info.createdTs = static_cast<unsigned long>(Utility::GetLongValueFromJson(entry, "created"));
    info.owner = Utility::GetStringValueFromJson(entry, "owner");
    info.filepath = Utility::GetStringValueFromJson(entry, "filepath");
    const std::string token = Utility::GetStringValueFromJson(entry, "token");
    // Only entries with a non-empty token get a download link; the others keep downloadUrl as
    // FileInfo initialises it.
    if (!token.empty()) info.downloadUrl = DownloadUrl(server_addr, token);
    files.push_back(std::move(info));
  }
  return files;
}

}  // namespace orvane_sdk
