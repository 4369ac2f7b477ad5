#ifndef ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_FACTORY_H
#define ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_FACTORY_H

#include "middleware/IMWConnector.h"
#include "middleware/IMWConnectorObserver.h"

namespace orvane_sdk {
namespace middleware {

class MWConnectorFactory {
 public:
  // A new MWConnector owned by a shared pointer; `observer` is not owned.
  static IMWConnectorPtr CreateMWConnector(IMWConnectorObserver* observer);
};

}  // namespace middleware
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_FACTORY_H
