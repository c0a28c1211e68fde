/*
 * Checks the command ring's capacity, its first-in first-out order and the fields the command
 * factories fill. The ring cases number the commands as they go in and compare the numbers as they
 * come out, so a lost, repeated or reordered entry shows as a mismatch.
 */
#include "core/api/command_ring.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using vek::core::api::CommandRing;
using vek::core::api::EngineCommand;

TEST(CommandRing, Accepts256AndRefusesThe257th) {
  auto ring = std::make_unique<CommandRing>();
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(ring->push(EngineCommand::seek(1, i)));
  EXPECT_FALSE(ring->push(EngineCommand::seek(1, 999)));
  EXPECT_EQ(ring->size(), 256U);
  EngineCommand c;
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(ring->pop(c));
    EXPECT_EQ(c.seconds, i);
  }
  // Empty after 256 pops, so the refused command left nothing behind.
  EXPECT_FALSE(ring->pop(c));
}

TEST(CommandRing, KeepsOrderAcrossIndexWrapAround) {
  auto ring = std::make_unique<CommandRing>();
  int next_in = 0;
  int next_out = 0;
  EngineCommand c;
  // Ten rounds of filling and partially draining walk the indices well past
  // several multiples of 256.
  for (int round = 0; round < 10; ++round) {
    while (ring->push(EngineCommand::pitch(7, static_cast<float>(next_in)))) ++next_in;
    // Drains 10, 30, up to 190 commands, always fewer than the 256 held, so the ring never runs
    // dry between rounds. In all 256 + 810 = 1066 go in, and the last 66 are left for the final
    // loop.
    for (int k = 0; k < 10 + round * 20; ++k) {
      ASSERT_TRUE(ring->pop(c));
      EXPECT_EQ(c.value, static_cast<float>(next_out++));
      EXPECT_EQ(c.deck, 7U);
    }
  }
  while (ring->pop(c)) EXPECT_EQ(c.value, static_cast<float>(next_out++));
  EXPECT_EQ(next_in, next_out);
  EXPECT_GT(next_in, 1000);
}

TEST(EngineCommand, NamedConstructorsFillTheirFields) {
  auto preview = EngineCommand::preview(3, 1.5, true);
  EXPECT_EQ(preview.type, vek::core::api::CommandType::preview);
  EXPECT_EQ(preview.deck, 3U);
  EXPECT_EQ(preview.seconds, 1.5);
  EXPECT_TRUE(preview.flag);
  auto fader = EngineCommand::crossfader(-0.5F);
  EXPECT_EQ(fader.deck, 0U);
  EXPECT_EQ(fader.value, -0.5F);
  EXPECT_FALSE(vek::core::api::isDeckCommand(fader.type));
  EXPECT_EQ(EngineCommand::crossfaderCut(2).choice, 2);
  EXPECT_EQ(EngineCommand::bend(1, -3).direction, -3);
}

}  // namespace
