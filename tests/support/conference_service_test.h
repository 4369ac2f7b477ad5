#ifndef ORVANE_TESTS_SUPPORT_CONFERENCE_SERVICE_TEST_H
#define ORVANE_TESTS_SUPPORT_CONFERENCE_SERVICE_TEST_H

// The fixture of the suites that run against the local conference service:
// one service per suite, started with the suite's configuration (kConfig,
// the whole JSON configuration) before its first test and ended after its
// last; before each test its CA is trusted and control_ reaches its control
// channel. A suite that needs more set-up calls these from its own.

#include <gtest/gtest.h>

#include <memory>

#include "support/conference_service.h"
#include "support/service_control.h"

namespace orvane_test {

template <const char* kConfig>
class ConferenceServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ConferenceService::Options options;
    options.config_json = kConfig;
    service_ = new ConferenceService(options);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->Trust();
    control_ = std::make_unique<ServiceControl>(*service_);
  }

  static ConferenceService* service_;
  std::unique_ptr<ServiceControl> control_;
};

template <const char* kConfig>
ConferenceService* ConferenceServiceTest<kConfig>::service_ = nullptr;

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_CONFERENCE_SERVICE_TEST_H
