#ifndef ORVANE_SDK_FILE_INFO_H
#define ORVANE_SDK_FILE_INFO_H

#include <string>

// One entry of the user's personal file repository. Declared at global scope.
struct FileInfo {
  unsigned int size = 0;
  std::string title;
  std::string fileName;
  std::string mimeType;
  std::string type;
  unsigned long createdTs = 0;
  std::string owner;
  std::string filepath;
  std::string downloadUrl;
};

#endif  // ORVANE_SDK_FILE_INFO_H
