// A ring whose feeder falls behind: the mixer finds it empty, counts the underrun and plays
// silence for that ring alone; the other rings of the bus play on, and the stalled ring is
// heard again once its feeder catches up.
#include <gtest/gtest.h>

#include "air_check.h"
#include "ah_mm/device/output_device.h"
#include "ah_mm/engine/engine.h"
#include "testsupport/audio_handler.h"
#include "testsupport/temp_dir.h"

namespace ah_mm {
namespace {

void FillBlocks(Engine& engine, int ring, int blocks, int16_t left, int16_t right) {
  for (int b = 0; b < blocks; ++b) {
    int16_t* block = engine.RingFillBlock(ring);
    for (int f = 0; f < kBlockFrames; ++f) {
      block[2 * f] = left;
      block[2 * f + 1] = right;
    }
    engine.RingCommit(ring);
  }
}

TEST(EngineStallTest, AStalledRingGoesSilentWhileAnotherPlaysOnAndReturnsWhenFedAgain) {
  testsupport::TempDir dir("ah-mm-stall");
  const std::string air_path = (dir.path() / "air.wav").string();
  const OutputSettings output{48000, 1024, 3};
  VirtualPlaySettings play;
  play.air_wave = air_path;
  play.as_fast_as_it_can = true;
  Engine engine;
  LimiterSettings limiter;
  limiter.mode = 0;
  engine.Start(limiter, output, [&](int bus) { return bus == 0 ? VirtualPlayOpen(output, play) : nullptr; }, false);
  int keeper_owner = 0, stalled_owner = 0;
  const int keeper = engine.RingAllocate(0, &keeper_owner);
  const int stalled = engine.RingAllocate(0, &stalled_owner);
  ASSERT_GE(keeper, 0);
  ASSERT_GE(stalled, 0);
  FillBlocks(engine, keeper, 6, 1000, -1000);
  FillBlocks(engine, stalled, 1, 2000, 2000);
  engine.RingRun(keeper, true);
  engine.RingRun(stalled, true);
  const int periods_per_block = kBlockFrames / output.period_frames;
  // One block of both, then three blocks in which the stalled ring's feeder brings nothing.
  for (int p = 0; p < 4 * periods_per_block; ++p) ASSERT_TRUE(engine.MixStep(0));
  EXPECT_GT(engine.ring(stalled).underruns.load(), 0u);
  EXPECT_EQ(engine.ring(keeper).underruns.load(), 0u);
  // The feeder catches up: the ring is heard again from the next period.
  FillBlocks(engine, stalled, 2, 2000, 2000);
  for (int p = 0; p < 2 * periods_per_block; ++p) ASSERT_TRUE(engine.MixStep(0));
  engine.Stop();

  testsupport::Air air;
  ASSERT_TRUE(testsupport::ReadAir(air_path, air));
  const size_t block = kBlockFrames;
  ASSERT_GE(air.Frames(), 6 * block);
  EXPECT_EQ(test::FramesOtherThan(air, 0, block, 3000, 1000), 0u) << "both rings";
  EXPECT_EQ(test::FramesOtherThan(air, block, 4 * block, 1000, -1000), 0u) << "the keeper alone, without a gap";
  EXPECT_EQ(test::FramesOtherThan(air, 4 * block, 6 * block, 3000, 1000), 0u) << "both again";
}

}  // namespace
}  // namespace ah_mm

namespace ah_mm {
namespace {

// A card that goes away after a few periods, as an unplugged one does.
class VanishingCard final : public OutputDevice {
 public:
  explicit VanishingCard(int periods) : left_(periods) {}
  bool Write(std::span<const int16_t>) override { return left_-- > 0; }
  double NextFrameAirTime() const override { return 0; }
  uint32_t Underruns() const override { return 0; }
  void Close() override {}

 private:
  int left_;
};

TEST(EngineBusTest, ABusWhoseCardFailsClosesWhileTheOthersPlayOn) {
  Engine engine;
  engine.Start({}, {48000, 256, 2}, [](int bus) -> std::unique_ptr<OutputDevice> {
    if (bus > 1) return nullptr;
    return std::make_unique<VanishingCard>(bus == 0 ? 2 : 1000);
  }, false);
  const int ring = engine.RingAllocate(0, nullptr);
  ASSERT_GE(ring, 0);
  EXPECT_TRUE(engine.MixStep(0));
  EXPECT_TRUE(engine.MixStep(0));
  EXPECT_FALSE(engine.MixStep(0)) << "the card is gone";
  EXPECT_FALSE(engine.BusOpen(0));
  EXPECT_FALSE(engine.MixStep(0)) << "not mixed until it is reopened";
  EXPECT_EQ(engine.RingAllocate(0, nullptr), -1) << "no new output on a closed bus";
  EXPECT_TRUE(engine.BusOpen(1));
  EXPECT_TRUE(engine.MixStep(1));
  EXPECT_GE(engine.RingAllocate(1, nullptr), 0);
  engine.RingFree(ring);
  engine.Stop();
}

// The card comes back: the bus reopens on it and the ring plays on from where the failed card
// left it (the period the failed write took is lost with the card).
TEST(EngineBusTest, ABusReopenedOnACardThatCameBackPlaysItsRingsOn) {
  testsupport::TempDir dir("ah-mm-reopen");
  const OutputSettings output{48000, 256, 2};
  VirtualPlaySettings play;
  play.air_wave = (dir.path() / "air.wav").string();
  play.as_fast_as_it_can = true;
  Engine engine;
  LimiterSettings limiter;
  limiter.mode = 0;
  engine.Start(limiter, output, [](int bus) -> std::unique_ptr<OutputDevice> {
    return bus == 0 ? std::make_unique<VanishingCard>(2) : nullptr;
  }, false);
  int owner = 0;
  const int ring = engine.RingAllocate(0, &owner);
  ASSERT_GE(ring, 0);
  int16_t* block = engine.RingFillBlock(ring);
  for (int f = 0; f < kBlockFrames; ++f) block[2 * f] = block[2 * f + 1] = static_cast<int16_t>(f);
  engine.RingCommit(ring);
  engine.RingRun(ring, true);

  EXPECT_FALSE(engine.BusReopen(0, VirtualPlayOpen(output, play))) << "an open bus keeps its card";
  EXPECT_TRUE(engine.MixStep(0));
  EXPECT_TRUE(engine.MixStep(0));
  EXPECT_FALSE(engine.MixStep(0)) << "the card is gone";
  EXPECT_TRUE(engine.BusFailed(0));
  EXPECT_FALSE(engine.BusReopen(0, nullptr));
  EXPECT_FALSE(engine.BusFailed(1)) << "a bus never opened has not failed";
  ASSERT_TRUE(engine.BusReopen(0, VirtualPlayOpen(output, play)));
  EXPECT_TRUE(engine.BusOpen(0));
  for (int p = 0; p < 4; ++p) ASSERT_TRUE(engine.MixStep(0));
  engine.Stop();

  testsupport::Air air;
  ASSERT_TRUE(testsupport::ReadAir(play.air_wave, air));
  ASSERT_EQ(air.Frames(), 4u * 256);
  std::vector<int16_t> expected;
  for (int f = 3 * 256; f < 7 * 256; ++f) expected.insert(expected.end(), {static_cast<int16_t>(f), static_cast<int16_t>(f)});
  EXPECT_EQ(air.pcm.samples, expected);
}

}  // namespace
}  // namespace ah_mm
