/*
 * Pins down how type_provider numbers types and what its two kinds of lookup do on a miss. Each
 * provider test builds its own empty provider, because ids follow the order of registration, and
 * reads the records back by number or by C++ type. The last test covers the identifiers alone:
 * their equality, their hashes and their use as set keys.
 */
#include <mox/gp/typesystem.h>

#include <stdexcept>

#include <gtest/gtest.h>

namespace mox::gp::typesystem_test {
namespace {

TEST(TypeSystemTest, RegistersDenseIdsInOrder) {
  type_provider types;
  const type f = types.register_type<float>();
  EXPECT_EQ(4u, f.size());
  EXPECT_EQ(type_id(0), f.id());
  EXPECT_EQ("float", f.name());

  const type b = types.register_type<bool>();
  EXPECT_EQ(type_id(1), b.id());
  EXPECT_EQ("bool", types.get_type(type_id(1)).name());

  for (const type& t : {types.get_type<float>(), types.get_type(type_id(0))}) {
    EXPECT_EQ(4u, t.size());
    EXPECT_EQ(type_id(0), t.id());
    EXPECT_EQ("float", t.name());
  }
}

TEST(TypeSystemTest, RepeatedRegistrationReturnsTheFirst) {
  type_provider types;
  types.register_type<float>();
  EXPECT_EQ(type_id(0), types.register_type<float>().id());
  // double getting 1 shows that the repeated float used up no number.
  EXPECT_EQ(type_id(1), types.register_type<double>().id());
  EXPECT_EQ("double", types.get_type(type_id(1)).name());
}

TEST(TypeSystemTest, UnregisteredIdsReadAsDefaultTypes) {
  type_provider types;
  types.register_type<float>();
  for (const auto id : {5ul, 100ul}) {
    SCOPED_TRACE(id);
    const type t = types.get_type(type_id(id));
    EXPECT_EQ(0u, t.size());
    // A default type carries id 0 as well, the number float really holds here, so only the size
    // and the name tell a miss from the first registered type.
    EXPECT_EQ(type_id(0), t.id());
    EXPECT_EQ("", t.name());
  }
}

TEST(TypeSystemTest, UnregisteredNativeTypeThrowsOutOfRange) {
  type_provider types;
  // A miss by C++ type throws, while a miss by number gives a default type.
  EXPECT_THROW((void)types.get_type<int>(), std::out_of_range);
}

TEST(TypeSystemTest, IdentifiersCompareAndHashByNumber) {
  EXPECT_TRUE(type_id(3) == type_id(3));
  EXPECT_FALSE(type_id(3) == type_id(4));
  EXPECT_EQ(std::hash<type_id>{}(type_id(7)), std::hash<operator_id>{}(operator_id(7)));
  EXPECT_EQ(std::hash<unsigned long>{}(7), std::hash<type_id>{}(type_id(7)));
  hashset_t<operator_id> ids{operator_id(8)};
  EXPECT_TRUE(ids.contains(operator_id(8)));
  EXPECT_FALSE(ids.contains(operator_id(9)));
}

}  // namespace
}  // namespace mox::gp::typesystem_test
