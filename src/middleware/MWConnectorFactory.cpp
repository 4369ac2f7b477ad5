#include "middleware/MWConnectorFactory.h"

#include "middleware/MWConnector.h"

namespace orvane_sdk {
namespace middleware {

IMWConnectorPtr MWConnectorFactory::CreateMWConnector(IMWConnectorObserver* observer) {
  return std::make_shared<MWConnector>(observer);
}

}  // namespace middleware
}  // namespace orvane_sdk
