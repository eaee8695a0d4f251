// cli/tests/daemon/cloud/signing_in.h: signs this process's cloud account in
// to a fake cloud through its sign-in page, as the user's browser would,
// and waits until the account has been read.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/session.h"
#include "core/http/client.h"
#include "tests/support/wait.h"

namespace cloud_test {

inline void sign_in(const std::string& base) {
  cloud::login(nullptr, base);
  ASSERT_TRUE(test_support::wait_until([] { return cloud::account_snapshot().login_url.has_value(); }));
  const auto agent = http_client::agent(std::chrono::seconds(20), std::nullopt);
  Result<http_client::Answer> entry =
      http_client::request(agent, "GET", *cloud::account_snapshot().login_url, {}, std::nullopt);
  ASSERT_TRUE(entry);
  const std::optional<std::string> to = entry->header("Location");
  ASSERT_TRUE(to);
  ASSERT_TRUE(http_client::request(agent, "GET", *to, {}, std::nullopt));
  ASSERT_TRUE(test_support::wait_until([] { return cloud::account_snapshot().updated_at.has_value(); }));
}

}  // namespace cloud_test
