// The origin the main window keeps to, read from addresses as WebKit hands them over.
#include "framework/gtk/web_origin.hpp"

#include "origin_cases.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmo::framework::gtk {
namespace {

using testing::ORIGIN_CASES;
using testing::OriginReader;
using testing::SERVICE_ORIGIN;

TEST(WebOrigin, IsReadFromTheAddressAsWebKitWouldCompareIt) {
  for (const auto& row : ORIGIN_CASES) {
    EXPECT_EQ(origin_of(row.address), row.expected(OriginReader::Glib)) << row.address;
  }
}

TEST(WebOrigin, OnlyAnAddressOfTheSameOriginBelongsToIt) {
  for (const auto& row : ORIGIN_CASES) {
    EXPECT_EQ(is_same_origin(row.address, SERVICE_ORIGIN), row.expected(OriginReader::Glib) == SERVICE_ORIGIN)
        << row.address;
  }
  EXPECT_FALSE(is_same_origin("about:blank", ""));  // no origin matches an empty one
}

}  // namespace
}  // namespace zelmo::framework::gtk
