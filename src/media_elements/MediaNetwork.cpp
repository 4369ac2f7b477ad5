/*
 * Holds process-wide network settings behind one mutex and applies them to webrtcbin elements.
 * Setters replace the whole record, and readers get a copy taken under the lock. MediaNetwork
 * reads that copy when a webrtcbin is set up. It sets the STUN server, disables UPnP, and
 * registers each configured local address with the libnice agent behind webrtcbin's ICE object.
 */
#include "media_elements/MediaNetwork.h"

#include <nice/nice.h>

#include <mutex>

#include "Logger/Logger.h"

namespace orvane_sdk {

namespace {

const char kCategory[] = "MediaNetwork";

std::mutex& SettingsMutex() {
  // A function-local static is built on first use, which avoids depending on the order in which
  // globals are initialised.
  static std::mutex mutex;
  return mutex;
}

// Guarded by SettingsMutex().
MediaNetworkSettings& CurrentSettings() {
  static MediaNetworkSettings settings;
  return settings;
}

}  // namespace

void SetMediaNetworkSettings(const MediaNetworkSettings& settings) {
  std::string addresses;
  for (const auto& address : settings.iceLocalAddresses) {
    addresses += (addresses.empty() ? "" : ", ") + address;
  }
  {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    // The whole record is replaced in one step under the lock. Logging happens after the lock is
    // released.
    CurrentSettings() = settings;
  }
  Logger::getInstance()->logInfo(
      kCategory, "STUN server: " + (settings.stunServer.empty() ? "none" : settings.stunServer) +
                     "; ICE local addresses: " + (addresses.empty() ? "all" : addresses));
}

MediaNetworkSettings GetMediaNetworkSettings() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  // Returns a copy, so callers work on a consistent snapshot even if the settings change
  // meanwhile.
  return CurrentSettings();
}

namespace media_elements {

void MediaNetwork::ApplyStunServer(GstElement* webrtcbin) {
  // An empty value would reach libnice as a server without a host; the
  // element's default is none.
  const std::string stun = GetMediaNetworkSettings().stunServer;
  if (!stun.empty()) g_object_set(webrtcbin, "stun-server", stun.c_str(), nullptr);
}

bool MediaNetwork::ApplyIceAddresses(GstElement* webrtcbin) {
  const MediaNetworkSettings settings = GetMediaNetworkSettings();
  GObject* ice = nullptr;
  // Object properties read with g_object_get come with a reference. That reference is released
  // right after the agent is fetched.
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  if (ice == nullptr) {
    Logger::getInstance()->logError(kCategory, "webrtcbin has no ICE agent");
    return false;
  }
  NiceAgent* agent = nullptr;
  // The property is looked up first because reading a property the class lacks would only emit a
  // warning and leave agent null.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  g_object_unref(ice);
  if (agent == nullptr) {
    Logger::getInstance()->logError(kCategory, "The ICE agent of webrtcbin is not libnice's");
    return false;
  }
  g_object_set(agent, "upnp", FALSE, nullptr);
  bool ok = true;
  // Every address is tried, even after a failure. One bad entry makes the result false without
  // skipping the rest. An empty list adds nothing and returns true.
  for (const auto& text : settings.iceLocalAddresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, text.c_str()) ||
        !nice_agent_add_local_address(agent, &address)) {
      Logger::getInstance()->logError(kCategory, "Not a usable local address: " + text);
      ok = false;
    }
  }
  // Releases the reference that reading the "agent" property added.
  g_object_unref(agent);
  return ok;
}

}  // namespace media_elements
}  // namespace orvane_sdk
