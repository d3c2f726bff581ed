#include "platform/channel_volume.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tavix::platform {
namespace {

constexpr std::uint32_t kMax = 0x7FFFFFFFu;  // the sound server's largest volume

std::vector<std::uint32_t> scaled(std::vector<std::uint32_t> channels, double target, std::uint32_t max = kMax) {
  scale_channels(channels, target, max);
  return channels;
}

TEST(ChannelVolume, ScalingKeepsTheBalance) {
  EXPECT_EQ(scaled({65536, 32768}, 32768), (std::vector<std::uint32_t>{43691, 21845}));
  EXPECT_EQ(scaled({0, 0}, 1000), (std::vector<std::uint32_t>{1000, 1000}));  // silent: the target everywhere
  EXPECT_EQ(scaled({500}, 0), (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(scaled({}, 1000).empty());
}

TEST(ChannelVolume, MeanRoundsDownAsTheServerCountsIt) {
  // The mean of 1 and 2 is 1 to the server: the louder channel stays twice the other.
  EXPECT_EQ(scaled({1, 2}, 3), (std::vector<std::uint32_t>{3, 6}));
  // Four channels near the top of the range do not overflow the sum.
  EXPECT_EQ(scaled({0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u}, 100, 0xFFFFFFFFu),
            (std::vector<std::uint32_t>{100, 100, 100, 100}));
}

TEST(ChannelVolume, KeptWithinTheLargestVolume) {
  EXPECT_EQ(scaled({65536, 16384}, 1.5e9), (std::vector<std::uint32_t>{kMax, 600000000}));
  EXPECT_EQ(scaled({1, 1}, 1e12, 1000), (std::vector<std::uint32_t>{1000, 1000}));
}

}  // namespace
}  // namespace tavix::platform
