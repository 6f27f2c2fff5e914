#ifndef MOX_GP_PARETO_H
#define MOX_GP_PARETO_H

// pareto_archive_t: the individuals of a run that no other has beaten in
// both error and size, so that a user can pick the simplest formula that is
// good enough. The archive holds copies: later generations cannot change
// them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <mox/gp/tree.h>

namespace mox::gp {

class pareto_archive_t {
 public:
  // An individual's error, smaller better; a non-finite error keeps an
  // individual out of the archive.
  using error_function = std::function<double(const individual&)>;

  struct entry {
    individual ind;
    double error;
    // Nodes of the tree.
    std::size_t size;
    // The generation the individual was added in.
    std::uint64_t generation;
  };

  // An archive that measures error by the standardized fitness.
  pareto_archive_t();
  explicit pareto_archive_t(error_function error);

  // update()
  //
  // Adds every individual of `population` that no entry dominates (an entry
  // of at most its size with at most its error) and removes the entries it
  // dominates, so that the archive holds one entry per size, errors falling
  // as sizes grow. Of individuals equal in size and error, the first met
  // stays. Returns the number of entries added.
  std::size_t update(const population_t& population, std::uint64_t generation);

  // The entries by increasing size (and decreasing error).
  [[nodiscard]] const std::vector<entry>& entries() const noexcept { return archive; }

  void clear() noexcept { archive.clear(); }

 private:
  error_function error_of;
  std::vector<entry> archive;
};

}  // namespace mox::gp

#endif
