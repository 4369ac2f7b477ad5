#ifndef ORVANE_SDK_ORVANE_EXPORT_H
#define ORVANE_SDK_ORVANE_EXPORT_H

// Marks the symbols that liborvane_sdk.so exports; everything else is hidden.
#if defined(__GNUC__)
#define ORVANE_SDK_API __attribute__((visibility("default")))
#else
#define ORVANE_SDK_API
#endif

#endif  // ORVANE_SDK_ORVANE_EXPORT_H
