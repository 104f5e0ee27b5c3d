/*
 * Checks the queue that hands finished operations, and packets posted by hand, to a waiting
 * thread. Packets go in through PostCompletion and come out of WaitForCompletion in the same
 * order, with key, operation pointer and byte count intact. A failed wait is explained by
 * GetLastError, which has to be read before another platform call can replace it.
 */
#include "platform/CompletionQueue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Platform;

namespace {

struct QueueTest : ::testing::Test {
  CompletionQueueHandle queue = CreateCompletionQueue();
  void SetUp() override { ASSERT_NE(queue, InvalidCompletionQueue); }
  void TearDown() override { CloseCompletionQueue(queue); }
};

} // namespace

TEST_F(QueueTest, PostedPacketsComeBackInOrderWithKeyOperationAndCount) {
  Overlapped operation;
  ASSERT_TRUE(PostCompletion(queue, CompletionPacket{7, &operation, 512}));
  ASSERT_TRUE(PostCompletion(queue, CompletionPacket{9, nullptr, 0}));
  CompletionPacket packet;
  ASSERT_TRUE(WaitForCompletion(queue, packet, WaitForever));
  EXPECT_EQ(packet.key, 7u);
  EXPECT_EQ(packet.overlapped, &operation);
  EXPECT_EQ(packet.transferred, 512u);
  // A wait of 0 is enough here, as the second packet was already queued behind the first.
  ASSERT_TRUE(WaitForCompletion(queue, packet, 0));
  EXPECT_EQ(packet.key, 9u);
  EXPECT_EQ(packet.overlapped, nullptr);
}

TEST_F(QueueTest, AnEmptyQueueTimesOutWithNoOperation) {
  // Starts with a non-zero key and count, so the packet is visibly not a fresh one when the wait
  // times out.
  CompletionPacket packet{3, nullptr, 3};
  EXPECT_FALSE(WaitForCompletion(queue, packet, 0));
  EXPECT_EQ(packet.overlapped, nullptr);
  EXPECT_EQ(GetLastError(), Error::Timeout);
  EXPECT_FALSE(WaitForCompletion(queue, packet, 20));
  EXPECT_EQ(GetLastError(), Error::Timeout);
}

// As the USB manager stops its completion thread: a packet of its own wakes the endless wait.
TEST_F(QueueTest, AStopPacketEndsAWaitingThread) {
  constexpr std::uintptr_t Stop = ~std::uintptr_t{0};
  std::uintptr_t seen = 0;
  std::thread waiter([&] {
    CompletionPacket packet;
    // Packet 1 has another key and only goes round the loop; Stop, the highest key value, ends it.
    while (WaitForCompletion(queue, packet, WaitForever) && packet.key != Stop)
      ;
    seen = packet.key;
  });
  ASSERT_TRUE(PostCompletion(queue, CompletionPacket{1, nullptr, 0}));
  ASSERT_TRUE(PostCompletion(queue, CompletionPacket{Stop, nullptr, 0}));
  // The join comes before the check because seen is a plain variable written by the waiter.
  waiter.join();
  EXPECT_EQ(seen, Stop);
}

TEST(CompletionQueue, InvalidQueueFails) {
  CompletionPacket packet;
  EXPECT_FALSE(WaitForCompletion(InvalidCompletionQueue, packet, 0));
  EXPECT_EQ(GetLastError(), Error::InvalidParameter);
  EXPECT_FALSE(PostCompletion(InvalidCompletionQueue, packet));
  EXPECT_FALSE(BindToCompletionQueue(InvalidCompletionQueue, InvalidDevice, 1));
}
