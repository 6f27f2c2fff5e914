#ifndef MOX_GP_SRC_PER_DEPTH_H
#define MOX_GP_SRC_PER_DEPTH_H

// per_depth_scope: scratch of the calling thread for one nesting depth of an
// evaluation, reused from evaluation to evaluation, so that evaluations
// allocate nothing once warm and an operator may itself evaluate a tree.

#include <cstddef>
#include <memory>
#include <vector>

namespace mox::gp::detail {

// The T of the current nesting depth while the scope lives; depth 0, the
// only one a fitness function normally needs, takes no indirection.
template <typename T>
class per_depth_scope {
 public:
  per_depth_scope() : value(acquire()) {}
  ~per_depth_scope() { --depth(); }
  per_depth_scope(const per_depth_scope&) = delete;
  per_depth_scope& operator=(const per_depth_scope&) = delete;

  T& value;

 private:
  static std::size_t& depth() noexcept {
    thread_local std::size_t open = 0;
    return open;
  }

  static T& acquire() {
    thread_local T top_level;
    thread_local std::vector<std::unique_ptr<T>> nested;
    const std::size_t level = depth()++;
    if (level == 0) return top_level;
    if (nested.size() < level) nested.push_back(std::make_unique<T>());
    return *nested[level - 1];
  }
};

}  // namespace mox::gp::detail

#endif
