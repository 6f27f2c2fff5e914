#include <mox/gp/pareto.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mox::gp {

pareto_archive_t::pareto_archive_t()
    : pareto_archive_t([](const individual& ind) { return ind.fitness.standardized_fitness; }) {}

pareto_archive_t::pareto_archive_t(error_function error) : error_of(std::move(error)) {}

std::size_t pareto_archive_t::update(const population_t& population, std::uint64_t generation) {
  std::size_t added = 0;
  for (const individual& ind : population) {
    const double error = error_of(ind);
    if (!std::isfinite(error)) continue;
    const std::size_t size = ind.tree.get_operations().size();
    // Entries are sorted by size, so the ones that could dominate it come
    // first and the ones it could dominate after.
    const auto first_larger = std::upper_bound(archive.begin(), archive.end(), size,
                                               [](std::size_t s, const entry& e) { return s < e.size; });
    const bool dominated =
        std::any_of(archive.begin(), first_larger, [error](const entry& e) { return e.error <= error; });
    if (dominated) continue;
    const auto position = std::lower_bound(archive.begin(), first_larger, size,
                                           [](const entry& e, std::size_t s) { return e.size < s; }) -
                          archive.begin();
    // The entries of its size or larger with at least its error go; those
    // left after it have less error, as sizes grow.
    archive.erase(
        std::remove_if(archive.begin() + position, archive.end(), [error](const entry& e) { return e.error >= error; }),
        archive.end());
    archive.insert(archive.begin() + position, entry{ind, error, size, generation});
    ++added;
  }
  return added;
}

}  // namespace mox::gp
