#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/api/client.h"

namespace zorvik {
namespace {

TEST(StartupFailure, TheClientFailureCarriesTheDebugForm) {
  const ApiError error = ApiError::network("could not initialise TLS");
  // The display text would be "network error: ..."; the fatal line names the kind.
  EXPECT_EQ(client_failure_cause(error), R"(Network("could not initialise TLS"))");
  EXPECT_NE(client_failure_cause(error), format_api_error(error));
}

}  // namespace
}  // namespace zorvik
