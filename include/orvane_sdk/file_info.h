#ifndef ORVANE_SDK_FILE_INFO_H
#define ORVANE_SDK_FILE_INFO_H

/**
 * @file file_info.h
 * One entry of the user's personal file repository (::FileInfo).
 */

#include <string>

/**
 * One file of the user's personal repository on the service, as listed by
 * orvane_sdk::IOrvaneClient::GetUserFileList. Declared at global scope.
 */
struct FileInfo {
  unsigned int size = 0;       ///< Size in bytes.
  std::string title;           ///< Title shown to users.
  std::string fileName;        ///< File name as uploaded.
  std::string mimeType;        ///< MIME type, for example "application/pdf".
  std::string type;            ///< The service's kind of file.
  unsigned long createdTs = 0; ///< Creation time stamp as the service gives it.
  std::string owner;           ///< User who owns the file.
  std::string filepath;        ///< Path of the file in the repository.
  /// Download link (valid for the session that listed it).
  std::string downloadUrl;
};

#endif  // ORVANE_SDK_FILE_INFO_H
