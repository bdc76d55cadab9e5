/*
 * Checks LargeBuffer's growth, reservation and move behaviour through its size, capacity and bytes
 * views, comparing stored bytes with a plain std::vector copy. Bytes written by append must
 * survive each regrowth, and a failed reserve must leave both capacity and contents as they were.
 */
#include "platform/large_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace zelmo::platform {
namespace {

// Deterministic filler whose bytes wrap modulo 256: seed 3 at i = 40 gives 3 + 280 = 283, stored
// as 27. Different seeds keep neighbouring chunks distinguishable.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

TEST(LargeBuffer, KeepsEveryByteAcrossGrowth) {
  LargeBuffer buffer;
  std::vector<std::uint8_t> expected;
  // Chunks that straddle the 2 MiB steps, the way a download's chunks arrive.
  for (std::uint8_t round = 0; round < 40; ++round) {
    // Forty chunks of 300,001 bytes total 12,000,040 bytes, so chunk ends and the final size fall
    // between round sizes.
    const auto chunk = pattern(300'001, round);
    buffer.append(chunk);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  ASSERT_EQ(buffer.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.bytes().begin()));
  EXPECT_EQ(buffer.capacity() % LargeBuffer::GRANULE, 0u);
  EXPECT_GE(buffer.capacity(), buffer.size());
}

TEST(LargeBuffer, ReserveMakesRoomOnceAndAnImpossibleOneChangesNothing) {
  LargeBuffer buffer;
  // A request of 5 MiB plus one byte is rounded up to 6 MiB.
  ASSERT_TRUE(buffer.reserve(5 * 1024 * 1024 + 1));
  EXPECT_EQ(buffer.capacity(), 6u * 1024 * 1024);
  const auto chunk = pattern(1000, 3);
  buffer.append(chunk);
  // A request near SIZE_MAX cannot be met, so reserve must report false and keep the 6 MiB
  // capacity and its 1000 bytes.
  EXPECT_FALSE(buffer.reserve(std::numeric_limits<std::size_t>::max() - 5));
  EXPECT_EQ(buffer.capacity(), 6u * 1024 * 1024);
  ASSERT_EQ(buffer.size(), 1000u);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), buffer.bytes().begin()));
}

TEST(LargeBuffer, MovesHandOverTheMapping) {
  LargeBuffer first;
  first.append(pattern(10, 1));
  LargeBuffer second = std::move(first);
  EXPECT_EQ(first.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
  EXPECT_TRUE(first.bytes().empty());
  EXPECT_EQ(second.size(), 10u);
  first = std::move(second);
  EXPECT_EQ(first.size(), 10u);
  EXPECT_EQ(first.bytes()[9], pattern(10, 1)[9]);
}

}  // namespace
}  // namespace zelmo::platform
