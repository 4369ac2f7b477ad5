/*
 * Runs webrtcbin's promise-based negotiation signals synchronously for tests and confines its ICE
 * agent to the loopback address. Each signal is emitted with a BoundedPromise. Its change callback
 * marks a shared PromiseWaiter, so the caller waits against a scaled deadline instead of
 * gst_promise_wait's unbounded one. A reply that arrives after a timeout touches only the waiter,
 * which the callback keeps alive through its own shared_ptr. The remaining helpers convert between
 * SDP text, GstSDPMessage and session descriptions.
 */
#include "support/webrtc_loopback.h"
#include "support/test_timing.h"

#include <gst/sdp/sdp.h>
#include <nice/nice.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvane_test {

namespace {

// Ten seconds before ScaledTimeout stretches it, for example to 30 seconds with
// ORVANE_TEST_TIME_SCALE=3.
constexpr auto kPromiseTimeout = std::chrono::seconds(10);

struct PromiseWaiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;  // guarded by mutex
};

// A promise whose change is awaited with a time-out (gst_promise_wait has
// none). On time-out the promise is interrupted.
class BoundedPromise {
 public:
  BoundedPromise() : waiter_(std::make_shared<PromiseWaiter>()) {
    // The change function's data is a heap copy of the shared_ptr, freed by the destroy notify
    // when the promise is finalized. This keeps the waiter alive even if webrtcbin replies after
    // this object is gone.
    promise_ = gst_promise_new_with_change_func(
        [](GstPromise*, gpointer data) {
          auto& waiter = *static_cast<std::shared_ptr<PromiseWaiter>*>(data);
          std::lock_guard<std::mutex> lock(waiter->mutex);
          waiter->done = true;
          waiter->changed.notify_all();
        },
        new std::shared_ptr<PromiseWaiter>(waiter_),
        [](gpointer data) { delete static_cast<std::shared_ptr<PromiseWaiter>*>(data); });
  }
  ~BoundedPromise() { gst_promise_unref(promise_); }

  GstPromise* get() const { return promise_; }

  // The reply, or null when the promise was not replied in time.
  const GstStructure* Wait() {
    std::unique_lock<std::mutex> lock(waiter_->mutex);
    // The condition variable supplies the deadline. The lock is released before interrupting
    // because the interrupt runs the change callback, which takes the same mutex.
    if (!waiter_->changed.wait_for(lock, orvane_test::ScaledTimeout(kPromiseTimeout), [this] { return waiter_->done; })) {
      lock.unlock();
      gst_promise_interrupt(promise_);
      return nullptr;
    }
    lock.unlock();
    // Once done is set, gst_promise_wait returns the final state at once. Any result other than
    // replied gives null. The reply stays owned by the promise and is valid only while the promise
    // lives.
    if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED) return nullptr;
    return gst_promise_get_reply(promise_);
  }

 private:
  std::shared_ptr<PromiseWaiter> waiter_;
  GstPromise* promise_ = nullptr;
};

// gst_structure_get copies the boxed description out of the reply, so the caller owns it. A reply
// without the field, such as an error reply, leaves the result null.
GstWebRTCSessionDescription* Create(GstElement* webrtcbin, const char* signal, const char* field) {
  BoundedPromise promise;
  g_signal_emit_by_name(webrtcbin, signal, nullptr, promise.get());
  GstWebRTCSessionDescription* description = nullptr;
  const GstStructure* reply = promise.Wait();
  if (reply != nullptr && gst_structure_has_field(reply, field)) {
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  }
  return description;
}

bool SetDescription(GstElement* webrtcbin, const char* signal,
                    GstWebRTCSessionDescription* description) {
  BoundedPromise promise;
  g_signal_emit_by_name(webrtcbin, signal, description, promise.get());
  const GstStructure* reply = promise.Wait();
  // A successful set is replied without a structure.
  if (reply == nullptr) return gst_promise_wait(promise.get()) == GST_PROMISE_RESULT_REPLIED;
  return !gst_structure_has_field(reply, "error");
}

}  // namespace

void RestrictIceToLoopback(GstElement* webrtcbin) {
  g_object_set(webrtcbin, "stun-server", nullptr, "turn-server", nullptr, nullptr);
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  g_return_if_fail(ice != nullptr);
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  if (agent != nullptr) {
    g_object_set(agent, "upnp", FALSE, nullptr);
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, "127.0.0.1");
    nice_agent_add_local_address(agent, &address);
    g_object_unref(agent);
  }
  gst_object_unref(ice);
}

GstWebRTCSessionDescription* CreateOffer(GstElement* webrtcbin) {
  return Create(webrtcbin, "create-offer", "offer");
}

GstWebRTCSessionDescription* CreateAnswer(GstElement* webrtcbin) {
  return Create(webrtcbin, "create-answer", "answer");
}

bool SetLocalDescription(GstElement* webrtcbin, GstWebRTCSessionDescription* description) {
  return SetDescription(webrtcbin, "set-local-description", description);
}

bool SetRemoteDescription(GstElement* webrtcbin, GstWebRTCSessionDescription* description) {
  return SetDescription(webrtcbin, "set-remote-description", description);
}

GstWebRTCSessionDescription* ParseDescription(GstWebRTCSDPType type, const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  // A message that fails to parse is freed here because no description will own it.
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message) != GST_SDP_OK) {
    gst_sdp_message_free(message);
    return nullptr;
  }
  return gst_webrtc_session_description_new(type, message);  // takes the message
}

// gst_sdp_message_as_text returns a newly allocated string, which is copied and then freed. A null
// result gives an empty string.
std::string SdpText(const GstSDPMessage* sdp) {
  gchar* text = gst_sdp_message_as_text(sdp);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

orvane_sdk::media_elements::GHandle<GstSDPMessage> ParseSdp(const std::string& text) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                               static_cast<guint>(text.size()), message);
  return orvane_sdk::media_elements::Adopt(message);
}

}  // namespace orvane_test
