/*
 * Checks stack_allocator, a stack of raw bytes kept in a chain of blocks, where values take slots
 * of multiples of 8 bytes. The tests push known numbers, so the value popped or read tells which
 * slot was reached. Many of them fill a block exactly and then step over its edge, because
 * growing, popping, reading, transferring and copying all have to carry on across blocks there.
 * The rest cover block reuse, error messages and the state after a failed call.
 */
#include <mox/gp/stack.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace mox::gp::stack_test {
namespace {

// A page block has 4064 bytes for values and a float takes an 8-byte slot: 4064 / 8 = 508. Tests
// that aim at a block edge count from this number.
constexpr std::size_t FLOATS_PER_BLOCK = 508;

// Takes 16 bytes, two slots, so it differs from a float in slot size.
struct wide {
  double a, b;
};

// Larger than the 4064 bytes a page block offers, so it can't go into one.
struct huge {
  char bytes[5000];
};

// Pushes first, first + 1 and so on, which leaves first + count - 1 on top. With first at 0 a
// value equals its position from the bottom.
void push_floats(stack_allocator& stack, int count, float first = 0) {
  for (int i = 0; i < count; ++i) stack.push(first + static_cast<float>(i));
}

// Returns the message of a runtime_error, or "no error" if f returns normally, so that one string
// comparison covers both. Other exceptions pass through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// Sizes round up to the next multiple of 8, and 0 stays 0: 9 becomes 16, and a float of 4 bytes
// takes 8.
TEST(StackTest, SlotSizes) {
  EXPECT_EQ(0u, stack_allocator::aligned_size(0));
  EXPECT_EQ(8u, stack_allocator::aligned_size(1));
  EXPECT_EQ(8u, stack_allocator::aligned_size(8));
  EXPECT_EQ(16u, stack_allocator::aligned_size(9));
  EXPECT_EQ(8u, stack_allocator::aligned_size<float>());
  EXPECT_EQ(16u, stack_allocator::aligned_size<wide>());
}

TEST(StackTest, OneFloatMakesOnePageBlock) {
  stack_allocator stack;
  EXPECT_TRUE(stack.empty());
  stack.push(1.5f);
  const auto size = stack.size();
  EXPECT_EQ(1u, size.blocks);
  EXPECT_EQ(4096u, size.total_size_bytes);
  // The block's own bookkeeping takes the other 32 bytes of the 4096.
  EXPECT_EQ(4064u, size.total_no_meta_bytes);
  EXPECT_EQ(8u, size.total_used_bytes);
  EXPECT_FALSE(stack.empty());
  EXPECT_EQ(1.5f, stack.pop<float>());
  EXPECT_TRUE(stack.empty());
}

TEST(StackTest, BlockHolds508FloatsAndThe509thStartsANewBlock) {
  stack_allocator stack;
  push_floats(stack, FLOATS_PER_BLOCK);
  EXPECT_EQ(1u, stack.size().blocks);
  EXPECT_EQ(4064u, stack.bytes_in_head());
  stack.push(1000.0f);
  EXPECT_EQ(2u, stack.size().blocks);
  EXPECT_EQ(8u, stack.bytes_in_head());
  EXPECT_EQ(1000.0f, stack.pop<float>());
  // The second block is empty by now, so this pop has to go back to the first one.
  EXPECT_EQ(507.0f, stack.pop<float>());
  // The emptied block stays as a spare and is reused.
  stack.push(2000.0f);
  // The 2000 went into the slot that 507 left in the first block, which filled it again. This push
  // therefore needs the second block, and the count stays at 2 because the spare is taken.
  stack.push(3000.0f);
  EXPECT_EQ(2u, stack.size().blocks);
  EXPECT_EQ(3000.0f, stack.pop<float>());
  EXPECT_EQ(2000.0f, stack.pop<float>());
}

// The distance is in bytes and counts the slots above the wanted value, so 0 is the top and 16
// skips two floats. With 24 bytes on the stack, a distance of 24 leaves nothing to read.
TEST(StackTest, FromReadsByDistanceFromTop) {
  stack_allocator stack;
  stack.push(1.0f);
  stack.push(2.0f);
  stack.push(3.0f);
  EXPECT_EQ(3.0f, stack.from<float>(0));
  EXPECT_EQ(2.0f, stack.from<float>(8));
  EXPECT_EQ(1.0f, stack.from<float>(16));
  EXPECT_EQ("Requested size is beyond the scope of this stack!", error_of([&] { (void)stack.from<float>(24); }));
  // The result is a reference into the stack: writing through it replaces the 2.0, which is on top
  // once the 3.0 is dropped.
  stack.from<float>(8) = 5.0f;
  stack.pop_bytes(8);
  EXPECT_EQ(5.0f, stack.pop<float>());
}

TEST(StackTest, FromAcrossBlocks) {
  stack_allocator stack;
  // Floats 0 to 507 fill the first block, 508 and 509 lie in the second. Distance 16 is thus the
  // first one to cross the edge, and 8 * 509 reaches the bottom value.
  push_floats(stack, FLOATS_PER_BLOCK + 2);
  EXPECT_EQ(509.0f, stack.from<float>(0));
  EXPECT_EQ(508.0f, stack.from<float>(8));
  EXPECT_EQ(507.0f, stack.from<float>(16));
  EXPECT_EQ(0.0f, stack.from<float>(8 * (FLOATS_PER_BLOCK + 1)));
}

TEST(StackTest, PopBytesRoundsUpToSlots) {
  stack_allocator stack;
  push_floats(stack, 2);
  stack.pop_bytes(16);
  EXPECT_TRUE(stack.empty());

  push_floats(stack, 2, 7.0f);
  // Four bytes count as a whole slot, so the 8.0 goes and the 7.0 below it stays readable.
  stack.pop_bytes(4);
  EXPECT_EQ(7.0f, stack.pop<float>());
  EXPECT_TRUE(stack.empty());
}

TEST(StackTest, PopBytesAcrossBlocksAndPastTheBottom) {
  stack_allocator stack;
  push_floats(stack, FLOATS_PER_BLOCK + 3);
  // The top block holds only 508 to 510. Five slots also take 507 and 506 from the block below,
  // leaving 505 on top.
  stack.pop_bytes(8 * 5);
  EXPECT_EQ(505.0f, stack.pop<float>());
  // Asking for more than is there just empties the stack, without an error, and it can be used
  // afterwards.
  stack.pop_bytes(1 << 20);
  EXPECT_TRUE(stack.empty());
  stack.push(9.0f);
  EXPECT_EQ(9.0f, stack.pop<float>());
}

// Each call moves the top value, so from gives up 3, 2, 1 and to ends with 1 on top. The size
// passed is 4 bytes, but a whole slot of 8 moves.
TEST(StackTest, TransferMovesWholeSlotsAndReversesOrder) {
  stack_allocator from;
  stack_allocator to;
  from.push(1.0f);
  from.push(2.0f);
  from.push(3.0f);
  from.transfer_bytes(to, sizeof(float));
  EXPECT_EQ(8u, to.bytes_in_head());
  from.transfer_bytes(to, sizeof(float));
  from.transfer_bytes(to, sizeof(float));
  EXPECT_TRUE(from.empty());
  EXPECT_EQ(1.0f, to.pop<float>());
  EXPECT_EQ(2.0f, to.pop<float>());
  EXPECT_EQ(3.0f, to.pop<float>());
}

TEST(StackTest, TransferStepsBackOverAnEmptyHead) {
  stack_allocator from;
  stack_allocator to;
  push_floats(from, FLOATS_PER_BLOCK + 1);
  // This empties the head block without leaving it, so the transfer must find 507 in the block
  // before.
  EXPECT_EQ(508.0f, from.pop<float>());
  from.transfer_bytes(to, sizeof(float));
  EXPECT_EQ(507.0f, to.pop<float>());
}

TEST(StackTest, CopyAcrossTwoBlocksKeepsOrder) {
  stack_allocator source;
  push_floats(source, FLOATS_PER_BLOCK + 10);
  stack_allocator copy(source);
  EXPECT_EQ(2u, copy.size().blocks);
  EXPECT_EQ(source.size().total_used_bytes, copy.size().total_used_bytes);
  EXPECT_EQ(source.bytes_in_head(), copy.bytes_in_head());
  // Both stacks are popped in step, which also shows that draining one doesn't disturb the other.
  for (int i = FLOATS_PER_BLOCK + 9; i >= 0; --i) {
    ASSERT_EQ(static_cast<float>(i), copy.pop<float>());
    ASSERT_EQ(static_cast<float>(i), source.pop<float>());
  }
  EXPECT_TRUE(copy.empty());
}

// A copy's block fits its values; what is pushed onto it then goes to a
// page block of its own, and popping goes back across both.
TEST(StackTest, CopyFitsItsValuesAndGrowsByPages) {
  stack_allocator source;
  push_floats(source, 3);
  stack_allocator copy(source);
  EXPECT_EQ(1u, copy.size().blocks);
  EXPECT_EQ(64u, copy.size().total_size_bytes);
  // Continues the count, so the copy holds 0 to 12 and the bottom value lies 12 slots down, in the
  // small block.
  push_floats(copy, 10, 3);
  EXPECT_EQ(2u, copy.size().blocks);
  EXPECT_EQ(64u + 4096u, copy.size().total_size_bytes);
  EXPECT_EQ(0.0f, copy.from<float>(12 * stack_allocator::aligned_size<float>()));
  for (int i = 12; i >= 0; --i) ASSERT_EQ(static_cast<float>(i), copy.pop<float>());
  EXPECT_TRUE(copy.empty());
  stack_allocator again(source);
  again.push(wide{1, 2});
  EXPECT_EQ(2.0, again.pop<wide>().b);
  EXPECT_EQ(2.0f, again.pop<float>());
}

TEST(StackTest, CopyOfEmptyAndMoveLeaveNoBlock) {
  stack_allocator empty;
  stack_allocator copy(empty);
  EXPECT_EQ(0u, copy.size().blocks);

  stack_allocator source;
  source.push(4.0f);
  stack_allocator moved(std::move(source));
  EXPECT_EQ(0u, source.size().blocks);  // NOLINT: a moved-from stack is left without blocks
  EXPECT_EQ(4.0f, moved.pop<float>());

  stack_allocator assigned;
  assigned.push(1.0f);
  stack_allocator other;
  other.push(2.0f);
  // The assignment replaces the 1.0 and copies the values: both stacks can pop their own 2.0.
  assigned = other;
  EXPECT_EQ(2.0f, assigned.pop<float>());
  EXPECT_EQ(2.0f, other.pop<float>());
}

TEST(StackTest, MixedSlotSizes) {
  stack_allocator stack;
  stack.push(1.0f);
  stack.push(wide{2.0, 3.0});
  stack.push(4.0f);
  EXPECT_EQ(2.0, stack.from<wide>(8).a);
  // Skips the float on top and the wide below it, 8 + 16 = 24 bytes.
  EXPECT_EQ(1.0f, stack.from<float>(24));
  EXPECT_EQ(4.0f, stack.pop<float>());
  EXPECT_EQ(3.0, stack.pop<wide>().b);
  EXPECT_EQ(1.0f, stack.pop<float>());
}

TEST(StackTest, SpareSmallerThanRequestGetsAFittingBlock) {
  stack_allocator stack;
  push_floats(stack, FLOATS_PER_BLOCK);
  stack.push(1.0f);
  stack.pop_bytes(8);  // the one-page second block becomes a spare
  EXPECT_EQ(2u, stack.size().blocks);
  huge value{};
  // The last byte is marked, so a copy cut short at a page block's size would be seen.
  value.bytes[4999] = 'z';
  stack.push(value);
  EXPECT_EQ(3u, stack.size().blocks);
  EXPECT_EQ('z', stack.pop<huge>().bytes[4999]);
  // With the huge value gone, popping must get past the emptied blocks to the full first one.
  EXPECT_EQ(507.0f, stack.pop<float>());
}

// Prepare and act are separate so that only the error of the call under test is captured. The
// sizes in the messages are those of the type, not of its slot, hence 4 for a float. In the wide
// read, 24 bytes less a distance of 16 leave 8, too few for 16.
TEST(StackTest, ErrorMessages) {
  struct {
    std::string name;
    std::function<void(stack_allocator&)> prepare;
    std::function<void(stack_allocator&)> act;
    std::string message;
  } cases[] = {
      {"pop without block", [](stack_allocator&) {}, [](stack_allocator& s) { (void)s.pop<float>(); },
       "Silly boi the stack is empty!"},
      {"pop of emptied block",
       [](stack_allocator& s) {
         s.push(1.0f);
         (void)s.pop<float>();
       },
       [](stack_allocator& s) { (void)s.pop<float>(); },
       "Mismatched Types! Not enough space left in block! Bytes: 0 Size: 4"},
      {"pop of wider type", [](stack_allocator& s) { s.push(1.0f); }, [](stack_allocator& s) { (void)s.pop<wide>(); },
       "Mismatched Types! Not enough space left in block! Bytes: 8 Size: 16"},
      {"from wider type", [](stack_allocator& s) { push_floats(s, 3); },
       [](stack_allocator& s) { (void)s.from<wide>(16); },
       "Mismatched Types! Not enough space left in block! Bytes: 24 Size: 16"},
      {"from 0 without block", [](stack_allocator&) {}, [](stack_allocator& s) { (void)s.from<float>(0); },
       "Some nonsense is going on. This function already smells"},
      {"from 8 without block", [](stack_allocator&) {}, [](stack_allocator& s) { (void)s.from<float>(8); },
       "Requested size is beyond the scope of this stack!"},
      {"transfer from empty", [](stack_allocator&) {},
       [](stack_allocator& s) {
         stack_allocator to;
         s.transfer_bytes(to, 4);
       },
       "This stack is empty!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stack_allocator stack;
    c.prepare(stack);
    const auto before = stack.size();
    EXPECT_EQ(c.message, error_of([&] { c.act(stack); }));
    // A refused call must leave the stack's contents in place.
    EXPECT_EQ(before.total_used_bytes, stack.size().total_used_bytes);
  }
}

// The stack has a block, but 16 bytes are asked of the 8 in it. Unlike a transfer from an empty
// stack, this ends the process instead of throwing, so error_of can't be used.
TEST(StackDeathTest, TransferOfMoreThanTheTopBlockHoldsAborts) {
  stack_allocator from;
  from.push(1.0f);
  stack_allocator to;
  EXPECT_REPORT_EXIT(from.transfer_bytes(to, 16),
                     "This stack doesn't contain enough data for this type! This is an invalid runtime state!");
}

// Floats have nothing to destroy, so what is checked is that both slots still count as used
// afterwards.
TEST(StackTest, CallDestructorsRunsInPlaceWithoutPopping) {
  stack_allocator stack;
  stack.push(1.0f);
  stack.push(2.0f);
  stack.call_destructors<float, float>();
  EXPECT_EQ(16u, stack.bytes_in_head());
}

TEST(StackTest, ClearKeepsBlocks) {
  stack_allocator stack;
  // 1017 floats need three blocks. After clear, 509 need only two, so an unchanged count of 3
  // shows that the old blocks are filled again.
  push_floats(stack, FLOATS_PER_BLOCK * 2 + 1);
  EXPECT_EQ(3u, stack.size().blocks);
  stack.clear();
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(3u, stack.size().blocks);
  push_floats(stack, FLOATS_PER_BLOCK + 1);
  EXPECT_EQ(3u, stack.size().blocks);
  EXPECT_EQ(508.0f, stack.pop<float>());
}

}  // namespace
}  // namespace mox::gp::stack_test
