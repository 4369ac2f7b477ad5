#ifndef ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_FACTORY_H
#define ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_FACTORY_H

#include <chrono>

#include "middleware/IMWConnector.h"
#include "middleware/IMWConnectorObserver.h"

namespace orvane_sdk {
namespace middleware {

class MWConnectorFactory {
 public:
  // A new MWConnector owned by a shared pointer; `observer` is not owned.
  // keep_alive: see MWConnector's constructor.
  static IMWConnectorPtr CreateMWConnector(
      IMWConnectorObserver* observer,
      std::chrono::milliseconds keep_alive = std::chrono::milliseconds(0));
};

}  // namespace middleware
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_FACTORY_H
