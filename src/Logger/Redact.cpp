#include "Logger/Redact.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane_sdk {

const char kRedactedText[] = "***";

namespace {

std::string ToLower(const std::string& text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// A quote is either a plain '"' or, inside an escaped JSON string, '\"'.
size_t QuoteLength(const std::string& text, size_t pos, bool escaped) {
  if (escaped) {
    return text.compare(pos, 2, "\\\"") == 0 ? 2 : 0;
  }
  return pos < text.size() && text[pos] == '"' ? 1 : 0;
}

// Finds the end of a string value that starts at `pos` (just after its opening
// quote); returns the position of the closing quote or npos.
size_t FindValueEnd(const std::string& text, size_t pos, bool escaped) {
  while (pos < text.size()) {
    if (escaped) {
      if (text.compare(pos, 2, "\\\"") == 0) return pos;
      // An escaped backslash inside an escaped string is "\\\\".
      if (text.compare(pos, 4, "\\\\\\\\") == 0) {
        pos += 4;
        continue;
      }
      if (text.compare(pos, 2, "\\\\") == 0) {
        pos += 2;
        continue;
      }
    } else {
      if (text[pos] == '\\') {
        pos += 2;
        continue;
      }
      if (text[pos] == '"') return pos;
    }
    ++pos;
  }
  return std::string::npos;
}

bool IsValueDelimiter(char c) {
  return c == ',' || c == '}' || c == ']' || c == '\\' || c == '"' ||
         std::isspace(static_cast<unsigned char>(c));
}

size_t SkipBlanks(const std::string& text, size_t pos) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// The end of a JSON value that is not a string, starting at `pos`: a number,
// true, false or null up to the next delimiter, or a whole object or array
// (strings inside it skipped). Returns `pos` for an empty object or array (it
// hides nothing) and npos for one that is not closed.
size_t FindNonStringValueEnd(const std::string& text, size_t pos, bool escaped) {
  if (pos >= text.size()) return pos;
  const char first = text[pos];
  if (first != '{' && first != '[') {
    size_t end = pos;
    while (end < text.size() && !IsValueDelimiter(text[end])) ++end;
    return end;
  }
  const size_t inner = SkipBlanks(text, pos + 1);
  if (inner < text.size() && (text[inner] == '}' || text[inner] == ']')) return pos;
  int depth = 0;
  size_t at = pos;
  while (at < text.size()) {
    const size_t quote = QuoteLength(text, at, escaped);
    if (quote > 0) {
      const size_t end = FindValueEnd(text, at + quote, escaped);
      if (end == std::string::npos) return std::string::npos;
      at = end + quote;
      continue;
    }
    if (text[at] == '{' || text[at] == '[') ++depth;
    if (text[at] == '}' || text[at] == ']') {
      if (--depth == 0) return at + 1;
    }
    ++at;
  }
  return std::string::npos;
}

// Replaces "secret": "value" (and \"secret\":\"value\") with the redacted text;
// a secret's value that is a number, literal, object or array is hidden whole.
std::string RedactJsonMembers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const bool escaped = text.compare(pos, 2, "\\\"") == 0;
    const size_t quote = escaped ? 2 : QuoteLength(text, pos, false);
    if (quote == 0) {
      out.push_back(text[pos++]);
      continue;
    }
    // Read a candidate member name.
    size_t name_start = pos + quote;
    size_t name_end = name_start;
    while (name_end < text.size() && IsNameChar(text[name_end])) ++name_end;
    size_t after_name_quote = QuoteLength(text, name_end, escaped);
    if (after_name_quote == 0 || name_end == name_start) {
      out.push_back(text[pos++]);
      continue;
    }
    std::string name = text.substr(name_start, name_end - name_start);
    size_t colon = SkipBlanks(text, name_end + after_name_quote);
    if (colon >= text.size() || text[colon] != ':' || !IsSecretName(name)) {
      out.append(text, pos, name_end + after_name_quote - pos);
      pos = name_end + after_name_quote;
      continue;
    }
    size_t value_start = SkipBlanks(text, colon + 1);
    size_t value_quote = QuoteLength(text, value_start, escaped);
    if (value_quote == 0) {
      const size_t value_end = FindNonStringValueEnd(text, value_start, escaped);
      out.append(text, pos, value_start - pos);
      if (value_end == std::string::npos) {
        out.append(kRedactedText);
        return out;
      }
      if (value_end > value_start) out.append(kRedactedText);
      pos = value_end;
      continue;
    }
    size_t value_end = FindValueEnd(text, value_start + value_quote, escaped);
    out.append(text, pos, value_start + value_quote - pos);
    if (value_end == std::string::npos) {
      // Truncated text: hide the rest rather than leak a partial secret.
      out.append(kRedactedText);
      return out;
    }
    if (value_end > value_start + value_quote) out.append(kRedactedText);
    pos = value_end;
  }
  return out;
}

// Replaces the values of secret query parameters: ?token=abc&x=1 -> ?token=***&x=1.
std::string RedactQueryParameters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    out.push_back(c);
    ++pos;
    if (c != '?' && c != '&') continue;
    size_t name_end = pos;
    while (name_end < text.size() && IsNameChar(text[name_end])) ++name_end;
    if (name_end >= text.size() || text[name_end] != '=' ||
        !IsSecretName(text.substr(pos, name_end - pos))) {
      continue;
    }
    out.append(text, pos, name_end + 1 - pos);
    size_t value_end = name_end + 1;
    while (value_end < text.size() && text[value_end] != '&' && text[value_end] != '#' &&
           text[value_end] != '"' && !std::isspace(static_cast<unsigned char>(text[value_end]))) {
      ++value_end;
    }
    if (value_end > name_end + 1) out.append(kRedactedText);
    pos = value_end;
  }
  return out;
}

// Copies `text` with the value after every `marker` masked. The marker is
// looked for in `haystack` (the text itself, or a lower-case copy of it); the
// value starts where value_start puts it (given the position just past the
// marker) and runs up to the first character that ends_value accepts.
template <typename ValueStart, typename EndsValue>
std::string MaskValuesAfter(const std::string& text, const std::string& haystack,
                            const std::string& marker, ValueStart value_start,
                            EndsValue ends_value) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t found = haystack.find(marker, pos);
    if (found == std::string::npos) break;
    const size_t start = value_start(found + marker.size());
    size_t end = start;
    while (end < text.size() && !ends_value(text[end])) ++end;
    out.append(text, pos, start - pos);
    if (end > start) out.append(kRedactedText);
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// "Authorization: Bearer abc" -> "Authorization: Bearer ***".
std::string RedactAuthorizationHeaders(const std::string& text) {
  static const std::string kHeader = "authorization:";
  const auto credentials_start = [&text](size_t after_header) {
    size_t at = SkipBlanks(text, after_header);
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;  // scheme
    while (at < text.size() && text[at] == ' ') ++at;
    return at;
  };
  return MaskValuesAfter(text, ToLower(text), kHeader, credentials_start,
                         [](char c) { return c == '\r' || c == '\n'; });
}

// Masks the value after every "ice-pwd:" up to the end of its SDP line (also
// when the SDP sits escaped inside JSON).
std::string RedactIcePasswords(const std::string& text) {
  static const std::string kMarker = "ice-pwd:";
  return MaskValuesAfter(text, text, kMarker, [](size_t after_marker) { return after_marker; },
                         [](char c) {
                           return c == '\\' || c == '\r' || c == '\n' || c == '"' || c == ' ';
                         });
}

}  // namespace

std::string RedactSecret(const std::string& secret) {
  return secret.empty() ? std::string() : std::string(kRedactedText);
}

bool IsSecretName(const std::string& name) {
  static const std::array<const char*, 7> kSecretParts = {
      "token", "password", "passwd", "signature", "secret", "nuveid", "credential"};
  const std::string lower = ToLower(name);
  for (const char* part : kSecretParts) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return lower == "key" || EndsWith(lower, "_key") || EndsWith(lower, "apikey") ||
         lower == "pin" || EndsWith(lower, "_pin") || EndsWith(lower, "accesspin") ||
         EndsWith(lower, "accesscode") ||
         lower == "ownerpid" || lower == "authorization";
}

// Header lines and query parameters are masked before JSON members: a JSON
// name cut open just before them would otherwise take the header's or the
// parameter's name for its value, and the secret after it would stay.
std::string RedactSecrets(const std::string& text) {
  return RedactJsonMembers(RedactQueryParameters(RedactAuthorizationHeaders(text)));
}

std::string RedactSignallingText(const std::string& text) {
  return RedactSecrets(RedactIcePasswords(text));
}

}  // namespace orvane_sdk
