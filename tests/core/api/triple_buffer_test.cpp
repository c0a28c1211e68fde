/*
 * Checks the triple buffer on a single thread, where each result is predictable: the reader gets
 * the initial record first, then the newest published value, and keeps it until it reads again.
 */
#include "core/api/triple_buffer.h"

#include <gtest/gtest.h>

#include "core/api/status.h"

namespace {

using vek::core::api::DeckStatus;
using vek::core::api::TripleBuffer;

TEST(TripleBuffer, ReadBeforePublishGivesInitialRecord) {
  DeckStatus initial;
  initial.deck = 4;
  TripleBuffer<DeckStatus> buffer(initial);
  const DeckStatus& s = buffer.read();
  EXPECT_EQ(s.deck, 4U);
  EXPECT_FALSE(s.loaded);
  EXPECT_EQ(s.volume, 1.0F);
  EXPECT_EQ(s.loadProgress, 1.0F);
  EXPECT_EQ(s.headphoneLevel, 1.0F);
}

TEST(TripleBuffer, NewestWinsAndRepeatedReadsAreStable) {
  TripleBuffer<int> buffer(0);
  buffer.publish(1);
  buffer.publish(2);
  EXPECT_EQ(buffer.read(), 2);
  EXPECT_EQ(buffer.read(), 2);
  buffer.publish(3);
  EXPECT_EQ(buffer.read(), 3);
  // Many publications without a read never disturb the reader's slot.
  const int& held = buffer.read();
  // Sixteen values, more than the buffer has slots, so a writer that reused the reader's slot
  // would change held from 3.
  for (int i = 4; i < 20; ++i) buffer.publish(i);
  EXPECT_EQ(held, 3);
  EXPECT_EQ(buffer.read(), 19);
}

}  // namespace
