/*
 * Checks how one message is encoded into a shared frame and put on the queues of the clients that
 * should get it. Each test fills a state with clients of chosen kinds, calls one of the broadcast
 * functions and reads the queue lengths, with no socket or writer thread involved. The tests keep
 * their own hold on each queue, so they can look into it even after its client was dropped. The
 * last test covers the link between senders and queue: the queue closes when its last sender goes.
 */
#include "cli/daemon/runtime/broadcast.h"

#include <gtest/gtest.h>

#include "core/frame.h"
#include "core/proto/server_msg.h"

namespace {

using proto::ServerMsg;
using vorod::ClientEntry;
using vorod::DaemonState;
using vorod::FrameQueue;
using vorod::FrameSender;
using vorod::SharedFrame;

// A state with one client per (kind, follows) pair, each with its own queue.
struct Clients {
  DaemonState state;
  std::vector<std::shared_ptr<FrameQueue>> queues;

  // The key is the queue's index, so the queue must be pushed before the size is read. Nothing
  // here empties the queues, so frames add up until a test takes them.
  void add(std::uint8_t kind, bool follows) {
    auto q = std::make_shared<FrameQueue>();
    queues.push_back(q);
    state.clients[queues.size() - 1] = ClientEntry{FrameSender(q), follows, kind};
  }
  // How many frames each queue holds, in the order the clients were added.
  std::vector<std::size_t> counts() const {
    std::vector<std::size_t> out;
    for (const auto& q : queues) out.push_back(q->size());
    return out;
  }
};

TEST(Broadcast, EncodesOnceIntoTheFrameTheSocketWouldCarry) {
  auto frame = vorod::encode_shared(ServerMsg::Pong{});
  ASSERT_TRUE(frame);
  // The first four bytes give the length of what follows, here 1. The double star opens first the
  // result and then the shared frame.
  EXPECT_EQ((wire::Bytes{0x00, 0x00, 0x00, 0x01, 0x0e}), **frame);
}

TEST(Broadcast, ReachesEveryClientButHooksAndSharesOneFrame) {
  Clients c;
  c.add(0, true);
  c.add(1, false);
  c.add(vorod::kHookClient, true);
  c.add(5, true);
  vorod::broadcast(c.state, ServerMsg::Pong{}, /*followers_only=*/false);
  EXPECT_EQ((std::vector<std::size_t>{1, 1, 0, 1}), c.counts());
  // Reading takes the frame out, so queues 0 and 3 are empty again. That is why the next broadcast
  // ends with the same counts: those two gain one, while queue 1 still holds its first frame.
  SharedFrame a = *c.queues[0]->try_recv(), b = *c.queues[3]->try_recv();
  EXPECT_EQ(a.get(), b.get());  // the same bytes, not a copy per client

  vorod::broadcast(c.state, ServerMsg::Pong{}, /*followers_only=*/true);
  EXPECT_EQ((std::vector<std::size_t>{1, 1, 0, 1}), c.counts());  // 1 does not follow
}

TEST(Broadcast, WithNoClientsQueuesNothing) {
  DaemonState state;
  vorod::broadcast(state, ServerMsg::Pong{}, false);
  EXPECT_TRUE(state.clients.empty());
}

TEST(Broadcast, DropsClientsWhoseWriterIsGoneOnlyOnThePlainBroadcast) {
  Clients c;
  c.add(0, true);
  c.add(0, true);
  c.queues[1]->close();  // its writer ended

  // Neither of these two calls removes the closed client, so both entries remain. Nobody has kind
  // 5, so the second one reports false and queues nothing; the open queue ends with two frames,
  // from the first call and the plain broadcast.
  vorod::broadcast_to_kind0(c.state, ServerMsg::Pong{});
  EXPECT_FALSE(vorod::broadcast_to_kinds(c.state, {5}, ServerMsg::Pong{}));
  EXPECT_EQ(2u, c.state.clients.size());

  vorod::broadcast(c.state, ServerMsg::Pong{}, false);
  EXPECT_EQ(1u, c.state.clients.size());
  EXPECT_EQ(2u, c.queues[0]->size());
}

TEST(Broadcast, ToKindsCountsOnlyFollowersOfThoseKinds) {
  Clients c;
  // The first client has a listed kind but does not follow, and the second follows but is a hook,
  // which is passed over even when its kind is listed. Only the third, of kind 4, makes the result
  // true.
  c.add(5, false);
  c.add(vorod::kHookClient, true);
  EXPECT_FALSE(vorod::broadcast_to_kinds(c.state, {5, vorod::kHookClient}, ServerMsg::Pong{}));
  c.add(4, true);
  EXPECT_TRUE(vorod::broadcast_to_kinds(c.state, {4, 5}, ServerMsg::Pong{}));
  EXPECT_EQ((std::vector<std::size_t>{0, 0, 1}), c.counts());
}

TEST(FrameSender, ClosesTheQueueWhenTheLastCopyGoes) {
  auto q = std::make_shared<FrameQueue>();
  {
    FrameSender first(q);
    // Copying adds a sender, while moving hands over the share of the first. When the moved one
    // ends, the second is still alive, so the queue stays open. The test's own pointer to the
    // queue does not keep it open.
    FrameSender second = first;
    { FrameSender gone = std::move(first); }
    EXPECT_FALSE(q->closed());
    EXPECT_TRUE(vorod::reply(second, ServerMsg::Pong{}));
  }
  EXPECT_TRUE(q->closed());
  EXPECT_TRUE(q->try_recv());  // what was queued is still written
}

}  // namespace
