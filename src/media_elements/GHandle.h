#ifndef ORVANE_SDK_MEDIA_ELEMENTS_G_HANDLE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_G_HANDLE_H

// The one owner of a GLib or GStreamer reference that is kept beyond a
// function (inside one function, g_autoptr and g_autofree do the same job).
//
//   1. Adopt(object) takes over a reference that the caller already owns:
//      what a *_new, gst_element_get_static_pad, gst_bin_get_by_name or a
//      "transfer full" signal returned. A floating reference there is a bug
//      (a bin would steal it): it is reported with g_critical and sunk, so
//      that the handle still owns exactly one reference.
//   2. TakeReference(object) adds a reference of our own to an object that
//      someone else owns (a pad handed to a callback, an element a bin
//      holds). A floating object, such as an element just made, is sunk, so
//      the handle keeps it whatever a bin does with it later. Types that are
//      only freed (SDP messages, session descriptions, strings) can only be
//      adopted.
//   3. The handle drops its reference when it is reset or destroyed; it is
//      move-only.
//
// Teardown of an object that was given as signal or probe data, everywhere:
// disconnect by data (g_signal_handlers_disconnect_by_data), then set the
// elements to NULL, then drop the handles.
//
// A handle is used like the pointer it holds: the reference count is atomic,
// the handle itself is not synchronised.

#include <glib-object.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API  // webrtcbin's library has no stable API yet
#endif
#include <gst/webrtc/webrtc.h>

#include <cstddef>
#include <utility>

namespace orvane_sdk {
namespace media_elements {

// How each type is referenced and released; specialised below.
template <typename T>
struct GHandleTraits;

namespace g_handle_detail {

template <typename T>
struct GstObjectTraits {
  static constexpr bool kCounted = true;
  static bool IsFloating(T* object) { return g_object_is_floating(object); }
  static void Sink(T* object) { gst_object_ref_sink(object); }
  static void Release(T* object) { gst_object_unref(object); }
};

template <typename T>
struct GObjectTraits {
  static constexpr bool kCounted = true;
  static bool IsFloating(T* object) { return g_object_is_floating(object); }
  static void Sink(T* object) { g_object_ref_sink(object); }
  static void Release(T* object) { g_object_unref(object); }
};

}  // namespace g_handle_detail

template <>
struct GHandleTraits<GObject> : g_handle_detail::GObjectTraits<GObject> {};
template <>
struct GHandleTraits<GstObject> : g_handle_detail::GstObjectTraits<GstObject> {};
template <>
struct GHandleTraits<GstElement> : g_handle_detail::GstObjectTraits<GstElement> {};
template <>
struct GHandleTraits<GstPad> : g_handle_detail::GstObjectTraits<GstPad> {};
template <>
struct GHandleTraits<GstBus> : g_handle_detail::GstObjectTraits<GstBus> {};
template <>
struct GHandleTraits<GstWebRTCRTPTransceiver>
    : g_handle_detail::GstObjectTraits<GstWebRTCRTPTransceiver> {};

template <>
struct GHandleTraits<GstCaps> {
  static constexpr bool kCounted = true;
  static bool IsFloating(GstCaps*) { return false; }
  static void Sink(GstCaps* caps) { gst_caps_ref(caps); }
  static void Release(GstCaps* caps) { gst_caps_unref(caps); }
};
template <>
struct GHandleTraits<GstPromise> {
  static constexpr bool kCounted = true;
  static bool IsFloating(GstPromise*) { return false; }
  static void Sink(GstPromise* promise) { gst_promise_ref(promise); }
  static void Release(GstPromise* promise) { gst_promise_unref(promise); }
};
template <>
struct GHandleTraits<GSource> {
  static constexpr bool kCounted = true;
  static bool IsFloating(GSource*) { return false; }
  static void Sink(GSource* source) { g_source_ref(source); }
  static void Release(GSource* source) { g_source_unref(source); }
};

template <>
struct GHandleTraits<GstSDPMessage> {
  static constexpr bool kCounted = false;
  static void Release(GstSDPMessage* message) { gst_sdp_message_free(message); }
};
template <>
struct GHandleTraits<GstWebRTCSessionDescription> {
  static constexpr bool kCounted = false;
  static void Release(GstWebRTCSessionDescription* description) {
    gst_webrtc_session_description_free(description);
  }
};
template <>
struct GHandleTraits<gchar> {
  static constexpr bool kCounted = false;
  static void Release(gchar* text) { g_free(text); }
};

template <typename T>
class GHandle {
 public:
  GHandle() = default;
  GHandle(std::nullptr_t) {}  // NOLINT: an empty handle reads like null
  ~GHandle() { reset(); }

  GHandle(GHandle&& other) noexcept : object_(other.release()) {}
  GHandle& operator=(GHandle&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.release();
    }
    return *this;
  }
  GHandle(const GHandle&) = delete;
  GHandle& operator=(const GHandle&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const GHandle& handle, std::nullptr_t) { return !handle; }
  friend bool operator!=(const GHandle& handle, std::nullptr_t) { return !!handle; }
  // Gives the reference back to the caller.
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (T* object = release()) GHandleTraits<T>::Release(object);
  }

 private:
  template <typename U>
  friend GHandle<U> Adopt(U* object);
  template <typename U>
  friend GHandle<U> TakeReference(U* object);
  explicit GHandle(T* object) : object_(object) {}

  T* object_ = nullptr;
};

template <typename T>
GHandle<T> Adopt(T* object) {
  if constexpr (GHandleTraits<T>::kCounted) {
    if (object != nullptr && GHandleTraits<T>::IsFloating(object)) {
      g_critical("A floating reference was adopted; it is sunk instead");
      GHandleTraits<T>::Sink(object);  // turns the floating reference into ours
    }
  }
  return GHandle<T>(object);
}

template <typename T>
GHandle<T> TakeReference(T* object) {
  static_assert(GHandleTraits<T>::kCounted, "this type is only freed: adopt it");
  if (object != nullptr) GHandleTraits<T>::Sink(object);
  return GHandle<T>(object);
}

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_G_HANDLE_H
