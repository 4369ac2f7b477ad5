#ifndef ORVANE_SDK_LOGGER_REDACT_H
#define ORVANE_SDK_LOGGER_REDACT_H

// Keeps tokens, passwords, signatures and keys out of the log. Every text that
// may carry a secret (request headers, JSON bodies) is passed through
// RedactSecrets before it is logged; signalling texts (packets, messages,
// URLs, session descriptions) through RedactSignallingText. Stateless; any
// thread; the callers log, nothing here does.

#include <string>

namespace orvane_sdk {

// The replacement text of every hidden value.
extern const char kRedactedText[];

// Returns kRedactedText for a non-empty secret, "" for an empty one.
std::string RedactSecret(const std::string& secret);

// True when a JSON member or URL query parameter of that name holds a secret
// ("token", "accessToken", "password", "signature", "nuveId", "sdk_speech_key", ...).
bool IsSecretName(const std::string& name);

// Hides the values of secret JSON members (also inside JSON that is itself
// escaped in a string; a number, literal, object or array value is hidden
// whole), of secret URL query parameters, and of Authorization header
// credentials. Everything else is returned unchanged.
std::string RedactSecrets(const std::string& text);

// RedactSecrets, and the ICE passwords of session descriptions: for every
// signalling text (packet, message, URL) before it is logged.
std::string RedactSignallingText(const std::string& text);

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_LOGGER_REDACT_H
