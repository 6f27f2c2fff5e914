// Search quality over many seeds: how often a configuration solves a
// problem within a fixed budget of tree evaluations, and how large its trees
// grow. Problems: the example's quartic on its 200 fitness cases, and the
// Nguyen benchmarks (20 training points drawn from their published ranges,
// success on 1,000 held-out points).

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <mox/gp/literal_optimiser.h>
#include <mox/gp/program.h>
#include <mox/gp/selection.h>
#include <mox/gp/tree_io.h>
#include <mox/std/logging.h>

#include "symreg.h"

namespace {

using namespace mox::gp;
using symreg::context;

// One target function with the range [low, high] that both its training points and its held-out
// points are drawn from.
struct problem {
  std::string name;
  std::function<float(float)> target;
  double low, high;
  // Trees of the example's ten operators (with literals), or without literals.
  bool literals;
};

// main() looks a problem up here by name, and run_one() treats the name "quartic" specially. The
// ranges of nguyen7 and nguyen8 start at 0, which keeps log(x + 1) and sqrt(x) defined.
const std::vector<problem> PROBLEMS = {
    {"quartic", symreg::example_function, -5, 5, true},
    {"nguyen1", [](float x) { return x * x * x + x * x + x; }, -1, 1, false},
    {"nguyen2", [](float x) { return x * x * x * x + x * x * x + x * x + x; }, -1, 1, false},
    {"nguyen3", [](float x) { return std::pow(x, 5.0f) + std::pow(x, 4.0f) + x * x * x + x * x + x; }, -1, 1, false},
    {"nguyen4",
     [](float x) { return std::pow(x, 6.0f) + std::pow(x, 5.0f) + std::pow(x, 4.0f) + x * x * x + x * x + x; }, -1, 1,
     false},
    {"nguyen5", [](float x) { return std::sin(x * x) * std::cos(x) - 1; }, -1, 1, false},
    {"nguyen6", [](float x) { return std::sin(x) + std::sin(x + x * x); }, -1, 1, false},
    {"nguyen7", [](float x) { return std::log(x + 1) + std::log(x * x + 1); }, 0, 2, false},
    {"nguyen8", [](float x) { return std::sqrt(x); }, 0, 4, false},
};

// The defaults of the command line, which main() also shows in the help text. With 500 trees a
// generation and all cases in use, the budget of 25500 evaluations pays for 51 generations, the
// first population included.
struct options {
  std::string problem = "quartic";
  std::uint64_t first_seed = 1;
  std::uint64_t last_seed = 100;
  std::size_t budget = 25500;
  std::size_t population = 500;
  std::string selection = "tournament";
  std::size_t tournament = 3;
  double size_pressure = 1.4;
  double epsilon_scale = 1.0;
  std::size_t max_depth = 0;
  std::size_t max_size = 0;
  std::size_t elites = 0;
  double crossover = 0.8;
  double mutation = 0.1;
  std::size_t initial_min = 2;
  std::size_t initial_max = 6;
  std::size_t mutation_min = 3;
  std::size_t mutation_max = 7;
  bool avoid_terminals = false;
  // Levenberg-Marquardt steps on the literals of a share of each generation.
  std::size_t optimise_steps = 0;
  double optimise_share = 0.1;
  // Generations without a better best after which the run starts again from
  // a new first population (within the same budget); 0 for never.
  std::size_t restart_after = 0;
  // Share of the cases each generation is evaluated on (down-sampling); the
  // generation's best is then checked on all of them, which counts too.
  double sample = 1.0;
  std::size_t threads = 0;
  bool parallel = true;
  bool verbose = false;
};

// What one seed's run gives back for main() to add up. The sizes are in nodes and come from the
// last generation; best_tree stays empty unless the run is verbose.
struct outcome {
  bool solved = false;
  std::int64_t hits = 0;
  std::size_t best_size = 0;
  double mean_size = 0;
  std::string best_tree;
};

// The quartic's cases are the example's own; the Nguyen points are drawn
// from the run's seed.
std::vector<context> cases_for(const problem& p, std::uint64_t stream, std::size_t count) {
  std::vector<context> cases(count);
  // The stream alone seeds the generator, so the same problem, stream and count give the same
  // points whatever the other options are. That lets configurations be compared seed by seed.
  random_t random(stream);
  for (auto& c : cases) {
    c.x = random.get_float(static_cast<float>(p.low), static_cast<float>(p.high));
    c.y = p.target(c.x);
  }
  return cases;
}

// The share of the targets' variance that the tree explains: 1 for a perfect fit, 0 for one no
// better than the constant mean. With a total of 1000, a residual of 0.5 gives 0.9995 and one of 2
// gives 0.998, on either side of the 0.999 that run_one() asks for.
double r_squared(const tree_t& tree, std::vector<context>& cases) {
  std::vector<float> values(cases.size());
  tree.evaluate_batch<float, context>(cases, values);
  double mean = 0;
  for (const auto& c : cases) mean += c.y;
  mean /= static_cast<double>(cases.size());
  double residual = 0, total = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    residual += std::pow(static_cast<double>(cases[i].y) - values[i], 2);
    total += std::pow(static_cast<double>(cases[i].y) - mean, 2);
  }
  const double r2 = 1 - residual / total;
  // A tree that yields infinities or not-a-number, or targets that are all equal (0 / 0), must not
  // count as a fit, so such a result becomes the lowest value there is.
  return std::isfinite(r2) ? r2 : -INFINITY;
}

// Without literals the set is nine operators, and a constant has to be built from x, for instance
// 1 as x divided by x.
operator_storage operators_for(const problem& p, type_provider& types) {
  if (p.literals) return symreg::example_operators(types);
  operator_builder<context> builder(types);
  builder.add_operator(symreg::add).add_operator(symreg::sub).add_operator(symreg::mul).add_operator(symreg::pro_div);
  builder.add_operator(symreg::op_sin).add_operator(symreg::op_cos).add_operator(symreg::op_exp);
  builder.add_operator(symreg::op_log).add_operator(symreg::op_x);
  return builder.build();
}

// Any name other than "double" and "lexicase" gives the plain tournament. The caller owns the
// result and must keep it for as long as generations are being created.
std::unique_ptr<selection_t> selection_for(const options& o) {
  if (o.selection == "double") return std::make_unique<select_double_tournament_t>(o.tournament, o.size_pressure);
  if (o.selection == "lexicase") return std::make_unique<select_epsilon_lexicase_t>(o.epsilon_scale);
  return std::make_unique<select_tournament_t>(o.tournament);
}

// Runs one search from one seed: draws the cases, sets up the program, then creates and evaluates
// generations until the best solves the problem or the budget cannot pay for another. The lambdas
// share the locals by reference, so the order in which they are called matters.
outcome run_one(const options& o, const problem& p, std::uint64_t seed) {
  std::vector<context> cases =
      p.name == "quartic" ? cases_for(p, symreg::SEED, symreg::FITNESS_CASE_COUNT) : cases_for(p, seed * 7 + 3, 20);
  // Adding 5 here and 3 above gives the held-out points a different stream from the training
  // points: seed 1 uses 12 and 10, seed 2 uses 19 and 17. The search never sees these points; they
  // serve only the final r_squared().
  std::vector<context> held_out = cases_for(p, seed * 7 + 5, 1000);
  // Rounded to the nearest count, but at least one case: a share of 0.25 of 20 cases gives 5, and
  // 0.01 gives 0.2, which rounds to 0 and is raised to 1. With 500 trees on 10 of 20 cases, a
  // generation costs 500 * 0.5 + 1 = 251.
  const std::size_t sampled = std::max<std::size_t>(1, static_cast<std::size_t>(o.sample * cases.size() + 0.5));
  // What an evaluation over the sampled cases costs, in evaluations over all.
  const double sample_cost = static_cast<double>(sampled) / static_cast<double>(cases.size());
  // A generation costs its population over the sampled cases, and the check
  // of its best over all of them.
  const double generation_cost = static_cast<double>(o.population) * sample_cost + (sampled < cases.size() ? 1.0 : 0.0);
  // With all cases in use this copy stays as it is for the whole run; otherwise start() overwrites
  // it before the first evaluation.
  std::vector<context> sample(cases.begin(), cases.begin() + static_cast<std::ptrdiff_t>(sampled));

  // The generation limit is set out of reach because the loop below ends the run by its budget.
  prog_config_t config = symreg::example_config()
                             .set_pop_size(o.population)
                             .set_max_generations(SIZE_MAX)
                             .set_thread_count(o.threads)
                             .set_parallel_creation(o.parallel)
                             .set_max_tree_depth(o.max_depth)
                             .set_max_tree_size(o.max_size)
                             .set_elite_count(o.elites)
                             .set_crossover_chance(o.crossover)
                             .set_mutation_chance(o.mutation)
                             .set_initial_min_tree_size(o.initial_min)
                             .set_initial_max_tree_size(o.initial_max);
  // Lexicase selection compares individuals case by case, so the program needs room for one error
  // per sampled case; the fitness function passes that room to score().
  if (o.selection == "lexicase") config.set_case_count(sampled);
  mutation_t::config_t mutation_config;
  mutation_config.replacement_min_depth = o.mutation_min;
  mutation_config.replacement_max_depth = o.mutation_max;
  mutation_t mutation(mutation_config);
  crossover_t::config_t crossover_config;
  crossover_config.avoid_terminals = o.avoid_terminals;
  crossover_t crossover(crossover_config);
  config.set_mutation(mutation).set_crossover(crossover);
  type_provider types;
  gp_program program(types, seed, config);
  program.get_random().set_seed(seed);
  // Comes before operators_for(), whose operators work on floats, and before start() asks for the
  // type's id as the root type.
  types.register_type<float>();
  program.set_operations(operators_for(p, types));

  literal_optimiser literals({.enabled = o.optimise_steps > 0,
                              .iterations = o.optimise_steps,
                              .share = o.optimise_share,
                              .skip_elites = true,
                              .linear_scaling = false,
                              .jacobian = jacobian_method::AUTOMATIC});
  // Optimises before scoring, since the optimiser may change the tree's literals in place and the
  // recorded fitness has to belong to the values the tree keeps. The prediction is auto so that
  // one residual serves both plain floats and the dual numbers of the automatic Jacobian.
  auto fitness = [&](tree_t& tree, fitness_t& f, std::size_t index) {
    literals.optimise<context>(tree, index, sample, [](auto prediction, const context& c) { return prediction - c.y; });
    symreg::score(sample, tree, f, false, program.case_errors(index));
  };
  // A new sample of the cases for every generation, drawn from the run's seed.
  random_t sampler(derive_stream(seed, 0, 1));
  // Draws with replacement, so a case can appear twice in one sample. It may run only between
  // evaluations, because the fitness function reads the sample. The separate sampler leaves the
  // program's own generator untouched.
  const auto resample = [&] {
    if (sampled == cases.size()) return;
    for (auto& c : sample) c = cases[sampler.get_index(cases.size())];
  };
  // The generation's best on all the cases, where sampling leaves them out.
  fitness_t best_of_all;
  // Scores the current best on all the cases and remembers the best such score of the run: more
  // hits win, and equal hits go to the lower raw fitness. The return value speaks of the current
  // best only, not of the remembered one.
  const auto check = [&] {
    fitness_t full;
    symreg::score(cases, program.get_best_individuals<1>()[0].get().tree, full);
    if (full.hits > best_of_all.hits || (full.hits == best_of_all.hits && full.raw_fitness < best_of_all.raw_fitness))
      best_of_all = full;
    return full.hits == static_cast<std::int64_t>(cases.size());
  };
  // Whether the generation's best solves the problem on all its cases.
  const auto solves = [&] {
    if (sampled < cases.size()) return check();
    return program.get_best_individuals<1>()[0].get().fitness.hits == static_cast<std::int64_t>(cases.size());
  };
  std::size_t generations = 0;
  // Counted in evaluations over all cases. The optimiser works on the sample too, so its
  // evaluations are scaled by the same share: 100 of them on half of the cases add 50.
  const auto spent = [&] {
    return static_cast<double>(generations) * generation_cost +
           static_cast<double>(literals.evaluations()) * sample_cost;
  };
  // Makes and evaluates a first population, both at the beginning and on a restart. The sample and
  // the choice of trees to optimise must be ready first, because generate_population() already
  // calls the fitness function. The generation count is not reset, so restarts draw on the same
  // budget.
  const auto start = [&] {
    resample();
    literals.choose(program);
    program.generate_population(types.get_type<float>().id(), fitness);
    ++generations;
  };
  start();
  const auto selection = selection_for(o);
  // The first population may already hold a solution, in which case the loop is never entered.
  bool solved = solves();
  // Progress is counted in hits: literal optimisation keeps raising the
  // fitness a little where a run has long stopped getting closer.
  const auto best_hits = [&] { return program.get_best_individuals<1>()[0].get().fitness.hits; };
  std::int64_t hits_so_far = best_hits();
  std::size_t stale = 0;
  // Goes on only if a whole further generation fits. At 500 a generation, 25000 spent plus 500
  // just meets 25500 and runs; after that the test fails. Literal optimisation adds to spent() and
  // so leaves fewer generations.
  while (!solved && spent() + generation_cost <= static_cast<double>(o.budget)) {
    // A restart takes the place of a normal generation and costs as much, so it is covered by the
    // same budget test.
    if (o.restart_after > 0 && stale >= o.restart_after) {
      start();
      hits_so_far = best_hits();
      stale = 0;
    } else {
      // One selection object fills all three selection roles.
      program.create_next_generation(*selection, *selection, *selection,
                                     default_next_pop_creator<selection_t&, selection_t&, selection_t&>);
      // The new generation has to become the current one before literals are chosen for it, and
      // evaluation comes last because the fitness function uses both the sample and that choice.
      program.next_generation();
      resample();
      literals.choose(program);
      program.evaluate_fitness();
      ++generations;
      const std::int64_t now = best_hits();
      // The record never falls, even when the best individual is lost. Starting from 5 hits, bests
      // of 7, 7, 6 and 8 give stale values of 0, 1, 2 and 0.
      stale = now > hits_so_far ? 0 : stale + 1;
      hits_so_far = std::max(hits_so_far, now);
    }
    solved = solves();
  }

  outcome result;
  // Refers to an individual of the last generation, so the program must not move on while it is in
  // use.
  const individual& best = program.get_best_individuals<1>()[0].get();
  // With sampling, the individual's own hits count sampled cases only, so the best full check of
  // the run is reported instead.
  result.hits = sampled < cases.size() ? best_of_all.hits : best.fitness.hits;
  result.best_size = best.tree.get_operations().size();
  if (o.verbose) result.best_tree = write_prefix(program, best.tree, literal_codecs(types));
  for (const auto& ind : program.get_current_pop())
    result.mean_size += static_cast<double>(ind.tree.get_operations().size());
  result.mean_size /= static_cast<double>(o.population);
  // The quartic is solved by hitting all its cases. For the Nguyen problems, hitting the 20
  // training points only ends the search; success is decided by the held-out points, also when the
  // budget ran out first.
  result.solved = p.name == "quartic" ? (solved || best.fitness.hits == static_cast<std::int64_t>(cases.size()))
                                      : r_squared(best.tree, held_out) > 0.999;
  return result;
}

}  // namespace

// Runs the chosen problem once per seed, one seed after another, and prints the averages on one
// line. An unknown problem name exits with 2 before any run.
int main(int argc, char** argv) {
  CLI::App app("Search quality of a configuration over many seeds");
  options o;
  app.add_option("--problem", o.problem, "quartic or nguyen1 to nguyen8")->capture_default_str();
  app.add_option("--first-seed", o.first_seed)->capture_default_str();
  app.add_option("--last-seed", o.last_seed)->capture_default_str();
  app.add_option("--budget", o.budget, "tree evaluations over all cases")->capture_default_str();
  app.add_option("--population", o.population)->capture_default_str();
  app.add_option("--selection", o.selection, "tournament, double or lexicase")->capture_default_str();
  app.add_option("--tournament", o.tournament, "tournament size (also double's fitness tournament)")
      ->capture_default_str();
  app.add_option("--size-pressure", o.size_pressure, "double tournament's size pressure")->capture_default_str();
  app.add_option("--epsilon-scale", o.epsilon_scale, "lexicase's epsilon over the median absolute deviation")
      ->capture_default_str();
  app.add_option("--max-depth", o.max_depth, "0 for none")->capture_default_str();
  app.add_option("--max-size", o.max_size, "0 for none")->capture_default_str();
  app.add_option("--elites", o.elites)->capture_default_str();
  app.add_option("--crossover", o.crossover)->capture_default_str();
  app.add_option("--mutation", o.mutation)->capture_default_str();
  app.add_option("--initial-min", o.initial_min)->capture_default_str();
  app.add_option("--initial-max", o.initial_max)->capture_default_str();
  app.add_option("--mutation-min", o.mutation_min, "least depth of a mutation's new subtree")->capture_default_str();
  app.add_option("--mutation-max", o.mutation_max, "greatest depth of a mutation's new subtree")->capture_default_str();
  app.add_flag("--avoid-terminals", o.avoid_terminals, "crossover points only at operators with children");
  app.add_option("--optimise-literals", o.optimise_steps, "Levenberg-Marquardt steps on literals; 0 for none")
      ->capture_default_str();
  app.add_option("--optimise-share", o.optimise_share, "share of a generation whose literals are optimised")
      ->capture_default_str();
  app.add_option("--restart-after", o.restart_after,
                 "generations without a better best after which the run starts again; 0 for never")
      ->capture_default_str();
  app.add_option("--sample", o.sample, "share of the cases a generation is evaluated on")->capture_default_str();
  app.add_option("--threads", o.threads, "0 for all cores")->capture_default_str();
  // The leading ! makes the flag store false: giving --sequential turns parallel off.
  app.add_flag("!--sequential", o.parallel, "create generations on the calling thread, as the example does");
  app.add_flag("--verbose", o.verbose, "one line a seed");
  // On a parse error or a request for help this macro prints the message and returns from main().
  CLI11_PARSE(app, argc, argv);

  const problem* p = nullptr;
  // The pointer stays valid for the whole program, since PROBLEMS is a constant at namespace
  // scope.
  for (const auto& candidate : PROBLEMS)
    if (candidate.name == o.problem) p = &candidate;
  if (p == nullptr) {
    std::fprintf(stderr, "unknown problem %s\n", o.problem.c_str());
    return 2;
  }
  // Keeps log messages out of the console, where the results are printed.
  mox::logging::loggingFormat.logToConsole = false;

  const auto start = std::chrono::steady_clock::now();
  std::size_t runs = 0, solved = 0;
  double hits = 0, best_size = 0, mean_size = 0;
  // Both ends are included, so the default 1 to 100 makes 100 runs.
  for (std::uint64_t seed = o.first_seed; seed <= o.last_seed; ++seed) {
    const outcome r = run_one(o, *p, seed);
    ++runs;
    // Adds 1 for a solved run and 0 otherwise.
    solved += r.solved;
    hits += static_cast<double>(r.hits);
    best_size += static_cast<double>(r.best_size);
    mean_size += r.mean_size;
    if (o.verbose)
      std::printf("seed %llu: %s, hits %lld, best size %zu, mean size %.1f: %s\n",
                  static_cast<unsigned long long>(seed), r.solved ? "solved" : "not solved",
                  static_cast<long long>(r.hits), r.best_size, r.mean_size, r.best_tree.c_str());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %s: solved %zu of %zu, mean hits of the best %.1f, mean best size %.1f, mean size %.1f, %.1f s\n",
              o.problem.c_str(), o.selection.c_str(), solved, runs, hits / static_cast<double>(runs),
              best_size / static_cast<double>(runs), mean_size / static_cast<double>(runs), seconds);
  return 0;
}
