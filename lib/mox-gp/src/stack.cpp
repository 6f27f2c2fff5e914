/*
 * Implements a stack of raw bytes kept in a doubly linked chain of blocks. head is the block with
 * the top of the stack; blocks before it hold older values, and blocks after it are spares whose
 * contents no longer count. Within a block, values fill the space from buffer() up to
 * metadata.offset, so popping only lowers offset. Values are copied and moved between stacks
 * bytewise, and a value lies whole within one block.
 */
#include <mox/gp/stack.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <mox/std/assert.h>

namespace mox::gp {
namespace {

constexpr const char* NOTHING_TO_MOVE = "This stack is empty!";
constexpr const char* SLOT_TOO_SMALL =
    "This stack doesn't contain enough data for this type! This is an invalid runtime state!";

}  // namespace

stack_allocator::stack_allocator(const stack_allocator& copy) {
  if (copy.empty()) return;
  for (const block* source = copy.oldest(); source != nullptr; source = source->metadata.next) {
    // Block boundaries are kept, so no value is split in the copy.
    const std::size_t used = source->used_bytes_in_block();
    // Copies are mostly trees' literals, which seldom grow: a block that
    // fits them, not a page, which a population of trees would pay for.
    block* fresh = allocate_block(used, FIT);
    fresh->metadata.prev = head;
    if (head != nullptr) head->metadata.next = fresh;
    head = fresh;
    std::memcpy(head->buffer(), source->buffer(), used);
    head->metadata.offset = head->buffer() + used;
    // Blocks past the source's head are spares and are not copied.
    if (source == copy.head) break;
  }
}

stack_allocator& stack_allocator::operator=(const stack_allocator& copy) {
  // The copy is complete before the old chain is freed, so a failed allocation leaves this stack
  // unchanged.
  if (this != &copy) *this = stack_allocator(copy);
  return *this;
}

stack_allocator& stack_allocator::operator=(stack_allocator&& move) noexcept {
  if (this != &move) {
    // free_chain follows next links only, so it must start at the oldest block.
    free_chain(oldest());
    head = std::exchange(move.head, nullptr);
  }
  return *this;
}

stack_allocator::~stack_allocator() { free_chain(oldest()); }

void stack_allocator::pop_bytes_across_blocks(std::ptrdiff_t bytes) {
  if (bytes <= 0) return;
  // Slots take up aligned sizes, so the count is rounded the same way. With 16 bytes in head and
  // 40 before it, popping 24 empties head, steps back and lowers that offset by 8.
  std::size_t remaining = aligned_size(static_cast<std::size_t>(bytes));
  while (remaining > 0 && head != nullptr) {
    const std::size_t used = head->used_bytes_in_block();
    if (used > remaining) {
      head->metadata.offset -= remaining;
      return;
    }
    remaining -= used;
    // The first block is kept for reuse, and any excess in the request is dropped.
    if (head->metadata.prev == nullptr) {
      head->reset();
      return;
    }
    move_back();
  }
}

void stack_allocator::transfer_bytes(stack_allocator& to, std::size_t bytes) {
  if (empty()) throw std::runtime_error(NOTHING_TO_MOVE);
  head = holding_values(head);
  const std::size_t size = aligned_size(bytes);
  if (head->used_bytes_in_block() < size) MOX_ABORT(SLOT_TOO_SMALL);
  // The destination slot is obtained before the source is lowered, so a failed allocation does not
  // lose the value.
  std::byte* slot = to.allocate_bytes(bytes);
  to.head->metadata.offset = slot + size;
  std::memcpy(slot, head->metadata.offset - size, size);
  head->metadata.offset -= size;
}

const std::byte* stack_allocator::top_reader::next_across_blocks(std::size_t size) {
  if (current == nullptr) throw std::runtime_error(NOTHING_TO_MOVE);
  // The reader walks back through the blocks with its own cursor and leaves the stack as it is.
  if (cursor == current->buffer() && current->metadata.prev != nullptr) {
    current = holding_values(current->metadata.prev);
    cursor = current->metadata.offset;
  }
  if (cursor == current->buffer()) throw std::runtime_error(NOTHING_TO_MOVE);
  if (static_cast<std::size_t>(cursor - current->buffer()) < size) MOX_ABORT(SLOT_TOO_SMALL);
  return cursor -= size;
}

stack_allocator::size_data_t stack_allocator::size() const noexcept {
  size_data_t data;
  bool live = true;
  for (const block* b = oldest(); b != nullptr; b = b->metadata.next) {
    data.total_size_bytes += b->metadata.size;
    data.total_no_meta_bytes += b->storage_size();
    // Spares may still carry an old offset, so blocks after head add to the totals but not to the
    // used bytes.
    if (live) data.total_used_bytes += b->used_bytes_in_block();
    ++data.blocks;
    if (b == head) live = false;
  }
  data.total_remaining_bytes = data.total_no_meta_bytes - data.total_used_bytes;
  return data;
}

void stack_allocator::push_block(std::size_t bytes) {
  block* spare = head == nullptr ? nullptr : head->metadata.next;
  if (spare != nullptr && spare->storage_size() >= bytes) {
    head = spare;
    // A spare keeps the offset it had when it was left, so it must be cleared before use.
    head->reset();
    return;
  }
  // Allocated before any link changes, so a failure leaves the chain intact. A spare that is too
  // small stays linked behind the new block.
  block* fresh = allocate_block(bytes, PAGE_SIZE);
  fresh->metadata.prev = head;
  fresh->metadata.next = spare;
  if (head != nullptr) head->metadata.next = fresh;
  if (spare != nullptr) spare->metadata.prev = fresh;
  head = fresh;
}

stack_allocator::block* stack_allocator::allocate_block(std::size_t bytes, std::size_t rounding) {
  // Rounds up with room for the metadata: if that took 32 bytes, 5000 bytes with rounding 4096
  // would give 8192.
  const std::size_t size = (bytes + sizeof(block_metadata_t) + rounding - 1) / rounding * rounding;
  // malloc's alignment is more than the slots'.
  static_assert(alignof(std::max_align_t) >= MAX_ALIGNMENT);
  void* memory = std::malloc(size);
  if (memory == nullptr) throw std::bad_alloc();
  return new (memory) block(size);
}

void stack_allocator::move_back() noexcept {
  if (head->metadata.prev == nullptr) {
    head->reset();
    return;
  }
  // The block left behind stays linked as a spare, with its offset untouched.
  head = head->metadata.prev;
}

void stack_allocator::free_chain(block* start) noexcept {
  while (start != nullptr) {
    // Read before the block is destroyed and its memory released.
    block* next = start->metadata.next;
    start->~block();
    std::free(start);
    start = next;
  }
}

stack_allocator::block* stack_allocator::oldest() const noexcept {
  block* b = head;
  while (b != nullptr && b->metadata.prev != nullptr) b = b->metadata.prev;
  return b;
}

// bytes is the distance from the top down to the slot's upper end. With 16 bytes in head and 40
// before it, bytes 24 and slot_size 8 give the slot 16 below the older block's offset.
std::byte* stack_allocator::locate(std::size_t bytes, std::size_t slot_size, std::size_t type_size) {
  if (head == nullptr)
    throw std::runtime_error(bytes == 0 ? "Some nonsense is going on. This function already smells"
                                        : "Requested size is beyond the scope of this stack!");
  block* current = head;
  std::size_t remaining = bytes;
  // Equality moves on too: a depth equal to the used bytes lies in the block before, and an empty
  // block is passed over.
  while (remaining >= current->used_bytes_in_block()) {
    remaining -= current->used_bytes_in_block();
    current = current->metadata.prev;
    if (current == nullptr) throw std::runtime_error("Requested size is beyond the scope of this stack!");
  }
  // The slot would reach below the start of this block, so the size does not fit what was pushed.
  if (remaining + slot_size > current->used_bytes_in_block())
    throw_mismatched(current->used_bytes_in_block(), type_size);
  return current->metadata.offset - remaining - slot_size;
}

void stack_allocator::throw_empty_pop() { throw std::runtime_error("Silly boi the stack is empty!"); }

void stack_allocator::throw_mismatched(std::size_t used, std::size_t type_size) {
  throw std::runtime_error("Mismatched Types! Not enough space left in block! Bytes: " + std::to_string(used) +
                           " Size: " + std::to_string(type_size));
}

}  // namespace mox::gp
