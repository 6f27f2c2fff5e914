#include <mox/gp/program.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mox/gp/generators.h>
#include <mox/gp/selection.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

// A program over the example operators, or the two-type set, with its own
// configuration.
struct driver_fixture {
  explicit driver_fixture(prog_config_t config, std::uint64_t seed = 41912, bool typed = false) {
    types.register_type<float>();
    if (typed) types.register_type<bool>();
    program = std::make_unique<gp_program>(types, seed, config);
    program->set_operations(typed ? typed_operators(types) : example_operators(types));
  }

  type_provider types;
  std::unique_ptr<gp_program> program;
};

// The example's fitness over a few fixed cases.
struct regression_fitness {
  std::vector<context> cases;

  regression_fitness() {
    for (int i = 0; i < 20; ++i) {
      const float x = -2.0f + 0.2f * static_cast<float>(i);
      cases.push_back({x, x * x * x + x});
    }
  }

  void operator()(tree_t& tree, fitness_t& fitness, std::size_t) { symreg::score(cases, tree, fitness); }
};

void run_generation(gp_program& program) {
  breed_by_tournament(program);
  program.evaluate_fitness();
}

prog_config_t small_run(std::size_t threads) {
  prog_config_t config;
  config.set_pop_size(60).set_max_generations(3).set_initial_min_tree_size(2).set_initial_max_tree_size(5);
  config.set_thread_count(threads);
  return config;
}

TEST(DriverTest, TerminatesAfterExactlyMaxGenerations) {
  driver_fixture f(small_run(2));
  regression_fitness fitness;
  f.program->generate_population(0, fitness);
  EXPECT_EQ(0u, f.program->get_current_generation());
  for (std::uint64_t generation = 1; generation <= 3; ++generation) {
    EXPECT_FALSE(f.program->should_terminate());
    run_generation(*f.program);
    EXPECT_EQ(generation, f.program->get_current_generation());
  }
  EXPECT_TRUE(f.program->should_terminate());
  for (const auto& ind : f.program->get_current_pop()) EXPECT_TRUE(well_formed(*f.program, ind.tree));

  driver_fixture none(small_run(1).set_max_generations(0));
  EXPECT_TRUE(none.program->should_terminate());
}

TEST(DriverTest, BestIndexesAndIndividuals) {
  driver_fixture f(small_run(1).set_pop_size(4));
  const double table[] = {0.2, 0.9, 0.5, 0.9};
  auto by_index = [&](tree_t&, fitness_t& fitness, std::size_t index) { fitness.adjusted_fitness = table[index]; };
  f.program->generate_population(0, by_index);
  const auto best = f.program->get_best_indexes<3>();
  EXPECT_TRUE((best[0] == 1 && best[1] == 3) || (best[0] == 3 && best[1] == 1));
  EXPECT_EQ(2u, best[2]);
  const auto individuals = f.program->get_best_individuals<2>();
  EXPECT_EQ(0.9, individuals[0].get().fitness.adjusted_fitness);
  EXPECT_EQ(&f.program->get_current_pop().get_individuals()[best[0]], &individuals[0].get());
}

TEST(DriverTest, StatisticsDescribeTheEvaluatedPopulation) {
  driver_fixture f(small_run(3));
  regression_fitness fitness;
  f.program->generate_population(0, fitness);
  const auto check = [&] {
    auto& stats = f.program->get_population_stats();
    double sum = 0, best = 0, worst = 1;
    for (const auto& ind : f.program->get_current_pop()) {
      sum += ind.fitness.adjusted_fitness;
      best = std::max(best, ind.fitness.adjusted_fitness);
      worst = std::min(worst, ind.fitness.adjusted_fitness);
    }
    EXPECT_EQ(sum, stats.overall_fitness.load());
    EXPECT_NEAR(stats.overall_fitness.load(), stats.average_fitness.load() * 60, 1e-12);
    EXPECT_EQ(best, stats.best_fitness.load());
    EXPECT_EQ(worst, stats.worst_fitness.load());
  };
  check();

  const double before = f.program->get_population_stats().overall_fitness.load();
  breed_by_tournament(*f.program);
  EXPECT_EQ(before, f.program->get_population_stats().overall_fitness.load());
  f.program->evaluate_fitness();
  check();
}

TEST(DriverTest, EveryIndividualIsEvaluatedOncePerEvaluation) {
  struct {
    std::size_t threads;
    std::size_t population;
    std::size_t evaluation_size;
  } cases[] = {{1, 50, 4}, {2, 50, 4}, {8, 50, 4}, {8, 3, 4}, {2, 7, 7}, {8, 101, 1}, {4, 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.population << " individuals, slices of "
                                    << c.evaluation_size);
    driver_fixture f(small_run(c.threads).set_pop_size(c.population).set_evaluation_size(c.evaluation_size));
    std::vector<std::atomic<int>> calls(c.population);
    auto count = [&](tree_t&, fitness_t& fitness, std::size_t index) {
      calls[index].fetch_add(1);
      fitness.adjusted_fitness = 0.5;
    };
    f.program->generate_population(0, count);
    for (int evaluation = 1; evaluation <= 4; ++evaluation) {
      for (std::size_t i = 0; i < c.population; ++i) ASSERT_EQ(evaluation, calls[i].load()) << "individual " << i;
      f.program->evaluate_fitness();
    }
  }
}

// Every tree and fitness of a population.
struct snapshot {
  std::vector<std::vector<unsigned long>> trees;
  std::vector<std::vector<std::uint64_t>> literals;
  std::vector<double> fitness;
  double overall = 0;
};

snapshot snapshot_of(gp_program& program) {
  snapshot result;
  for (const auto& ind : program.get_current_pop()) {
    result.trees.push_back(operation_ids(ind.tree));
    result.literals.push_back(literal_slots(ind.tree));
    result.fitness.push_back(ind.fitness.adjusted_fitness);
  }
  result.overall = program.get_population_stats().overall_fitness.load();
  return result;
}

// Runs three generations on a fresh thread, whose random engine then starts
// from the program seed, and returns every tree and fitness.
snapshot run_with(std::size_t threads) {
  snapshot result;
  test::on_fresh_thread([&] {
    driver_fixture f(small_run(threads).set_pop_size(120));
    regression_fitness fitness;
    f.program->generate_population(0, fitness);
    while (!f.program->should_terminate()) run_generation(*f.program);
    result = snapshot_of(*f.program);
  });
  return result;
}

void expect_same(const snapshot& expected, const snapshot& actual) {
  EXPECT_EQ(expected.trees, actual.trees);
  EXPECT_EQ(expected.literals, actual.literals);
  EXPECT_EQ(expected.fitness, actual.fitness);
  EXPECT_EQ(expected.overall, actual.overall);
}

TEST(DriverTest, RunsAreTheSameWhateverTheThreadCount) {
  const snapshot one = run_with(1);
  const snapshot eight = run_with(8);
  expect_same(one, eight);
  EXPECT_EQ(120u, one.trees.size());
}

// Lexicase's picks and the generation it breeds, on a fresh thread: the
// individual of each of `selections` picks after one pre_process, the
// program's engine before and after them, and the next population made
// from a second pre_process. Every individual i has the errors of
// i % `distinct` (copies beside them), small integers full of ties.
struct lexicase_run {
  std::vector<std::size_t> picked;
  std::uint64_t engine_before = 0;
  std::uint64_t engine_after = 0;
  snapshot next;
};

lexicase_run lexicase_with(std::size_t threads, std::size_t population, std::size_t cases, std::size_t distinct,
                           bool smallest_of_ties) {
  lexicase_run result;
  test::on_fresh_thread([&] {
    prog_config_t config = small_run(threads).set_pop_size(population).set_case_count(cases);
    driver_fixture f(config);
    gp_program& program = *f.program;
    const auto errors = [&](tree_t& tree, fitness_t& fitness, std::size_t index) {
      const auto row = program.case_errors(index);
      for (std::size_t c = 0; c < cases; ++c)
        row[c] = static_cast<float>(random::murmur64((index % distinct) * 4099 + c + 1) % 8);
      fitness.adjusted_fitness = 1.0 / (1.0 + static_cast<double>(tree.get_operations().size()));
    };
    program.generate_population(0, errors);
    select_epsilon_lexicase_t lexicase(1.0, 0, smallest_of_ties);
    population_stats stats;
    auto& current = program.get_current_pop();
    lexicase.pre_process(program, current, stats);
    result.engine_before = program.get_random().get_seed();
    // More than pre_process makes: the last ones are made as they are asked.
    for (std::size_t k = 0; k < population + population / 10; ++k) {
      const tree_t& tree = lexicase.select(program, current, stats);
      std::size_t i = 0;
      while (&current.get_individuals()[i].tree != &tree) ++i;
      result.picked.push_back(i);
    }
    result.engine_after = program.get_random().get_seed();
    program.create_next_generation(lexicase, lexicase, lexicase,
                                   default_next_pop_creator<selection_t&, selection_t&, selection_t&>);
    program.next_generation();
    program.evaluate_fitness();
    result.next = snapshot_of(program);
  });
  return result;
}

// Lexicase picks from streams of its own seed, never from the thread that
// makes them: the same picks and the same next population on one thread and
// on several, with work small enough for the calling thread alone and large
// enough for every thread; select() draws nothing from the program's engine.
TEST(DriverTest, LexicasePicksAreTheSameWhateverTheThreadCount) {
  struct {
    const char* name;
    std::size_t population, cases, distinct;
    bool smallest_of_ties;
  } cases[] = {{"little work", 60, 12, 40, false},
               {"little work, smallest of ties", 60, 12, 40, true},
               {"work for every thread", 1000, 2500, 600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const lexicase_run one = lexicase_with(1, c.population, c.cases, c.distinct, c.smallest_of_ties);
    const lexicase_run four = lexicase_with(4, c.population, c.cases, c.distinct, c.smallest_of_ties);
    EXPECT_EQ(one.picked, four.picked);
    expect_same(one.next, four.next);
    EXPECT_EQ(one.engine_before, one.engine_after);
    EXPECT_EQ(four.engine_before, four.engine_after);
    // Not all the same individual: the picks follow their streams.
    EXPECT_LT(std::count(one.picked.begin(), one.picked.end(), one.picked.front()),
              static_cast<std::ptrdiff_t>(one.picked.size() / 2));
  }
}

// A run made on the calling thread, every population recorded: the first
// one when it is built, then one per advance().
struct recorded_run {
  recorded_run(const prog_config_t& config, std::uint64_t seed, bool typed = false) : f(config, seed, typed) {
    f.program->generate_population(0, fitness);
    populations.push_back(snapshot_of(*f.program));
  }

  void advance(const std::function<void(gp_program&)>& generation = run_generation) {
    generation(*f.program);
    populations.push_back(snapshot_of(*f.program));
  }

  driver_fixture f;
  regression_fitness fitness;
  std::vector<snapshot> populations;
};

void expect_same_runs(const std::vector<snapshot>& expected, const std::vector<snapshot>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t generation = 0; generation < expected.size(); ++generation) {
    SCOPED_TRACE(testing::Message() << "generation " << generation);
    expect_same(expected[generation], actual[generation]);
  }
}

// Parallel creation over four generations of 61 individuals, so that the
// last pair of slots has one slot when there is no elite.
prog_config_t parallel_run(std::size_t threads) {
  return small_run(threads).set_pop_size(61).set_max_generations(4).set_parallel_creation(true);
}

TEST(DriverTest, ParallelCreationMakesTheSameRunsWithAnyThreadCount) {
  struct {
    std::uint64_t seed;
    bool typed;
    std::size_t elites;
  } cases[] = {{1, false, 0}, {41912, false, 4}, {0xdeadbeef, false, 1}, {7, true, 0}, {41912, true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << (c.typed ? ", two types" : ", example operators") << ", "
                                    << c.elites << " elites");
    // The runs follow one another on this thread: one that drew from the
    // thread's engine would change the next one's draws.
    std::vector<snapshot> reference;
    for (const std::size_t threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      recorded_run run(parallel_run(threads).set_elite_count(c.elites), c.seed, c.typed);
      while (!run.f.program->should_terminate()) run.advance();
      for (const auto& ind : run.f.program->get_current_pop()) ASSERT_TRUE(well_formed(*run.f.program, ind.tree));
      if (reference.empty())
        reference = run.populations;
      else
        expect_same_runs(reference, run.populations);
    }
    ASSERT_EQ(5u, reference.size());
    for (const auto& population : reference) EXPECT_EQ(61u, population.trees.size());
  }
}

// A creator of the client's own: mutants of randomly chosen parents, made on
// the calling thread, which keeps one in ten unchanged by a draw of its own.
void run_generation_with_own_creator(gp_program& program) {
  select_random_t random_parent;
  const auto mutants = [](selector_args&& args, selection_t&, selection_t&, selection_t& parents) {
    auto& next = args.next_pop.get_individuals();
    while (next.size() < args.config.population_size) {
      const tree_t& parent = parents.select(args.program, args.current_pop, args.current_stats);
      if (args.random.choice(0.1))
        next.emplace_back(parent);
      else
        next.emplace_back(args.config.mutator.get().apply(args.program, parent));
    }
  };
  program.create_next_generation(random_parent, random_parent, random_parent, mutants);
  program.next_generation();
  program.evaluate_fitness();
}

TEST(DriverTest, WithParallelCreationProgramsOfOneSeedMakeTheSameRunsInOneProcess) {
  struct {
    const char* creator;
    std::function<void(gp_program&)> generation;
    bool interleaved;
  } cases[] = {{"default", run_generation, false},
               {"default", run_generation, true},
               {"own", run_generation_with_own_creator, false},
               {"own", run_generation_with_own_creator, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.creator << " creator, "
                                    << (c.interleaved ? "generations interleaved" : "one program after the other"));
    std::vector<snapshot> first;
    if (c.interleaved) {
      recorded_run a(parallel_run(4), 5);
      recorded_run b(parallel_run(4), 5);
      while (!a.f.program->should_terminate()) {
        a.advance(c.generation);
        b.advance(c.generation);
      }
      expect_same_runs(a.populations, b.populations);
      continue;
    }
    for (int program = 0; program < 2; ++program) {
      recorded_run run(parallel_run(4), 5);
      while (!run.f.program->should_terminate()) run.advance(c.generation);
      if (program == 0)
        first = run.populations;
      else
        expect_same_runs(first, run.populations);
    }
  }

  // Without the option the second program continues the thread's engine.
  recorded_run a(parallel_run(4).set_parallel_creation(false), 5);
  recorded_run b(parallel_run(4).set_parallel_creation(false), 5);
  EXPECT_NE(a.populations[0].trees, b.populations[0].trees);
}

// A tournament of three that throws once, when armed, on the chosen side of
// the pool; the other side waits for it, so that it meets threads at work.
class throwing_tournament : public select_tournament_t {
 public:
  explicit throwing_tournament(bool on_caller) : select_tournament_t(3), on_caller(on_caller) {}

  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override {
    if (armed.load() && (std::this_thread::get_id() == caller) == on_caller) {
      armed = false;
      throw std::domain_error("bad selection");
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (armed.load()) {
      std::this_thread::yield();
      // The chosen side never came: disarmed, the call returns normally.
      if (std::chrono::steady_clock::now() > give_up) armed = false;
    }
    return select_tournament_t::select(program, population, stats);
  }

  std::atomic<bool> armed = true;

 private:
  const bool on_caller;
  const std::thread::id caller = std::this_thread::get_id();
};

// The example's fitness, noting the threads that evaluate and the calls
// made while a stream was in force on them. Each call waits until
// `wanted_threads` threads have been seen (or a while has passed), so that
// the workers take part however slowly they start.
struct probing_fitness {
  explicit probing_fitness(std::size_t wanted_threads) : wanted_threads(wanted_threads) {}

  void operator()(tree_t& tree, fitness_t& fitness, std::size_t index) {
    const auto seen = [&] {
      std::lock_guard lock(control);
      return threads.size();
    };
    {
      std::lock_guard lock(control);
      threads.insert(std::this_thread::get_id());
      with_stream += detail::random_override != nullptr ? 1 : 0;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen() < wanted_threads && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    score(tree, fitness, index);
  }

  const std::size_t wanted_threads;
  regression_fitness score;
  std::mutex control;
  std::set<std::thread::id> threads;
  int with_stream = 0;
};

TEST(DriverTest, AnExceptionOfParallelCreationIsRethrownAndTheGenerationCanBeMadeAgain) {
  struct {
    std::size_t threads;
    bool on_caller;
  } cases[] = {{1, true}, {8, true}, {8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, thrown on the "
                                    << (c.on_caller ? "caller" : "a worker"));
    recorded_run clean(parallel_run(c.threads), 3);
    clean.advance();

    driver_fixture f(parallel_run(c.threads), 3);
    probing_fitness fitness(std::min<std::size_t>(c.threads, 2));
    f.program->generate_population(0, fitness);
    const random_t* engine = &f.program->get_random();
    throwing_tournament tournament(c.on_caller);
    try {
      f.program->create_next_generation(
          tournament, tournament, tournament,
          default_next_pop_creator<throwing_tournament, throwing_tournament, throwing_tournament>);
      ADD_FAILURE() << "no exception";
    } catch (const std::domain_error& e) {
      EXPECT_STREQ("bad selection", e.what());
    }
    EXPECT_FALSE(tournament.armed.load());
    // No thread keeps a stream in force: the caller draws from its engine
    // again, and so does every thread that evaluates.
    EXPECT_EQ(engine, &f.program->get_random());
    fitness.threads.clear();
    run_generation(*f.program);
    EXPECT_EQ(0, fitness.with_stream);
    EXPECT_EQ(c.threads > 1, fitness.threads.size() > 1);
    // Made again, the generation is the one of a run without the exception.
    expect_same(clean.populations[1], snapshot_of(*f.program));
  }
}

// Hands out trees (add (mul lit x) x) whose literal is the individual's
// index, drawing nothing.
class indexed_initializer : public population_initializer_t {
 public:
  population_t generate(const initializer_arguments& args) override {
    population_t population;
    for (std::size_t i = 0; i < args.size; ++i)
      population.get_individuals().emplace_back(make_tree(args.program, {ADD, MUL, LIT, X, X}, static_cast<float>(i)));
    return population;
  }
};

// Two programs that run by turns on one thread, each inside an engine_scope
// of its own engine, make exactly the runs each makes alone on a thread of
// its own; without the scopes they draw from each other's sequence.
TEST(DriverTest, ProgramsRunByTurnsInEngineScopesOfTheirOwnAsEachAlone) {
  const std::uint64_t seeds[] = {5, 9};
  std::vector<snapshot> alone[2];
  for (int i = 0; i < 2; ++i)
    test::on_fresh_thread([&] {
      recorded_run run(small_run(2), seeds[i]);
      while (!run.f.program->should_terminate()) run.advance();
      alone[i] = run.populations;
    });

  std::vector<snapshot> by_turns[2];
  std::vector<snapshot> shared[2];
  test::on_fresh_thread([&] {
    random_t engines[] = {random_t(seeds[0]), random_t(seeds[1])};
    std::optional<recorded_run> runs[2];
    std::optional<recorded_run> sharing[2];
    for (int i = 0; i < 2; ++i) {
      const engine_scope scope(engines[i]);
      runs[i].emplace(small_run(2), seeds[i]);
    }
    for (int i = 0; i < 2; ++i) sharing[i].emplace(small_run(2), seeds[i]);
    while (!runs[0]->f.program->should_terminate()) {
      for (int i = 0; i < 2; ++i) {
        const engine_scope scope(engines[i]);
        runs[i]->advance();
      }
      for (int i = 0; i < 2; ++i) sharing[i]->advance();
    }
    for (int i = 0; i < 2; ++i) {
      by_turns[i] = runs[i]->populations;
      shared[i] = sharing[i]->populations;
    }
  });
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "seed " << seeds[i]);
    expect_same_runs(alone[i], by_turns[i]);
  }
  EXPECT_NE(alone[1].front().trees, shared[1].front().trees);
}

// A configuration that names the library's default strategies runs on the
// program's own copies of them; one that names a client's keeps it.
TEST(DriverTest, ProgramsRunOnDefaultStrategiesOfTheirOwn) {
  driver_fixture a(small_run(1));
  driver_fixture b(small_run(1));
  const prog_config_t& own = a.program->get_config();
  EXPECT_NE(&s_mutator, &own.mutator.get());
  EXPECT_NE(&s_crossover, &own.crossover.get());
  EXPECT_NE(static_cast<population_initializer_t*>(&s_init), &own.pop_initializer.get());
  EXPECT_NE(&own.mutator.get(), &b.program->get_config().mutator.get());
  EXPECT_NE(&own.crossover.get(), &b.program->get_config().crossover.get());
  EXPECT_EQ(s_mutator.config.replacement_max_depth, own.mutator.get().config.replacement_max_depth);
  EXPECT_EQ(s_crossover.config.max_crossover_tries, own.crossover.get().config.max_crossover_tries);
  EXPECT_NE(nullptr, dynamic_cast<ramped_half_initializer_t*>(&own.pop_initializer.get()));

  mutation_t mutation;
  crossover_t crossover;
  full_initializer_t full;
  driver_fixture client(small_run(1).set_mutation(mutation).set_crossover(crossover).set_initializer(full));
  EXPECT_EQ(&mutation, &client.program->get_config().mutator.get());
  EXPECT_EQ(&crossover, &client.program->get_config().crossover.get());
  EXPECT_EQ(&full, &client.program->get_config().pop_initializer.get());
}

TEST(DriverTest, ParallelCreationCopiesTheSameElitesFirst) {
  indexed_initializer indexed;
  std::vector<snapshot> elites;
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "on the caller");
    driver_fixture f(
        small_run(4).set_pop_size(20).set_elite_count(5).set_initializer(indexed).set_parallel_creation(parallel));
    regression_fitness fitness;
    f.program->generate_population(0, fitness);
    breed_by_tournament(*f.program);
    snapshot next = snapshot_of(*f.program);
    next.trees.resize(5);
    next.literals.resize(5);
    next.fitness.resize(5);
    elites.push_back(next);
  }
  expect_same(elites[0], elites[1]);
  // Five different individuals, copied with their fitness.
  EXPECT_EQ(5u, std::set<std::vector<std::uint64_t>>(elites[1].literals.begin(), elites[1].literals.end()).size());
  for (const double fitness : elites[1].fitness) EXPECT_GT(fitness, 0.0);
}

TEST(DriverTest, GeneratingAgainStartsAFreshRunWithTheNewFunction) {
  driver_fixture f(small_run(4));
  regression_fitness fitness;
  f.program->generate_population(0, fitness);
  run_generation(*f.program);
  auto constant = [](tree_t&, fitness_t& fit, std::size_t) { fit.adjusted_fitness = 0.25; };
  f.program->generate_population(0, constant);
  EXPECT_EQ(0u, f.program->get_current_generation());
  EXPECT_EQ(0.25 * 60, f.program->get_population_stats().overall_fitness.load());
  run_generation(*f.program);
  EXPECT_EQ(0.25, f.program->get_population_stats().best_fitness.load());
}

// Sixteen types of no use to the operators, so that the type registered
// after them lies past the first capacity of the per-type tables.
template <std::size_t N>
struct filler_type {
  int value;
};
template <std::size_t... N>
void register_fillers(type_provider& types, std::index_sequence<N...>) {
  (types.register_type<filler_type<N>>(), ...);
}

struct wide {
  float value;
};
const operation_t widen([](float a) { return wide{a}; }, "widen");
const operation_t narrow([](wide w) { return w.value; }, "narrow");

TEST(DriverTest, ParallelCreationOnlyReadsTheOperatorTables) {
  // `wide` has no terminal and lies past the end of the terminals' table:
  // the first lookup of its terminals is made by a mutation on some creating
  // thread. A table grown then is a race, which ThreadSanitizer reports.
  type_provider types;
  types.register_type<float>();
  register_fillers(types, std::make_index_sequence<16>{});
  types.register_type<wide>();
  indexed_initializer floats_only;
  gp_program program(types, 11, parallel_run(8).set_initializer(floats_only).set_mutation_chance(0.9));
  operator_builder<context> builder(types);
  builder.add_operator(add).add_operator(sub).add_operator(mul).add_operator(pro_div);
  builder.add_operator(op_sin).add_operator(op_cos).add_operator(op_exp).add_operator(op_log);
  builder.add_operator(lit, true).add_operator(op_x).add_operator(widen).add_operator(narrow);
  program.set_operations(builder.build());
  regression_fitness fitness;
  program.generate_population(0, fitness);
  while (!program.should_terminate()) run_generation(program);
  std::size_t narrowed = 0;
  for (const auto& ind : program.get_current_pop()) {
    ASSERT_TRUE(well_formed(program, ind.tree));
    for (const auto id : operation_ids(ind.tree)) narrowed += id == 11 ? 1 : 0;
  }
  EXPECT_GT(narrowed, 0u);
}

// The threads of this process, as the kernel counts them.
std::size_t process_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  return 0;
}

// The kernel may count a joined thread for a moment longer: wait for it.
std::size_t settled_threads(std::size_t expected) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t count = process_threads();
  while (count != expected && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = process_threads();
  }
  return count;
}

TEST(DriverTest, DestroyingEndsWorkersInEveryState) {
  // A sanitizer's runtime may start a thread of its own with the first
  // thread it sees: let it do so before counting.
  // The thread just joined may be counted for a moment longer: take the
  // count once it holds still.
  test::on_fresh_thread([] {});
  std::size_t before = process_threads();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::size_t now = process_threads();
    if (now == before) break;
    before = now;
  }
  ASSERT_GT(before, 0u);
  const std::function<void(gp_program&)> states[] = {
      [](gp_program&) {},
      [](gp_program& program) {
        regression_fitness fitness;
        program.generate_population(0, fitness);
      },
      [](gp_program& program) {
        regression_fitness fitness;
        program.generate_population(0, fitness);
        run_generation(program);
      },
  };
  for (const auto& bring_to_state : states) {
    {
      driver_fixture f(small_run(8));
      EXPECT_EQ(before + 7, settled_threads(before + 7));
      bring_to_state(*f.program);
    }
    EXPECT_EQ(before, settled_threads(before));
  }
}

TEST(DriverTest, ConfigurationsThatCannotRunAreRefused) {
  prog_config_t no_threads = small_run(1);
  no_threads.threads = 0;
  struct {
    prog_config_t config;
    const char* message;
  } cases[] = {
      {no_threads, "Invalid run configuration: threads is 0"},
      {small_run(2).set_pop_size(0), "Invalid run configuration: population_size is 0"},
      {small_run(2).set_pop_size(10).set_elite_count(11),
       "Invalid run configuration: elites is 11, more than population_size 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    type_provider types;
    try {
      gp_program refused(types, 1, c.config);
      ADD_FAILURE() << "no error";
    } catch (const config_error& e) {
      EXPECT_THAT(e.what(), testing::StartsWith(c.message));
    }
  }
  // The bounds themselves run: every individual an elite, one individual.
  for (const auto& config : {small_run(2).set_pop_size(10).set_elite_count(10), small_run(2).set_pop_size(1)}) {
    driver_fixture f(config);
    regression_fitness fitness;
    f.program->generate_population(0, fitness);
    run_generation(*f.program);
    EXPECT_EQ(config.population_size, f.program->get_current_pop().get_individuals().size());
  }
}

TEST(DriverTest, DepthsWhoseFullTreesAreTooLargeAreRefusedBeforeBuilding) {
  mutation_t deep_mutation(mutation_t::config_t{});
  deep_mutation.config.replacement_max_depth = 30;
  struct {
    prog_config_t config;
    const char* message;
  } cases[] = {
      {small_run(1).set_initial_max_tree_size(64),
       "Invalid run configuration: initial_max_tree_size is 64; full trees of that depth with operators of 2 "
       "arguments would have more than 1048576 nodes"},
      {small_run(1).set_initial_min_tree_size(21).set_initial_max_tree_size(2),
       "Invalid run configuration: initial_max_tree_size is 21"},
      {small_run(1).set_mutation(deep_mutation),
       "Invalid run configuration: the mutation's replacement_max_depth is 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    driver_fixture f(c.config);
    regression_fitness fitness;
    try {
      f.program->generate_population(0, fitness);
      ADD_FAILURE() << "no error";
    } catch (const config_error& e) {
      EXPECT_THAT(e.what(), testing::StartsWith(c.message));
    }
    EXPECT_TRUE(f.program->get_current_pop().get_individuals().empty());
  }
  // Depth 20 of binary operators, at most 2^20 - 1 nodes, is within the budget.
  full_initializer_t full;
  driver_fixture deepest(
      small_run(1).set_pop_size(1).set_initial_min_tree_size(20).set_initial_max_tree_size(20).set_initializer(full));
  auto constant = [](tree_t&, fitness_t& fit, std::size_t) { fit.adjusted_fitness = 0.5; };
  deepest.program->generate_population(0, constant);
  EXPECT_EQ(20u, deepest.program->get_current_pop().get_individuals()[0].tree.get_depth(*deepest.program));
}

TEST(DriverTest, ElitesAreEvaluatedFromAZeroRecord) {
  // The example's fitness adds into the record it is given: an elite that
  // kept its old record would count its error twice.
  for (const std::uint64_t seed : {1, 2, 3, 42}) {
    driver_fixture f(small_run(3).set_elite_count(5), seed);
    regression_fitness fitness;
    f.program->generate_population(0, fitness);
    for (int generation = 0; generation < 3; ++generation) run_generation(*f.program);
    for (auto& ind : f.program->get_current_pop()) {
      fitness_t fresh;
      fitness(ind.tree, fresh, 0);
      ASSERT_EQ(fresh.raw_fitness, ind.fitness.raw_fitness) << "seed " << seed;
      ASSERT_EQ(fresh.hits, ind.fitness.hits) << "seed " << seed;
    }
  }
}

std::size_t index_of(const population_t& population, const tree_t& tree) {
  const auto& individuals = population.get_individuals();
  for (std::size_t i = 0; i < individuals.size(); ++i)
    if (&individuals[i].tree == &tree) return i;
  return individuals.size();
}

TEST(DriverTest, NonFiniteFitnessCountsAsTheWorst) {
  const double non_finite[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (const double bad : non_finite) {
    SCOPED_TRACE(bad);
    driver_fixture f(small_run(2).set_pop_size(10));
    // Individuals 0, 4 and 8 are not finite; the others are 0.1 * index.
    auto mixed = [bad](tree_t&, fitness_t& fit, std::size_t index) {
      fit.adjusted_fitness = index % 4 == 0 ? bad : 0.1 * static_cast<double>(index);
    };
    const std::string log = test::capture_log([&] { f.program->generate_population(0, mixed); });
    EXPECT_THAT(log, testing::HasSubstr("[WARN] 3 of 10 individuals have a non-finite adjusted fitness; they count "
                                        "as 0\n"));
    auto& stats = f.program->get_population_stats();
    EXPECT_DOUBLE_EQ(0.1 * (1 + 2 + 3 + 5 + 6 + 7 + 9), stats.overall_fitness.load());
    EXPECT_EQ(0.9, stats.best_fitness.load());
    EXPECT_EQ(0.0, stats.worst_fitness.load());
    EXPECT_EQ((std::array<std::size_t, 3>{9, 7, 6}), f.program->get_best_indexes<3>());

    // Selection sees 0 for them: the roulette never falls back, and a
    // tournament prefers any finite fitness.
    select_fitness_proportionate_t wheel;
    select_tournament_t tournament(10);
    auto& population = f.program->get_current_pop();
    const std::string selecting = test::capture_log([&] {
      wheel.pre_process(*f.program, population, stats);
      for (int i = 0; i < 200; ++i) {
        EXPECT_NE(0u, index_of(population, wheel.select(*f.program, population, stats)) % 4);
        EXPECT_NE(0u, index_of(population, tournament.select(*f.program, population, stats)) % 4);
      }
    });
    EXPECT_EQ("", selecting);
  }
}

TEST(DriverTest, AFitnessExceptionIsRethrownOnceEveryThreadHasStopped) {
  enum class where { CALLER, WORKER };
  struct {
    std::size_t threads;
    where thrower;
    bool while_generating;
  } cases[] = {{1, where::CALLER, false}, {1, where::CALLER, true}, {8, where::CALLER, false},
               {8, where::WORKER, false}, {8, where::CALLER, true}, {8, where::WORKER, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, thrown on the "
                                    << (c.thrower == where::CALLER ? "caller" : "a worker")
                                    << (c.while_generating ? " while generating" : ""));
    driver_fixture f(small_run(c.threads).set_pop_size(200).set_evaluation_size(2));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> armed = c.while_generating;
    std::atomic<bool> thrown = false;
    std::atomic<int> calls = 0;
    std::mutex seen_control;
    std::set<std::thread::id> seen;
    auto fitness = [&](tree_t&, fitness_t& fit, std::size_t) {
      calls.fetch_add(1);
      const bool on_caller = std::this_thread::get_id() == caller;
      {
        std::lock_guard lock(seen_control);
        seen.insert(std::this_thread::get_id());
      }
      if (armed.load() && on_caller == (c.thrower == where::CALLER)) {
        armed = false;
        thrown = true;
        throw std::domain_error("bad individual");
      }
      // The others go on until the exception is thrown, so that it meets
      // threads at work.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (armed.load() && !thrown.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      fit.adjusted_fitness = 0.5;
    };
    if (!c.while_generating) {
      f.program->generate_population(0, fitness);
      armed = true;
    }
    try {
      if (c.while_generating)
        f.program->generate_population(0, fitness);
      else
        f.program->evaluate_fitness();
      ADD_FAILURE() << "no exception";
    } catch (const std::domain_error& e) {
      EXPECT_STREQ("bad individual", e.what());
    }
    // No thread evaluates after the call has returned.
    const int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(after, calls.load());

    // The next evaluation covers everyone, on every thread again.
    calls = 0;
    seen.clear();
    f.program->evaluate_fitness();
    EXPECT_EQ(200, calls.load());
    EXPECT_EQ(0.5 * 200, f.program->get_population_stats().overall_fitness.load());
    if (c.threads > 1) {
      EXPECT_GT(seen.size(), 1u);
    }
  }
}

TEST(DriverTest, NoChildOrMutantExceedsTheLimits) {
  // Initial trees of at most 4 levels fit both limits, so every individual
  // of later generations is a child, mutant or copy that must fit too.
  struct {
    std::size_t depth;
    std::size_t size;
    bool typed;
    bool parallel;
  } cases[] = {
      {6, 0, false, false}, {0, 20, false, false}, {5, 15, false, true}, {6, 25, true, false}, {4, 12, true, true}};
  for (const auto& c : cases) {
    for (const std::uint64_t seed : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", size " << c.size << (c.typed ? ", two types" : "")
                                      << (c.parallel ? ", parallel" : "") << ", seed " << seed);
      prog_config_t config = small_run(4).set_pop_size(80).set_initial_min_tree_size(2).set_initial_max_tree_size(4);
      config.set_max_tree_depth(c.depth).set_max_tree_size(c.size).set_parallel_creation(c.parallel);
      mutation_t deep_mutation;  // grows subtrees of up to 7 levels, over the limits
      config.set_mutation(deep_mutation).set_mutation_chance(0.3);
      driver_fixture f(config, seed, c.typed);
      auto constant = [](tree_t&, fitness_t& fit, std::size_t index) {
        fit.adjusted_fitness = 1.0 / (1.0 + static_cast<double>(index % 7));
      };
      f.program->generate_population(0, constant);
      for (int generation = 0; generation < 6; ++generation) {
        run_generation(*f.program);
        for (const auto& ind : f.program->get_current_pop()) {
          ASSERT_TRUE(well_formed(*f.program, ind.tree));
          ASSERT_LE(ind.tree.get_depth(*f.program), c.depth == 0 ? SIZE_MAX : c.depth);
          ASSERT_LE(ind.tree.get_operations().size(), c.size == 0 ? SIZE_MAX : c.size);
        }
      }
    }
  }
}

TEST(DriverTest, InstallingTheJobIsLogged) {
  struct {
    std::size_t threads;
    const char* message;
  } cases[] = {{1, "[INFO] Starting with single thread variant!\n"},
               {3, "[INFO] Starting thread execution service!\n"}};
  for (const auto& c : cases) {
    driver_fixture f(small_run(c.threads));
    auto constant = [](tree_t&, fitness_t& fit, std::size_t) { fit.adjusted_fitness = 0.5; };
    EXPECT_EQ(c.message, test::capture_log([&] { f.program->generate_population(0, constant); }));
  }
}

TEST(DriverDeathTest, EvaluatingBeforeGeneratingIsReported) {
  driver_fixture f(small_run(1));
  EXPECT_REPORT_EXIT(f.program->evaluate_fitness(), "generate_population must run before evaluate_fitness!");
}

}  // namespace
}  // namespace mox::gp
