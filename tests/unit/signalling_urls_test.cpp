/*
 * Checks that LicodeConnector::BuildUrl and MWConnector::BuildUrl produce the expected socket URLs
 * for the new and old signalling schemes, with every value from the token or the room parameters
 * percent-encoded. It also checks that a LicodeConnector refuses bad input before any network
 * traffic. That covers missing or undecodable credentials, requests sent before the socket.io
 * connection exists, and stream ids that are not plain digits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "Credentials.h"
#include "ILicodeConnectorObserver.h"
#include "LicodeConnector.h"
#include "Utility.h"
#include "middleware/MWConnector.h"

using orvane_sdk::LicodeConnector;
using orvane_sdk::RoomConnectParams;
using orvane_sdk::middleware::MWConnector;

namespace {

// Every field carries characters that are reserved in a query string (space, &, =, :, +, /, ?, #),
// so the expected URLs show how each field is encoded.
const char kToken[] =
    R"({"tokenId":"t 1&x=y","host":"licode.local:443","secure":true,"signature":"s+/=?#"})";

// The new scheme connects to params.host_ and appends the four token fields in a fixed order.
// secure:true selects wss. For example, tokenId "t 1&x=y" becomes t%201%26x%3Dy.
TEST(LicodeUrlTest, NewSchemeCarriesPercentEncodedTokenFields) {
  RoomConnectParams params;
  params.host_ = "127.0.0.1:8443";
  params.is_new_signalling = true;
  EXPECT_EQ(LicodeConnector::BuildUrl(params, kToken),
            "wss://127.0.0.1:8443/socket.io/?EIO=3&transport=websocket"
            "&tokenId=t%201%26x%3Dy&host=licode.local%3A443&secure=true&signature=s%2B%2F%3D%3F%23");
}

// With no host_ set, kDefaultHost is used, and secure:false selects ws. Token fields missing from
// the JSON still appear in the query, each with an empty value.
TEST(LicodeUrlTest, NewSchemeWithoutHostUsesTheDefaultEndpoint) {
  RoomConnectParams params;
  params.is_new_signalling = true;
  const std::string url = LicodeConnector::BuildUrl(params, R"({"secure":false})");
  EXPECT_EQ(url, std::string("ws://") + LicodeConnector::kDefaultHost +
                     "/socket.io/?EIO=3&transport=websocket&tokenId=&host=&secure=false"
                     "&signature=");
}

// The old scheme ignores params.host_ and connects to the token's own host, with no token fields
// in the query.
TEST(LicodeUrlTest, OldSchemeConnectsToTheTokensHost) {
  RoomConnectParams params;
  params.host_ = "service.local";
  params.is_new_signalling = false;
  EXPECT_EQ(LicodeConnector::BuildUrl(params, kToken),
            "wss://licode.local:443/socket.io/?EIO=3&transport=websocket");
}

// The new scheme adds the encoded room name, the encoded token and cef=false. The old scheme sends
// only the token. Both cases here produce wss with the parameter host.
TEST(MWUrlTest, SchemesAndEncoding) {
  RoomConnectParams params;
  params.host_ = "127.0.0.1:9443";
  params.room_name_ = "room 1/a?b";
  params.is_new_signalling = true;
  EXPECT_EQ(MWConnector::BuildUrl(params, "a&b=c"),
            "wss://127.0.0.1:9443/socket/moderation?room=room%201%2Fa%3Fb&token=a%26b%3Dc"
            "&cef=false");
  params.is_new_signalling = false;
  EXPECT_EQ(MWConnector::BuildUrl(params, "tok"),
            "wss://127.0.0.1:9443/socket/moderation?token=tok");
}

// Ignores every callback; a LicodeConnector cannot be constructed without an observer.
class NullObserver : public orvane_sdk::ILicodeConnectorObserver {
 public:
  void OnRoomConnected(std::string, std::string) override {}
  void OnRoomDisconnected() override {}
  void OnMediaStreamPublished(int, long, std::string, std::string) override {}
  void OnStreamAdded(std::string) override {}
  void OnStreamRemoved(long) override {}
  void OnRemoteStreamSubscribed(int, std::string, std::string) override {}
  void OnRemoteStreamUnSubscribed(int) override {}
  void OnRemoteStreamStarted(long, std::string) override {}
  void OnRemoteStreamReady(std::string) override {}
  void OnAnswer(std::string, std::string) override {}
  void OnOffer(std::string, std::string, std::string) override {}
  void OnUpdateAttribureStream(std::string) override {}
  void OnDataStream(std::string) override {}
  void OnRoomConnectionFailed(std::string) override {}
};

// Null credentials fail with a fixed message. A nuveId that is not base64 ("!!!") and a base64
// text of broken JSON both fail with the JSON parse error. rfind(prefix, 0) == 0 checks only that
// prefix.
TEST(LicodeConnectorTest, ConnectRejectsMissingCredentialsAndUndecodableTokens) {
  NullObserver observer;
  auto connector = std::make_shared<LicodeConnector>(&observer);
  RoomConnectParams params;
  try {
    connector->ConnectToRoom(params, nullptr);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "No credentials have been accepted");
  }
  for (const std::string& nuve_id :
       {std::string("!!!"), orvane_sdk::Utility::Encode64("{not json")}) {
    auto credentials = std::make_shared<orvane_sdk::Credentials>(
        "{\"_id\":\"p\",\"nuveId\":\"" + nuve_id + "\"}");
    try {
      connector->ConnectToRoom(params, credentials);
      ADD_FAILURE() << nuve_id;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Failed to parse JSON. Error code: ", 0), 0u);
    }
  }
}

// Before a socket.io connection exists, each request returns -1 (or false for UpdateStream)
// instead of sending. Ids containing anything but digits, and the empty id, throw instead.
// Disconnect on a connector that never connected must not throw.
TEST(LicodeConnectorTest, RequestsBeforeTheSocketIoConnectionSendNothing) {
  NullObserver observer;
  auto connector = std::make_shared<LicodeConnector>(&observer);
  EXPECT_EQ(connector->SubscribeToStream("123", 500), -1);
  EXPECT_EQ(connector->UnsubscribeFromStream("123"), -1);
  EXPECT_EQ(connector->UnpublishMedia(5), -1);
  EXPECT_EQ(connector->SendOffer("c", "e", "v=0"), -1);
  EXPECT_FALSE(connector->UpdateStream("1", "e", true, false));
  // Without credentials publishing is refused before anything else.
  EXPECT_EQ(connector->PublishMedia("orsdk1", true, false), -1);
  // Stream ids that are not numbers would change the packet: refused.
  EXPECT_THROW(connector->SubscribeToStream("12a", 500), std::invalid_argument);
  EXPECT_THROW(connector->UnsubscribeFromStream("1,\"x\""), std::invalid_argument);
  EXPECT_THROW(connector->SubscribeToStream("", 500), std::invalid_argument);
  connector->Disconnect();
}

}  // namespace
