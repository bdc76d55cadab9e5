#pragma once
// A fresh instance folder for each single-instance case and the first claim on it, shared by
// the cases of every platform.

#include "platform/process_identity.hpp"
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

namespace zelmo::testing {

// Whether `claim` made this process the session's shell.
inline bool holds_session(const Result<shell::InstanceClaim>& claim) {
  return claim && std::holds_alternative<std::unique_ptr<shell::SessionInstance>>(*claim) &&
         std::get<std::unique_ptr<shell::SessionInstance>>(*claim) != nullptr;
}

class InstanceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("zelmo-instance-" + std::to_string(platform::current_process_id()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The first claim on the folder, which must make this process the session's shell.
  std::unique_ptr<shell::SessionInstance> claim_first() {
    auto claim = shell::claim_session(folder_, std::chrono::milliseconds(300));
    EXPECT_TRUE(holds_session(claim)) << (claim ? "not the first" : claim.error().message);
    return holds_session(claim) ? std::move(std::get<std::unique_ptr<shell::SessionInstance>>(*claim)) : nullptr;
  }

  std::filesystem::path folder_;
};

}  // namespace zelmo::testing
