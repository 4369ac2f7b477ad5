#ifndef ORVANE_SDK_ORVANE_EXPORT_H
#define ORVANE_SDK_ORVANE_EXPORT_H

/**
 * @file orvane_export.h
 * Symbol visibility of the shared library (#ORVANE_SDK_API).
 */

#if defined(__GNUC__)
/// Marks the symbols that liborvane_sdk.so exports; everything else is hidden.
#define ORVANE_SDK_API __attribute__((visibility("default")))
#else
#define ORVANE_SDK_API
#endif

#endif  // ORVANE_SDK_ORVANE_EXPORT_H
