/*
 * Exercises the small containers and helpers that stand in for or extend the standard ones:
 * expected, the hash map and set, integer_type, expanding_buffer, range and enumerate. The tests
 * are independent and share no state. Several pin down choices that a caller has to know, such as
 * how far a buffer grows and which bounds a backward range includes.
 */
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <mox/std/expected.h>
#include <mox/std/hashmap.h>
#include <mox/std/memory.h>
#include <mox/std/ranges.h>
#include <mox/std/types.h>

namespace mox {
namespace {

enum class failure { FIRST, SECOND };

TEST(ExpectedTest, HoldsValueOrError) {
  expected<std::string, failure> good = std::string("text");
  ASSERT_TRUE(good);
  EXPECT_TRUE(good.has_value());
  EXPECT_EQ("text", good.value());
  EXPECT_EQ("text", *good);
  EXPECT_EQ(4u, good->size());

  expected<std::string, failure> bad = unexpected(failure::SECOND);
  ASSERT_FALSE(bad);
  EXPECT_EQ(failure::SECOND, bad.error());
}

TEST(ExpectedTest, ValueOfErrorThrowsWithTheError) {
  expected<int, failure> bad = unexpected(failure::FIRST);
  try {
    (void)bad.value();
    // Reached only if value() returns, since a throw goes straight to the handler below.
    FAIL() << "value() did not throw";
  } catch (const bad_expected_access<failure>& e) {
    EXPECT_STREQ("mox::expected does not contain a value!", e.what());
    EXPECT_EQ(failure::FIRST, e.error());
  }
}

TEST(ExpectedTest, SameValueAndErrorTypes) {
  expected<int, int> value = 3;
  // With equal types the unexpected() wrapper is what marks 4 as an error rather than a value.
  expected<int, int> error = unexpected(4);
  EXPECT_EQ(3, *value);
  EXPECT_EQ(4, error.error());
}

// A bool value is constructible from an expected (through its explicit operator bool): copies and moves must
// still copy the holder, not build a value from it.
TEST(ExpectedTest, CopiesOfABoolHolderKeepWhatItHolds) {
  // The contents are chosen so that a wrong conversion shows. Converting this error to bool would
  // give a holder with the value false, and converting is_false would give true, because it has a
  // value. The source is non-const since a forwarding constructor could then match better than the
  // copy constructor.
  expected<bool, failure> error = unexpected(failure::SECOND);
  const expected<bool, failure> is_false = false;
  const expected<bool, failure> copied_error = error;
  EXPECT_FALSE(copied_error.has_value());
  const expected<bool, failure> moved_const = std::move(is_false);  // NOLINT: a const rvalue on purpose
  ASSERT_TRUE(moved_const.has_value());
  EXPECT_FALSE(*moved_const);
}

TEST(HashmapTest, StringKeysAcceptStringViewLookups) {
  hashmap_t<std::string, int> map;
  map["alpha"] = 1;
  map.insert({"beta", 2});
  const std::string_view key = "alpha";
  EXPECT_TRUE(map.contains(key));
  EXPECT_EQ(1, map.find(key)->second);
  EXPECT_EQ(2, map.at(std::string_view("beta")));
  // A missing key throws whether it is given as a view or as a string, and at() does not insert
  // it.
  EXPECT_THROW((void)map.at(std::string_view("gamma")), std::out_of_range);
  EXPECT_THROW((void)map.at(std::string("gamma")), std::out_of_range);

  hashset_t<std::string> set{"x"};
  EXPECT_TRUE(set.contains(std::string_view("x")));
}

TEST(HashmapTest, IntegerKeys) {
  hashmap_t<unsigned long, int> map{{3, 30}};
  EXPECT_EQ(30, map.at(3));
  EXPECT_THROW((void)map.at(4), std::out_of_range);
}

TEST(IntegerTypeTest, ConvertsAndCompares) {
  const integer_type<unsigned long> a(3);
  const unsigned long raw = a;
  EXPECT_EQ(3u, raw);
  EXPECT_TRUE(a == integer_type<unsigned long>(3));
  EXPECT_FALSE(a == integer_type<unsigned long>(4));
}

TEST(ExpandingBufferTest, GrowsOnIndexAndDefaults) {
  struct {
    std::size_t index;
    std::size_t capacity;
  } steps[] = {{0, 16}, {15, 16}, {16, 32}, {100, 200}, {8191, 16382}, {20000, 28192}};
  // The new capacity follows from the index, not from the old capacity: at least 16, twice the
  // index for 16, 100 and 8191, and 8192 more than the index for 20000. An index that already
  // fits, such as 15, changes nothing.
  expanding_buffer<int> buffer;
  EXPECT_EQ(0u, buffer.size());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.index);
    EXPECT_EQ(0, buffer[step.index]);
    EXPECT_EQ(step.capacity, buffer.size());
  }
}

TEST(ExpandingBufferTest, GrowthKeepsElementsAtTheirIndices) {
  expanding_buffer<std::vector<int>> buffer;
  buffer[3] = {1, 2};
  // Index 40 is past the first capacity of 16, so the buffer grows to 80 and must carry the vector
  // at index 3 along.
  buffer[40] = {3};
  EXPECT_EQ((std::vector<int>{1, 2}), buffer[3]);
  EXPECT_EQ((std::vector<int>{3}), buffer[40]);
  std::size_t filled = 0;
  for (const auto& slot : buffer) filled += slot.empty() ? 0 : 1;
  // Counting the filled slots shows that growth left no stray copies elsewhere.
  EXPECT_EQ(2u, filled);

  expanding_buffer<std::vector<int>> moved;
  moved = std::move(buffer);
  EXPECT_EQ(80u, moved.size());
  EXPECT_EQ((std::vector<int>{3}), moved[40]);
}

TEST(RangeTest, ForwardBackwardAndEmpty) {
  struct {
    int begin;
    int end;
    std::vector<int> expect;
  } cases[] = {{0, 3, {0, 1, 2}}, {3, 0, {2, 1, 0}}, {5, 2, {4, 3, 2}}, {2, 2, {}}, {-1, 1, {-1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end));
    std::vector<int> got;
    for (int i : range(c.begin, c.end)) got.push_back(i);
    EXPECT_EQ(c.expect, got);
  }
}

TEST(RangeTest, UnsignedDownToZero) {
  std::vector<std::size_t> got;
  // An unsigned counter cannot drop below zero, so the loop must stop after yielding 0 instead of
  // wrapping round.
  for (std::size_t i : range<std::size_t>(3, 0)) got.push_back(i);
  EXPECT_EQ((std::vector<std::size_t>{2, 1, 0}), got);
}

TEST(EnumerateTest, IndexAndElementReference) {
  std::vector<std::string> words{"a", "b", "c"};
  std::size_t expected_index = 0;
  // The pair is taken by value, yet its second part refers to the element, so appending to it
  // changes the vector.
  for (auto [index, word] : enumerate(words)) {
    EXPECT_EQ(expected_index++, index);
    word += "!";
  }
  EXPECT_EQ((std::vector<std::string>{"a!", "b!", "c!"}), words);
}

}  // namespace
}  // namespace mox
