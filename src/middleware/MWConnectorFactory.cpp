/*
 * Creates connectors behind the IMWConnector interface, passing the observer and keep-alive
 * through unchanged.
 */
#include "middleware/MWConnectorFactory.h"

#include "middleware/MWConnector.h"

namespace orvane_sdk {
namespace middleware {

IMWConnectorPtr MWConnectorFactory::CreateMWConnector(IMWConnectorObserver* observer,
                                                      std::chrono::milliseconds keep_alive) {
  // make_shared gives shared ownership, which the connector's enable_shared_from_this base needs.
  return std::make_shared<MWConnector>(observer, keep_alive);
}

}  // namespace middleware
}  // namespace orvane_sdk
