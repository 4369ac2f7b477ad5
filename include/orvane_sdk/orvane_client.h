#ifndef ORVANE_SDK_ORVANE_CLIENT_H
#define ORVANE_SDK_ORVANE_CLIENT_H

/**
 * @file orvane_client.h
 * The client interface, its factory and the application's callback interfaces.
 *
 * Typical use:
 *   1. `client = OrvaneFactory::CreateOrvaneClient();`
 *   2. `client->Initialize(host, LogLevel, &observer, kInternalSourceMode);`
 *   3. `client->ConnectTo(room, name, password, pin, ownerPin, audio, video, modifier);`
 *   4. `client->Configure(settings);` right after ConnectTo: applies to the new room.
 *   5. IOrvaneClientObserver::OnRoomConnected and OnStreamCreated arrive;
 *      `client->Subscribe(...)` the remote streams to watch.
 *   6. `client->Disconnect();` IOrvaneClientObserver::OnRoomDisconnected arrives once.
 *
 * Threads: the application calls the client from any of its threads. The
 * library calls the observer, subscriber and frame-modifier objects from its
 * own threads, possibly several at once (see @ref threads); it never owns or
 * deletes them. What a callback must not do: @ref callback_rules. Which calls
 * block and for how long: @ref blocking.
 */

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane_sdk/desktop_share_options.h"
#include "orvane_sdk/file_info.h"
#include "orvane_sdk/log_level.h"
#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/orvane_export.h"
#include "orvane_sdk/orvane_settings.h"
#include "orvane_sdk/participant.h"
#include "orvane_sdk/room_parameters.h"
#include "orvane_sdk/source_mode.h"
#include "orvane_sdk/source_type.h"
#include "orvane_sdk/stream_type.h"
#include "orvane_sdk/video_orientation.h"

namespace orvane_sdk {

/**
 * Room, stream, participant and transcript events, implemented by the
 * application and registered with IOrvaneClient::Initialize.
 *
 * Every operation is called on a library thread (see @ref threads), never
 * while an application call is running except where noted, and must return
 * promptly without throwing (see @ref callback_rules). Operations of one
 * observer can run at the same time on different threads.
 *
 * The Reserved* operations hold places in the interface that the library
 * never calls; they keep the layout stable for applications built against it.
 */
class ORVANE_SDK_API IOrvaneClientObserver {
 public:
  /**
   * A stream published by this client (camera or screen) is connected end to
   * end: media flow to the media server from now on. After a recovery
   * published it anew, again with the new id (see IConnectionObserver).
   *
   * Thread: the media server's signalling thread.
   * @param streamId The stream's id, as announced by OnStreamCreated.
   * @param invitationToken The room's invitation token held by the client,
   *        for inviting others; may be empty.
   */
  virtual void OnPublishComplete(long streamId, const std::string& invitationToken) = 0;

  /**
   * The media-server room is joined. The library now subscribes to the
   * streams already in the room (each announced by OnStreamCreated) and
   * publishes the camera stream.
   *
   * Thread: the media server's signalling thread.
   * @param roomParameters The room's parameters, among them its video size.
   */
  virtual void OnRoomConnected(const RoomParameters& roomParameters) = 0;

  /**
   * A stream object was created: one of this client's publications
   * (@p isLocal) or a remote stream the application may now
   * IOrvaneClient::Subscribe to.
   *
   * Thread: the media server's signalling thread, with the room's participant
   * list locked (keep it short).
   * @param streamId The media server's id of the stream.
   * @param name The participant's display name; empty while the participant
   *        is not known yet.
   * @param participantId The participant's id.
   * @param type Camera or screen stream.
   * @param isLocal True for this client's own publications.
   * @param order The participant's layout position; -1 while unknown or unplaced.
   * @param status The participant's mute state and requests; all zero while unknown.
   */
  virtual void OnStreamCreated(long streamId, const std::string& name,
                               const std::string& participantId, StreamType type,
                               bool isLocal, int order,
                               const Participant::Status& status) = 0;

  /**
   * The media server removed a stream and the library dropped it. A
   * subscription of it ends: its IStreamSubscriber is not called any more,
   * unless the stream was lost to a recovery (this room's own, or its
   * publisher's: with recovery on, the subscriber stays for the stream that
   * replaces it; see IConnectionObserver).
   *
   * Thread: the media server's signalling thread.
   * @param streamId The removed stream.
   */
  virtual void OnStreamRemoved(long streamId) = 0;

  /**
   * Both signalling connections and all streams of the room are gone, after
   * IOrvaneClient::Disconnect or after a connection ended and could not be
   * recovered (OnError tells why; see IConnectionObserver). Called once per
   * room. The application may join again from here, or release its last
   * reference to the client (the client then ends on the library's own
   * thread, and this observer hears nothing more).
   *
   * Thread: the thread on which the last connection or stream ended, usually
   * a signalling thread; inside IOrvaneClient::Disconnect or
   * IOrvaneClient::ConnectTo when the room had no connection left.
   */
  virtual void OnRoomDisconnected() = 0;

  /// Not called by the library.
  virtual void Reserved1() {}

  /**
   * Something failed after the call that started it had returned: a publish
   * or subscribe attempt ("Publish error: ...", "Subscribe error: ..."), a
   * stream, or a signalling connection that could not be recovered (the room
   * then disconnects; see IConnectionObserver). A subscription refused
   * because its stream was removed meanwhile is no error: OnStreamRemoved
   * has said so.
   *
   * Thread: any library thread (signalling threads, "MainLoopThread",
   * GStreamer threads).
   * @param error A readable description; contains no secrets.
   */
  virtual void OnError(const std::string& error) = 0;

  /// Not called by the library.
  virtual void Reserved2() {}

  /**
   * The mute state of a stream became known or changed.
   *
   * Thread: the moderation server's signalling thread, or the media server's
   * when a stream is published or subscribed; with the room's participant list
   * locked (keep it short).
   * @param streamId The participant's camera stream.
   * @param audio_muted The microphone is muted.
   * @param video_muted The camera is muted.
   */
  virtual void OnStreamMute(long streamId, bool audio_muted, bool video_muted) = 0;

  /// Not called by the library.
  virtual void Reserved3() {}

  /**
   * The room's layout order changed.
   *
   * Thread: the moderation server's signalling thread, with the room's
   * participant list locked (keep it short).
   * @param order Stream id to layout position, for every placed stream.
   */
  virtual void OnOrderChanged(const std::map<long, int>& order) = 0;

  /// Not called by the library.
  virtual void Reserved4() {}
  /// Not called by the library.
  virtual void Reserved5() {}
  /// Not called by the library.
  virtual void Reserved6() {}
  /// Not called by the library.
  virtual void Reserved7() {}
  /// Not called by the library.
  virtual void Reserved8() {}

  /**
   * A transcript line of a participant's speech arrived from the moderation
   * server.
   *
   * Thread: the moderation server's signalling thread.
   * @param participant_id The speaker.
   * @param original_text What was said, in the speaker's language.
   * @param translated_text Its translation into the reader's language; empty
   *        for an untranslated transcript.
   */
  virtual void OnTranscript(const std::string& participant_id,
                            const std::string& original_text,
                            const std::string& translated_text) = 0;

 protected:
  /// The library never deletes an application object.
  ~IOrvaneClientObserver() = default;
};

/**
 * Hears about the room's automatic recovery from lost connections,
 * implemented by the application and registered with
 * IOrvaneClient::SetConnectionObserver. Optional: without it a recovery is
 * silent apart from the stream events it causes.
 *
 * The rules (settings: ReconnectionSettings; more in @ref reconnection):
 * - **When.** Once the room has been joined (OnRoomConnected). A failure
 *   before that ends the room (OnError, then OnRoomDisconnected), as does
 *   every failure when ReconnectionSettings::enabled is false.
 * - **Detected losses.** The media server's signalling connection closed or
 *   reset, or silent for its keep-alive time ("pingInterval" + "pingTimeout"
 *   that the server announces); the moderation server's connection closed or
 *   reset, or silent for ReconnectionSettings::moderationKeepAliveMs (a
 *   WebSocket ping is sent after half of it); a media connection whose ICE
 *   state becomes "failed", or stays "disconnected" longer than
 *   ReconnectionSettings::mediaDisconnectedLimitMs, or that the media server
 *   reports failed, while signalling is alive.
 * - **Media recovery** (signalling alive): the failed connection is
 *   replaced over the live signalling, together with every other media
 *   connection of the room that is "disconnected" at that moment (a network
 *   that went away for all of them is one recovery: one OnReconnecting /
 *   OnReconnected pair). A publication is published anew
 *   (OnStreamRemoved with its old id, OnStreamCreated and OnPublishComplete
 *   with the new one); a subscription is subscribed anew (OnStreamRemoved and
 *   OnStreamCreated with the same id).
 * - **Signalling recovery**: both connections are closed and the room is
 *   joined again with fresh credentials obtained as ConnectTo did (access
 *   token and participant credentials over HTTPS, or the moderation server's
 *   join); a restarted service gets the same full rejoin. Every stream of the
 *   room is reported removed (OnStreamRemoved) when the loss is detected.
 *   Once the media server confirms the join, the room subscribes to every
 *   remote stream in its description (OnStreamCreated, new ids where the
 *   publisher published anew) and publishes the camera, and the screen when
 *   it was shared, with the same settings and source mode (OnStreamCreated,
 *   then OnPublishComplete with the new ids). OnRoomConnected is not
 *   repeated.
 * - **Attempts.** The first one starts at once, each later one after a
 *   back-off (ReconnectionSettings::firstRetryDelayMs, doubling up to
 *   ReconnectionSettings::maxRetryDelayMs, spread by
 *   ReconnectionSettings::retryJitter); an attempt that has not rejoined
 *   within ReconnectionSettings::attemptLimitMs, or whose new media
 *   connection fails again, makes way for the next. OnReconnecting comes
 *   before every attempt (attempt 1, 2, ...), OnReconnected once when one
 *   succeeds; a loss while a recovery runs belongs to it.
 * - **Giving up** after ReconnectionSettings::totalLimitMs from the
 *   detection: IOrvaneClientObserver::OnError once, with the reason, then
 *   IOrvaneClientObserver::OnRoomDisconnected once; no OnReconnected.
 * - **Disconnect** during a recovery stops it at once and returns promptly:
 *   no further OnReconnecting or OnReconnected, OnRoomDisconnected as usual.
 * - **Subscribers stay.** The IStreamSubscriber (and the settings) of a
 *   subscription that a recovery removes is attached to the same
 *   participant's next stream of the same type (the same participant id, or,
 *   after that participant joined again itself, the same user name), before
 *   OnStreamCreated announces that stream; frames simply resume. Until then
 *   the library keeps the subscriber: the application keeps the object alive
 *   until it is attached again, until it calls IOrvaneClient::Unsubscribe
 *   with the removed stream's id, or until
 *   ReconnectionSettings::totalLimitMs has passed since the removal. The
 *   same holds for a subscribed stream that the server removes while this
 *   room is connected: when its publisher, recovering, publishes a stream
 *   that says it replaces the removed one (a library client does), the
 *   subscriber goes over to that one (it also moves off a replaced stream
 *   that the server still lists). A publisher that left or stopped
 *   publishes no such stream; the kept subscriber is then never called
 *   again.
 * - **Pushed frames.** While the publication they are meant for is being
 *   replaced, IOrvaneClient::PutVideoFrame and IOrvaneClient::PutAudioFrame
 *   return false and log that once per recovery, not per frame; frames are
 *   taken again as soon as the new publication's stream runs (shortly after
 *   OnStreamCreated for it).
 *
 * Threads: library threads (the room's recovery thread, a signalling thread,
 * or the thread on which a new media connection came up), never inside an
 * application call; return promptly, without throwing (see @ref callback_rules).
 */
class ORVANE_SDK_API IConnectionObserver {
 public:
  /**
   * A recovery attempt starts.
   * @param reason What was lost, readable; contains no secrets.
   * @param attempt 1 for the first attempt after the loss, then 2, 3, ...
   */
  virtual void OnReconnecting(const std::string& reason, int attempt) = 0;
  /**
   * The attempt succeeded: signalling is joined again (the subscriptions and
   * publications are requested and complete as usual), or every replaced
   * media connection is up.
   */
  virtual void OnReconnected() = 0;

 protected:
  /// The library never deletes an application object.
  ~IConnectionObserver() = default;
};

/**
 * Receives the decoded media of a subscription (IOrvaneClient::Subscribe),
 * implemented by the application.
 *
 * Thread: GStreamer streaming threads of the stream, video and audio on
 * different threads, possibly at once. The buffers are valid only during the
 * call. Return quickly (copy the frame, process it elsewhere). After
 * IOrvaneClient::Unsubscribe has returned, the subscriber is not called again.
 *
 * From OnVideoFrame and OnAudioFrame the application may call
 * IOrvaneClient::Unsubscribe (of this or another stream), Subscribe,
 * SetStreamMediaSettings, ApplyTransform, SendAudio, SendVideo, PutVideoFrame
 * and PutAudioFrame. It must not call, from here (see @ref callback_rules):
 * - IOrvaneClient::Disconnect and IOrvaneClient::ConnectTo: they stop the
 *   pipeline that is delivering, which waits for this very call;
 * - IOrvaneClient::GetUserFileList and IOrvaneClient::GetSources: they block
 *   for network or device I/O and hold up the stream;
 * - the destruction of the client (releasing the last IOrvaneClientPtr).
 */
class ORVANE_SDK_API IStreamSubscriber {
 public:
  /**
   * One decoded video frame.
   * @param data The pixels, in the subscription's VideoSettings::videoFormatType.
   * @param size Length of @p data in bytes.
   * @param stride Bytes per row (for kRGBA: width x 4, rows not padded);
   *        the height is @p size / @p stride.
   * @param orientation How the sender's camera was turned; the application
   *        applies it when it draws the frame.
   */
  virtual void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                            VideoOrientation orientation) = 0;
  /**
   * One block of decoded audio, interleaved.
   * @param data The samples.
   * @param size Length of @p data in bytes.
   * @param channels Channel count.
   * @param bps Bits per sample.
   */
  virtual void OnAudioFrame(unsigned char* data, size_t size, int channels, int bps) = 0;

 protected:
  /// The library never deletes an application object.
  ~IStreamSubscriber() = default;
};

/**
 * Application hook for the camera publication, passed to
 * IOrvaneClient::ConnectTo: sees (and may change) every camera frame before
 * it is encoded. Never used for the screen share.
 *
 * Thread: the camera's GStreamer capture thread. Return promptly: the frame
 * waits for the call, and so does the camera.
 */
class ORVANE_SDK_API IFrameModifier {
 public:
  /// Not called by the library.
  virtual void Reserved() {}
  /**
   * One camera frame before encoding.
   * @param data RGBA pixels, which may be changed in place; valid only
   *        during the call.
   * @param size Length of @p data in bytes.
   * @param stride Bytes per row: the camera output width x 4.
   */
  virtual void ModifyFrame(unsigned char* data, size_t size, size_t stride) = 0;

 protected:
  /// The library never deletes an application object.
  ~IFrameModifier() = default;
};

/**
 * One conference client: joins one room at a time, publishes, subscribes and
 * reports to its IOrvaneClientObserver. Created by
 * OrvaneFactory::CreateOrvaneClient.
 *
 * Operations may be called from any application thread. Those that need a
 * room do nothing, or return false or an empty result, before the first
 * ConnectTo and after the room has reported OnRoomDisconnected.
 */
class ORVANE_SDK_API IOrvaneClient {
 public:
  /**
   * Leaves the room (as Disconnect) and releases it. Blocks for Disconnect
   * and then up to 3 s per signalling connection for its closing handshake.
   * Inside an IOrvaneClientObserver callback the release is deferred: the
   * client then ends on the library's own thread after the callback. It must
   * not run inside a media callback (see @ref callback_rules).
   */
  virtual ~IOrvaneClient() = default;

  /**
   * Sets the service host, starts the library log and registers the observer.
   * Does not block. May be repeated; the log keeps the level and file of the
   * first call in the process.
   *
   * @param server The service's host name or address, optionally followed
   *        by ":port" (default 443). Its certificate is verified against the
   *        system trust store (SSL_CERT_FILE and SSL_CERT_DIR apply).
   * @param logLevel Verbosity of `./orvane_client.log` and of the console echo.
   * @param clientObserver Receives the room's events; not owned, must outlive
   *        the client.
   * @param sourceMode Recorded only: each publication's MediaSettings::sourceMode
   *        decides where its media come from.
   * @return true.
   * @throws std::invalid_argument "server name can't be empty" or
   *         "client observer can't be null".
   */
  virtual bool Initialize(const std::string& server, LogLevel logLevel,
                          IOrvaneClientObserver* clientObserver, SourceMode sourceMode) = 0;

  /**
   * Hands the camera, screen and speech settings to the current room; they
   * apply to every stream it creates afterwards. Call it right after
   * ConnectTo (a room made by a later ConnectTo starts with default
   * settings). Does nothing without a room. Does not block.
   * @param settings The settings (copied).
   */
  virtual void Configure(const OrvaneSettings& settings) = 0;

  /**
   * Joins a room by name, password and PINs; the previous room, if any, is
   * left (it says nothing more and is torn down in the background). Blocks for the service's HTTPS requests (at most 30 s each, two at
   * most; see @ref blocking); the rest of the join is reported through the
   * observer (OnRoomConnected, or OnError and OnRoomDisconnected).
   *
   * @param roomName The room.
   * @param name The user name; never logged with the password.
   * @param password The user's password; never logged.
   * @param accessPin The room's access PIN; 0 for none.
   * @param ownerPin The room owner's PIN; 0 for none (only checked).
   * @param sendAudio Publish the microphone (unmuted) from the start.
   * @param sendVideo Publish the camera (unmuted) from the start.
   * @param frameModifier Sees every camera frame before encoding; may be
   *        null; not owned, must outlive the room.
   * @throws std::invalid_argument "roomId can't be empty", "name can't be
   *         empty", "password can't be empty", "access pin can't be a negative
   *         number" or "owner pin can't be a negative number" (checked in this
   *         order, nothing is started).
   * @throws std::logic_error or std::invalid_argument when a service request
   *         fails or its answer cannot be used; the message says which.
   */
  virtual void ConnectTo(const std::string& roomName, const std::string& name,
                         const std::string& password, int accessPin, int ownerPin,
                         bool sendAudio, bool sendVideo, IFrameModifier* frameModifier) = 0;

  /**
   * Joins a room with an invitation token; otherwise as the other ConnectTo.
   * Makes no HTTPS request on the calling thread: the join runs entirely on
   * library threads.
   *
   * @param invitationToken The room's invitation token (see OnPublishComplete).
   * @param roomName The room.
   * @param name The user name.
   * @param password The user's password (required by the interface).
   * @param sendAudio Publish the microphone (unmuted) from the start.
   * @param sendVideo Publish the camera (unmuted) from the start.
   * @param frameModifier Sees every camera frame before encoding; may be null.
   * @throws std::invalid_argument "name can't be empty", "roomId can't be
   *         empty", "password can't be empty" or "invitationToken can't be
   *         empty" (checked in this order).
   */
  virtual void ConnectTo(const std::string& invitationToken, const std::string& roomName,
                         const std::string& name, const std::string& password,
                         bool sendAudio, bool sendVideo, IFrameModifier* frameModifier) = 0;

  /**
   * Starts delivering a remote stream's decoded frames to a subscriber (or
   * rendering them into MediaSettings::previewWindowId). May be called again
   * to change the settings or the subscriber. Does not wait for the network.
   *
   * @param streamId A remote stream announced by OnStreamCreated.
   * @param mediaSettings Format and size of the delivered frames; the size is
   *        replaced by the room's unless VideoSettings::isResize is set (the
   *        argument is updated accordingly).
   * @param streamSubscriber Receives the frames; not owned, must stay valid
   *        until Unsubscribe has returned or the stream is removed.
   * @return false when there is no room or no such stream, or the stream
   *         cannot take these settings.
   */
  virtual bool Subscribe(long streamId, MediaSettings& mediaSettings,
                         IStreamSubscriber* streamSubscriber) = 0;

  /**
   * Stops delivering a stream's frames. Waits for a delivery to the
   * subscriber that is in progress on another thread; afterwards the
   * subscriber is not called again and may be destroyed (called from the
   * subscriber's own callback, it does not wait for that call, and the
   * subscriber may be destroyed once the callback has returned).
   * @param streamId The subscribed stream.
   */
  virtual void Unsubscribe(long streamId) = 0;

  /**
   * Changes the output settings (format, size, window) of a stream. Does not
   * block.
   * @param streamId The stream.
   * @param mediaSettings The new settings; the size is fixed up as in Subscribe.
   */
  virtual void SetStreamMediaSettings(long streamId, MediaSettings& mediaSettings) = 0;

  /**
   * Applies the crop and flip of the settings to a stream's frames (a
   * publication's local frames, or a subscription's). Does not block.
   * @param streamId The stream.
   * @param settings Carries VideoSettings::cropSettings and VideoSettings::flipMethod.
   */
  virtual void ApplyTransform(long streamId, MediaSettings& settings) = 0;

  /**
   * Tells the moderation server the local video capabilities. Does not block.
   * @param width Frame width in pixels.
   * @param height Frame height in pixels.
   * @param fps Frames per second.
   */
  virtual void UpdateVideoCaps(int width, int height, int fps) = 0;

  /**
   * Leaves the room: stops speech recognition, closes both signalling
   * connections (in the background) and stops every stream (on the calling
   * thread). OnRoomDisconnected follows once everything is gone.
   * @return true, also without a room.
   */
  virtual bool Disconnect() = 0;

  /**
   * Unmutes (true) or mutes (false) the camera publication and tells the room.
   * @param send Whether the camera is sent.
   * @return true when the new state was sent to the room; false without a
   *         room or a connection to tell.
   */
  virtual bool SendVideo(bool send) = 0;

  /**
   * Unmutes (true) or mutes (false) the microphone and tells the room.
   * @param send Whether the microphone is sent.
   * @return true when the new state was sent to the room; false without a
   *         room or a connection to tell.
   */
  virtual bool SendAudio(bool send) = 0;

  /**
   * Raising a hand is not supported by this library.
   * @param raise Ignored.
   * @return false.
   */
  virtual bool RaiseHand(bool raise) = 0;

  /**
   * Lists the capture devices of one kind. Needs no room. Blocks while
   * GStreamer's device providers list their devices (see @ref blocking).
   * @param type Cameras or microphones.
   * @return The devices; empty when none is found.
   */
  virtual std::vector<SourceInfo> GetSources(SourceType type) = 0;

  /**
   * Switches the camera or microphone of the camera publication (internal
   * source mode).
   * @param type Camera or microphone.
   * @param deviceId A SourceInfo::deviceId from GetSources.
   * @return false (and a log line) without a room or when the switch fails.
   */
  virtual bool ChangeSource(SourceType type, int deviceId) = 0;

  /**
   * Pushes one raw video frame into a publication in external source mode.
   * The frame is copied; the call does not block. Frames are taken only while
   * the publication's pipeline runs, that is from shortly after
   * OnStreamCreated for it (frames before are refused).
   *
   * @param data Pixels in the publication's VideoSettings::videoFormatType.
   * @param size Length of @p data in bytes: stride x height.
   * @param stride Bytes per row; with it and @p size the frame's size is
   *        derived, and a new size renegotiates the stream's caps.
   * @param eSourceType The camera or the screen-share publication.
   * @return false (and a log line) without a room or such publication, or
   *         when the frame is refused; false without a log line per frame
   *         while a recovery replaces the publication (see IConnectionObserver).
   */
  virtual bool PutVideoFrame(unsigned char* data, size_t size, size_t stride,
                             StreamType eSourceType) = 0;

  /**
   * Pushes one block of raw audio into a publication in external source mode,
   * in the publication's AudioSettings. Copied; does not block.
   * @param data Interleaved samples.
   * @param size Length of @p data in bytes.
   * @param eSourceType The camera (and microphone) or the screen-share publication.
   * @return false (and a log line) without a room or such publication;
   *         false without a log line per frame while a recovery replaces the
   *         publication (see IConnectionObserver).
   */
  virtual bool PutAudioFrame(unsigned char* data, size_t size, StreamType eSourceType) = 0;

  /**
   * Publishes the screen once the room is joined, with the screen settings
   * given to Configure. A second start while a share is asked for or
   * running is refused (logged). Does not block; the share is announced by
   * OnStreamCreated and OnPublishComplete.
   * @param media_settings Not used: the screen settings come from Configure.
   */
  virtual void StartScreenSharing(const MediaSettings& media_settings) = 0;

  /**
   * Publishes the screen with capture options; otherwise as the other
   * StartScreenSharing.
   * @param media_settings Not used: the screen settings come from Configure.
   * @param options Capture rate, rectangle or window.
   */
  virtual void StartScreenSharing(const MediaSettings& media_settings,
                                  const DesktopShareOptions& options) = 0;

  /**
   * Stops the screen share; one not yet acknowledged by the media server is
   * withdrawn when it is. Without a share nothing happens. Does not block.
   */
  virtual void StopScreenSharing() = 0;

  /**
   * Lists the files in the user's personal repository on the service. Blocks
   * for one HTTPS request (at most 30 s). Needs a room joined by name and
   * password (an invitation-token join has no access token).
   * @return The files; empty without a room or when the request fails.
   */
  virtual std::vector<FileInfo> GetUserFileList() = 0;

  /**
   * Registers the observer of the room's automatic recovery (see
   * IConnectionObserver for the rules); null removes it. Applies to the
   * current room and to later ones; may be called at any time. Does not
   * block. (Declared last so that the earlier operations keep their places.)
   * @param observer Receives OnReconnecting and OnReconnected; not owned,
   *        must outlive the client or be removed first.
   */
  virtual void SetConnectionObserver(IConnectionObserver* observer) = 0;
};

/// The application's handle of a client; the client lives while a copy does.
typedef std::shared_ptr<IOrvaneClient> IOrvaneClientPtr;

/// Creates clients.
struct ORVANE_SDK_API OrvaneFactory {
  /**
   * Creates a client with no room and no observer. Several clients may exist;
   * they share the process-wide log and the library's main loop thread.
   * @return The new client.
   */
  static IOrvaneClientPtr CreateOrvaneClient();
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ORVANE_CLIENT_H
