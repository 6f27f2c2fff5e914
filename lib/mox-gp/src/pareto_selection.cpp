#include <mox/gp/pareto_selection.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include <mox/gp/config.h>
#include <mox/gp/program.h>

namespace mox::gp {

select_pareto_tournament_t::select_pareto_tournament_t(std::size_t size) : size(size) {
  if (size == 0) throw config_error("Invalid Pareto tournament: size is 0; it needs an entrant");
}

void select_pareto_tournament_t::pre_process(gp_program&, population_t& population, population_stats&) {
  const auto& individuals = population.get_individuals();
  const std::size_t count = individuals.size();
  const auto fitness = [&](std::size_t i) { return individuals[i].fitness.selection_fitness(); };
  const auto nodes = [&](std::size_t i) { return individuals[i].tree.get_operations().size(); };
  // By fitness, best first, then by size: whoever dominates an individual
  // comes before it.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return fitness(a) != fitness(b) ? fitness(a) > fitness(b) : nodes(a) < nodes(b);
  });
  // With two objectives, an individual is dominated by some member of a
  // front exactly when it is by the front's last member so far (the least
  // fit and smallest), so each goes to the first front whose last member
  // does not dominate it.
  std::vector<std::vector<std::size_t>> members;
  front.assign(count, 0);
  for (const std::size_t i : order) {
    std::size_t f = 0;
    for (; f < members.size(); ++f) {
      const std::size_t last = members[f].back();
      const bool dominated = fitness(last) >= fitness(i) && nodes(last) <= nodes(i) &&
                             (fitness(last) > fitness(i) || nodes(last) < nodes(i));
      if (!dominated) break;
    }
    if (f == members.size()) members.emplace_back();
    members[f].push_back(i);
    front[i] = f;
  }
  distance.assign(count, 0.0);
  constexpr double ENDS = std::numeric_limits<double>::infinity();
  for (const auto& members_of : members) {
    // In a front's order fitness falls and size does not grow.
    const std::size_t n = members_of.size();
    distance[members_of.front()] = ENDS;
    distance[members_of.back()] = ENDS;
    const double fitness_range = fitness(members_of.front()) - fitness(members_of.back());
    const double size_range =
        static_cast<double>(nodes(members_of.front())) - static_cast<double>(nodes(members_of.back()));
    for (std::size_t k = 1; k + 1 < n; ++k) {
      const std::size_t before = members_of[k - 1];
      const std::size_t after = members_of[k + 1];
      double d = 0;
      if (fitness_range > 0) d += (fitness(before) - fitness(after)) / fitness_range;
      if (size_range > 0) d += (static_cast<double>(nodes(before)) - static_cast<double>(nodes(after))) / size_range;
      distance[members_of[k]] = std::max(distance[members_of[k]], d);
    }
  }
}

tree_t& select_pareto_tournament_t::select(gp_program& program, population_t& population, population_stats&) {
  auto& individuals = population.get_individuals();
  auto& random = program.get_random();
  std::size_t winner = random.get_index(individuals.size());
  for (std::size_t i = 1; i < size; ++i) {
    const std::size_t contender = random.get_index(individuals.size());
    if (front[contender] < front[winner] ||
        (front[contender] == front[winner] && distance[contender] > distance[winner]))
      winner = contender;
  }
  return individuals[winner].tree;
}

}  // namespace mox::gp
