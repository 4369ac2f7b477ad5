#ifndef ORVANE_SDK_URL_ENCODING_H
#define ORVANE_SDK_URL_ENCODING_H

#include <string>

namespace orvane_sdk {

// Percent-encodes every byte except the unreserved characters (A-Z, a-z, 0-9,
// "-", ".", "_", "~"), with upper-case hex digits. The result can be placed in a
// single URL path segment or query value without changing the URL's structure:
// "/", "?", "#" and "%" in user input stay inert, and a text of only "." or
// ".." is encoded whole ("%2E%2E") so that it cannot act as a dot segment.
std::string UrlEncode(const std::string& text);

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_URL_ENCODING_H
