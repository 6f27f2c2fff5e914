// The migration step between MPI ranks: island_model::migrate() of 10 to 500
// emigrants of about 50 nodes each way round a ring of populations of 2,000,
// in individuals received per second by each rank, beside encoding and
// decoding the same message without MPI. Run it under mpirun:
//
//   mpirun -n 2 build/release/bench/island_bench
//
// Every rank runs every benchmark for the same fixed number of iterations,
// since each migration is collective; rank 0 alone reports.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <mox/gp/islands.h>
#include <mox/gp/program.h>
#include <mox/std/logging.h>

#include "fifty_node_trees.h"

namespace {

using namespace mox::gp;

constexpr std::size_t POPULATION = 2000;
constexpr std::uint64_t SEED = 77;

// One rank's evaluated population of fifty-node trees.
struct island_population {
  explicit island_population(int rank) : program(types, island_model::island_seed(SEED, rank), config()) {
    symreg::register_operators(program, types);
    program.generate_population(types.get_type<float>().id(), fitness);
  }

  prog_config_t config() {
    prog_config_t c;
    return c.set_pop_size(POPULATION).set_initializer(initializer).set_thread_count(1);
  }

  bench::fifty_node_initializer initializer;
  type_provider types;
  gp_program program;
  bench::quick_fitness fitness;
};

// This process's rank, which main() sets once MPI is up.
int world_rank = 0;

// Tournament winners sent to the neighbour and as many received, written
// over the least fit.
void BM_migrate(benchmark::State& state) {
  island_population island(world_rank);
  const auto migrants = static_cast<std::size_t>(state.range(0));
  island_model islands(island.program, SEED, {.migrate_every = 1, .migrants = migrants});
  for (auto _ : state) benchmark::DoNotOptimize(islands.migrate());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * migrants));
  state.counters["ranks"] = islands.size();
  state.counters["nodes_per_tree"] = bench::nodes_per_tree(island.program);
}
BENCHMARK(BM_migrate)->Arg(10)->Arg(50)->Arg(500)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same message's bytes alone: encoding and decoding on one rank.
void BM_encode_decode_migrants(benchmark::State& state) {
  island_population island(world_rank);
  const auto migrants = static_cast<std::size_t>(state.range(0));
  std::vector<std::size_t> indexes(migrants);
  for (std::size_t i = 0; i < migrants; ++i) indexes[i] = i;
  const message_header header;
  const type_id root = island.types.get_type<float>().id();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::byte> message = encode_migrants(island.program, header, indexes);
    bytes = message.size();
    benchmark::DoNotOptimize(decode_migrants(island.program, message, header, migrants, root));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * migrants));
  state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_encode_decode_migrants)->Arg(10)->Arg(50)->Arg(500)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Reports nothing: the ranks other than 0 run the benchmarks in step only.
class silent_reporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  mpi_session mpi;
  world_rank = mpi.rank();
  mox::logging::setLogToConsole(false);
  benchmark::Initialize(&argc, argv);
  if (mpi.rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    silent_reporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  benchmark::Shutdown();
  return 0;
}
