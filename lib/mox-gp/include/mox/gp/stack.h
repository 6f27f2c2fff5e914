#ifndef MOX_GP_STACK_H
#define MOX_GP_STACK_H

// stack_allocator: an untyped byte stack of 8-byte-aligned value slots in a
// chain of page-sized blocks (a copy's blocks fit its values). Trees keep their literals in one, evaluation
// keeps intermediate results in another; values move between them as bytes.

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace mox::gp {

class stack_allocator {
 public:
  static constexpr std::size_t PAGE_SIZE = 4096;
  static constexpr std::size_t MAX_ALIGNMENT = 8;

  struct size_data_t {
    std::size_t total_size_bytes = 0;       // every block, headers included
    std::size_t total_used_bytes = 0;       // bytes holding values
    std::size_t total_remaining_bytes = 0;  // free value bytes of every block
    std::size_t total_no_meta_bytes = 0;    // value areas of every block
    std::size_t blocks = 0;                 // blocks in use and spares
  };

  stack_allocator() = default;
  // Deep copy: the same values at the same distances from the top.
  stack_allocator(const stack_allocator& copy);
  stack_allocator(stack_allocator&& move) noexcept : head(std::exchange(move.head, nullptr)) {}
  stack_allocator& operator=(const stack_allocator& copy);
  stack_allocator& operator=(stack_allocator&& move) noexcept;
  ~stack_allocator();

  // The slot size of an n-byte value: n rounded up to a multiple of 8.
  [[nodiscard]] static constexpr std::size_t aligned_size(std::size_t size) noexcept {
    return (size + (MAX_ALIGNMENT - 1)) & ~(MAX_ALIGNMENT - 1);
  }
  template <typename T>
  [[nodiscard]] static constexpr std::size_t aligned_size() noexcept {
    return aligned_size(sizeof(T));
  }

  // slots_size()
  //
  // The bytes that the slots of `Types[first, last)` take, for values laid
  // out in the order of `Types`: where one value's slot starts relative to
  // another's.
  template <typename... Types>
  [[nodiscard]] static constexpr std::size_t slots_size(std::size_t first, std::size_t last) noexcept {
    std::size_t bytes = 0;
    std::size_t index = 0;
    ((bytes += index >= first && index < last ? aligned_size<Types>() : 0, ++index), ...);
    return bytes;
  }

  // Places a T on top.
  template <typename T>
  void push(T&& value) {
    using U = std::remove_cvref_t<T>;
    static_assert(std::is_trivially_copyable_v<U>, "values on a stack move as raw bytes");
    std::byte* slot = allocate_bytes(sizeof(U));
    head->metadata.offset = slot + aligned_size<U>();
    new (slot) U(std::forward<T>(value));
  }

  // Copies the slot at `slot` (`bytes` rounded up to whole slots) onto the top.
  void push_bytes(const std::byte* slot, std::size_t bytes) {
    const std::size_t size = aligned_size(bytes);
    std::byte* target = allocate_bytes(bytes);
    head->metadata.offset = target + size;
    if (size == MAX_ALIGNMENT)
      std::memcpy(target, slot, MAX_ALIGNMENT);  // the common one-slot value, copied inline
    else
      std::memcpy(target, slot, size);
  }

  // pop()
  //
  // Removes the top slot and returns it as a T. Throws std::runtime_error when
  // the stack has no block or the top block cannot hold a T.
  template <typename T>
  T pop() {
    return *std::launder(reinterpret_cast<T*>(pop_slot(sizeof(T))));
  }

  // pop_slot()
  //
  // pop() for a value of `type_size` bytes: removes the top slot and returns
  // its address, valid until the next push.
  std::byte* pop_slot(std::size_t type_size) {
    const std::size_t size = aligned_size(type_size);
    if (head == nullptr) throw_empty_pop();
    head = holding_values(head);
    if (head->used_bytes_in_block() < size) throw_mismatched(head->used_bytes_in_block(), type_size);
    head->metadata.offset -= size;
    return head->metadata.offset;
  }

  // from()
  //
  // The T whose slot ends `bytes` bytes below the top (0 = the top value),
  // without removing it. `bytes` is a sum of slot sizes.
  template <typename T>
  T& from(std::size_t bytes) {
    constexpr std::size_t size = aligned_size<T>();
    if (head != nullptr && bytes + size <= head->used_bytes_in_block())
      return *std::launder(reinterpret_cast<T*>(head->metadata.offset - bytes - size));
    return *std::launder(reinterpret_cast<T*>(locate(bytes, size, sizeof(T))));
  }

  // pop_bytes()
  //
  // Discards the top `bytes` bytes, rounded up to whole slots. Popping more
  // than the stack holds leaves it empty.
  void pop_bytes(std::ptrdiff_t bytes) {
    if (head != nullptr && bytes > 0) {
      const std::size_t size = aligned_size(static_cast<std::size_t>(bytes));
      const std::size_t used = head->used_bytes_in_block();
      if (used > size || (used == size && head->metadata.prev == nullptr)) {
        head->metadata.offset -= size;
        return;
      }
    }
    pop_bytes_across_blocks(bytes);
  }

  // Moves the top slot of a `bytes`-sized value onto the top of `to`, padding
  // included. Moving values one by one reverses their order.
  void transfer_bytes(stack_allocator& to, std::size_t bytes);

  // Destroys an operator's arguments in their slots; nothing is popped.
  template <typename... Args>
  void call_destructors() {
    if constexpr (sizeof...(Args) > 0) destroy_each<Args...>();
  }

  [[nodiscard]] bool empty() const noexcept {
    return head == nullptr || (head->used_bytes_in_block() == 0 && head->metadata.prev == nullptr);
  }

  // Empties the stack and keeps its blocks for reuse.
  void clear() noexcept {
    if (head == nullptr) return;
    while (head->metadata.prev != nullptr) head = head->metadata.prev;
    head->reset();
  }

  // replace_top()
  //
  // The effect of reading the top slots of `Args` (the last on top), popping
  // them and pushing `f(args...)` as a Return, done in place when all the
  // arguments lie in the head block and the result fits there; returns false,
  // with nothing changed, otherwise.
  template <typename Return, typename... Args, typename F>
  bool replace_top(F&& f) {
    constexpr std::size_t in = slots_size<Args...>(0, sizeof...(Args));
    constexpr std::size_t out = aligned_size<Return>();
    block* const top_block = head;
    if (top_block == nullptr) [[unlikely]]
      return false;
    std::byte* const top = top_block->metadata.offset;
    if (top_block->used_bytes_in_block() < in) [[unlikely]]
      return false;
    if constexpr (out > in) {
      if (top_block->remaining_bytes_in_block() < out - in) [[unlikely]]
        return false;
    }
    std::byte* const base = top - in;
    Return result = invoke_on_slots<Return, Args...>(std::forward<F>(f), base, std::index_sequence_for<Args...>{});
    call_destructors<Args...>();
    new (base) Return(std::move(result));
    // A result of its arguments' size leaves the top where it was.
    if constexpr (in != out) top_block->metadata.offset = base + out;
    return true;
  }

  [[nodiscard]] size_data_t size() const noexcept;

  // Reads a stack's slots from the top down without changing the stack.
  class top_reader;
  [[nodiscard]] std::size_t bytes_in_head() const noexcept { return head == nullptr ? 0 : head->used_bytes_in_block(); }

 private:
  struct block;

  struct block_metadata_t {
    std::size_t size;   // of the whole block, header included
    block* next;        // newer block; a spare while this block is the head
    block* prev;        // older block
    std::byte* offset;  // first free byte of the value area
  };

  struct block {
    block_metadata_t metadata;

    explicit block(std::size_t size) : metadata{size, nullptr, nullptr, buffer()} {}

    [[nodiscard]] std::byte* buffer() noexcept { return reinterpret_cast<std::byte*>(this) + sizeof(block_metadata_t); }
    [[nodiscard]] const std::byte* buffer() const noexcept {
      return reinterpret_cast<const std::byte*>(this) + sizeof(block_metadata_t);
    }
    [[nodiscard]] std::size_t storage_size() const noexcept { return metadata.size - sizeof(block_metadata_t); }
    [[nodiscard]] std::size_t used_bytes_in_block() const noexcept {
      return static_cast<std::size_t>(metadata.offset - buffer());
    }
    [[nodiscard]] std::size_t remaining_bytes_in_block() const noexcept {
      return storage_size() - used_bytes_in_block();
    }
    void reset() noexcept { metadata.offset = buffer(); }
  };
  static_assert(sizeof(block_metadata_t) == 32);

  // Where an n-byte value goes; makes room for it but does not move the offset.
  std::byte* allocate_bytes(std::size_t bytes) {
    if (std::byte* slot = get_aligned_pointer(bytes)) return slot;
    push_block(aligned_size(bytes));
    return head->metadata.offset;
  }

  [[nodiscard]] std::byte* get_aligned_pointer(std::size_t bytes) const noexcept {
    if (head == nullptr || head->remaining_bytes_in_block() < aligned_size(bytes)) return nullptr;
    return head->metadata.offset;
  }

  // Makes a block that can hold `bytes` the head: the spare after the head
  // when it is large enough, otherwise a new block linked in before the spare.
  void push_block(std::size_t bytes);
  // A block that holds `bytes`, its whole size rounded up to a multiple of
  // `rounding`: PAGE_SIZE for blocks a stack grows by, FIT for copies.
  [[nodiscard]] static block* allocate_block(std::size_t bytes, std::size_t rounding);
  static constexpr std::size_t FIT = 64;
  void move_back() noexcept;
  // `b`, or the newest older block that holds values when `b` is empty (the
  // oldest block when none does): where the top of a stack really is.
  template <typename Block>
  [[nodiscard]] static Block* holding_values(Block* b) noexcept {
    while (b->used_bytes_in_block() == 0 && b->metadata.prev != nullptr) b = b->metadata.prev;
    return b;
  }
  void pop_bytes_across_blocks(std::ptrdiff_t bytes);
  static void free_chain(block* start) noexcept;
  [[nodiscard]] block* oldest() const noexcept;

  // The slow path of from(): walks down the blocks.
  [[nodiscard]] std::byte* locate(std::size_t bytes, std::size_t slot_size, std::size_t type_size);

  // Argument I's slot starts after the slots of the arguments before it.
  template <typename Return, typename... Args, typename F, std::size_t... I>
  static Return invoke_on_slots(F&& f, [[maybe_unused]] std::byte* base, std::index_sequence<I...>) {
    return std::forward<F>(f)(*std::launder(
        reinterpret_cast<Args*>(base + std::integral_constant<std::size_t, slots_size<Args...>(0, I)>{}))...);
  }

  // An argument's slot lies below the slots of the arguments after it.
  template <typename First, typename... Rest>
  void destroy_each() {
    constexpr std::size_t distance = slots_size<Rest...>(0, sizeof...(Rest));
    if constexpr (!std::is_trivially_destructible_v<First>) from<First>(distance).~First();
    if constexpr (sizeof...(Rest) > 0) destroy_each<Rest...>();
  }

  [[noreturn]] static void throw_empty_pop();
  [[noreturn]] static void throw_mismatched(std::size_t used, std::size_t type_size);

  block* head = nullptr;

 public:
  // Reads a stack's slots from the top down without changing the stack, as
  // if each were moved away with transfer_bytes().
  class top_reader {
   public:
    explicit top_reader(const stack_allocator& stack) noexcept
        : current(stack.head), cursor(stack.head == nullptr ? nullptr : stack.head->metadata.offset) {}

    // The slot of the next `bytes`-sized value. Throws "This stack is empty!"
    // when no value is left and aborts when the block holds less than a slot.
    const std::byte* next(std::size_t bytes) {
      const std::size_t size = aligned_size(bytes);
      if (current != nullptr && static_cast<std::size_t>(cursor - current->buffer()) >= size && size != 0)
        return cursor -= size;
      return next_across_blocks(size);
    }

   private:
    const std::byte* next_across_blocks(std::size_t size);

    const block* current;
    const std::byte* cursor;
  };
};

}  // namespace mox::gp

#endif
