// Runs the island tests' runs under mpirun: the example's run of
// checkpoint_runs.h on every rank, migrating and gathering as a client's
// generation loop does.
//
//   island_driver GENERATIONS [options]
//
//   --population N      individuals per island (20)
//   --threads T         evaluating threads per rank (1)
//   --migrate-every K   generations between migrations (2)
//   --migrants M        emigrants per destination (3)
//   --best              send the fittest instead of tournament winners
//   --random-partner    also send to a random partner
//   --lexicase          epsilon-lexicase, so that case errors travel too
//   --timeout S         seconds to wait for another rank (10)
//   --dump FILE         rank 0 writes every generation's figures and, at the
//                       end, every island's population and the sum of the
//                       ranks' individuals and the largest rank to FILE
//   --arrivals FOLDER   every rank writes rank-R.txt there: the emigrants it
//                       sent and the immigrants it took in, and checks that
//                       every immigrant is a well-formed tree whose fitness
//                       and case errors are what it evaluates to here, in
//                       place of individuals no fitter than any it kept
//   --fail-rank R       rank R throws at generation --at
//   --stall-rank R      rank R stops answering at generation --at
//   --foreign-rank R    rank R uses another operator set
//   --at G              the generation of those faults (2)
//
// A failure on any rank ends every rank with a message and status 1.

#include <bit>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <mox/gp/islands.h>
#include <mox/std/logging.h>

#include "checkpoint_runs.h"
#include "tree_checks.h"

namespace {

using namespace mox::gp;
using namespace mox::gp::checkpoint_runs;

struct driver_options {
  std::size_t generations = 0;
  std::size_t population = 20;
  std::size_t threads = 1;
  island_config islands{.migrate_every = 2, .migrants = 3, .timeout_seconds = 10};
  bool lexicase = false;
  std::optional<std::string> dump;
  std::optional<std::string> arrivals;
  int fail_rank = -1;
  int stall_rank = -1;
  int foreign_rank = -1;
  std::size_t at = 2;
};

driver_options parse(int argc, char** argv) {
  if (argc < 2) throw std::invalid_argument("usage: island_driver GENERATIONS [options]");
  driver_options o;
  o.generations = std::stoul(argv[1]);
  std::map<std::string, std::string> values;
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--best") {
      o.islands.choice = emigrant_choice::BEST;
    } else if (name == "--random-partner") {
      o.islands.random_partner = true;
    } else if (name == "--lexicase") {
      o.lexicase = true;
    } else if (i + 1 < argc) {
      values[name] = argv[++i];
    } else {
      throw std::invalid_argument("no value for " + name);
    }
  }
  for (const auto& [name, value] : values) {
    if (name == "--population") {
      o.population = std::stoul(value);
    } else if (name == "--threads") {
      o.threads = std::stoul(value);
    } else if (name == "--migrate-every") {
      o.islands.migrate_every = std::stoul(value);
    } else if (name == "--migrants") {
      o.islands.migrants = std::stoul(value);
    } else if (name == "--timeout") {
      o.islands.timeout_seconds = std::stod(value);
    } else if (name == "--dump") {
      o.dump = value;
    } else if (name == "--arrivals") {
      o.arrivals = value;
    } else if (name == "--fail-rank") {
      o.fail_rank = std::stoi(value);
    } else if (name == "--stall-rank") {
      o.stall_rank = std::stoi(value);
    } else if (name == "--foreign-rank") {
      o.foreign_rank = std::stoi(value);
    } else if (name == "--at") {
      o.at = std::stoul(value);
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  return o;
}

std::string summary_text(const generation_summary& summary) {
  std::string text = "generation " + std::to_string(summary.islands.front().generation) + " best rank " +
                     std::to_string(summary.best_rank) + " average " + bits(summary.average_fitness) + " mean size " +
                     bits(summary.mean_size) + " best " + individual_text(summary.best, {}) + "\n";
  for (std::size_t r = 0; r < summary.islands.size(); ++r) {
    const island_figures& f = summary.islands[r];
    text += "  island " + std::to_string(r) + " average " + bits(f.average_fitness) + " worst " +
            bits(f.worst_fitness) + " population " + std::to_string(f.population) + " nodes " +
            std::to_string(f.nodes) + " best size " + std::to_string(f.best_size) + " best fitness " +
            bits(f.best.adjusted_fitness) + "\n";
  }
  return text;
}

// Writes what a migration sent and took in, and checks every immigrant.
class arrival_log {
 public:
  arrival_log(const std::filesystem::path& folder, int rank)
      : out(folder / ("rank-" + std::to_string(rank) + ".txt")) {}

  // The population before migrate(), to tell what it sent and what the
  // immigrants replaced.
  void before(example_run& run) {
    texts.clear();
    fitness.clear();
    const auto& individuals = run.program->get_current_pop().get_individuals();
    for (std::size_t i = 0; i < individuals.size(); ++i) {
      texts.push_back(individual_text(individuals[i], run.program->case_errors(i)));
      fitness.push_back(individuals[i].fitness.selection_fitness());
    }
  }

  void after(example_run& run, const migration_report& report) {
    gp_program& program = *run.program;
    const std::uint64_t generation = program.get_current_generation();
    for (const std::size_t index : report.emigrants) out << "sent " << generation << " " << texts[index] << "\n";
    std::vector<bool> replaced(texts.size(), false);
    for (const auto& arrival : report.immigrants) {
      replaced[arrival.index] = true;
      const individual& ind = program.get_current_pop().get_individuals()[arrival.index];
      const auto errors = program.case_errors(arrival.index);
      const std::string text = individual_text(ind, errors);
      out << "received " << generation << " from " << arrival.source << " " << text << "\n";
      const std::string where = "the immigrant from rank " + std::to_string(arrival.source) + " at " +
                                std::to_string(arrival.index) + " of generation " + std::to_string(generation);
      if (!examples::well_formed(program, ind.tree)) throw std::runtime_error(where + " is not a well-formed tree");
      // Evaluated again here, over a copy, it must give what it came with.
      individual copy = ind;
      const std::vector<float> carried(errors.begin(), errors.end());
      copy.fitness = fitness_t{};
      run.fitness(copy.tree, copy.fitness, arrival.index);
      const auto recomputed = program.case_errors(arrival.index);
      if (individual_text(copy, recomputed) != text)
        throw std::runtime_error(where + " evaluates to " + individual_text(copy, recomputed) + ", it came as " + text);
      std::copy(carried.begin(), carried.end(), recomputed.begin());
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t j = 0; j < texts.size(); ++j)
        if (replaced[i] && !replaced[j] && fitness[i] > fitness[j])
          throw std::runtime_error("an immigrant replaced individual " + std::to_string(i) +
                                   ", fitter than individual " + std::to_string(j) + ", which stayed");
    out.flush();
  }

 private:
  std::ofstream out;
  std::vector<std::string> texts;
  std::vector<double> fitness;
};

int drive(const driver_options& o, const mpi_session& mpi) {
  run_options options;
  options.selection = o.lexicase ? selection_kind::LEXICASE : selection_kind::TOURNAMENT;
  options.population = o.population;
  options.threads = o.threads;
  example_run run(options, config_for(options),
                  mpi.rank() == o.foreign_rank ? &mul_for_div : &symreg::example_operators, false,
                  island_model::island_seed(SEED, mpi.rank()));
  island_model islands(*run.program, SEED, o.islands);
  std::optional<arrival_log> arrivals;
  if (o.arrivals) arrivals.emplace(*o.arrivals, mpi.rank());
  std::ofstream dump;
  if (o.dump && mpi.rank() == 0) dump.open(*o.dump, std::ios::binary);

  run.start();
  if (const auto summary = islands.gather()) dump << summary_text(*summary);
  for (std::size_t generation = 1; generation <= o.generations; ++generation) {
    if (generation == o.at && mpi.rank() == o.fail_rank)
      throw std::runtime_error("rank " + std::to_string(mpi.rank()) + " fails at generation " +
                               std::to_string(generation) + ", as asked");
    if (generation == o.at && mpi.rank() == o.stall_rank) std::this_thread::sleep_for(std::chrono::minutes(5));
    run.advance(1);
    if (islands.migrates_at(generation)) {
      if (arrivals) arrivals->before(run);
      const migration_report report = islands.migrate();
      if (arrivals) arrivals->after(run, report);
    }
    if (const auto summary = islands.gather()) dump << summary_text(*summary);
  }
  const auto& own = run.program->get_current_pop().get_individuals();
  const population_t all = islands.gather_individuals(own);
  for (std::size_t i = 0; i < all.get_individuals().size(); ++i)
    dump << "island " << i / o.population << " individual " << i % o.population << " "
         << individual_text(all.get_individuals()[i], {}) << "\n";
  const std::uint64_t individuals = islands.sum(own.size());
  const std::uint64_t last_rank = islands.largest(static_cast<std::uint64_t>(mpi.rank()));
  if (mpi.rank() == 0) dump << "sum of individuals " << individuals << ", largest rank " << last_rank << "\n";
  if (dump.is_open() && !dump.flush()) throw std::runtime_error("cannot write " + *o.dump);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mox::logging::setLogToConsole(false);
  mpi_session mpi;
  try {
    return drive(parse(argc, argv), mpi);
  } catch (const std::exception& e) {
    abort_all_ranks("island_driver: rank " + std::to_string(mpi.rank()) + ": " + e.what());
  }
}
