// Saving and resuming a checkpoint of 5,000 trees of about 50 nodes, and
// encoding and decoding the population alone (serialize.h), in bytes per
// second of the file and of the encoding.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <mox/gp/program.h>
#include <mox/gp/serialize.h>
#include <mox/std/logging.h>

#include "fifty_node_trees.h"

namespace {

using namespace mox::gp;
using mox::gp::bench::fifty_node_initializer;
using mox::gp::bench::quick_fitness;

constexpr std::size_t TREES = 5000;

// A program over the example's operators holding the population, saved to
// a file in a folder of its own.
struct saved_population {
  saved_population() : program(types, symreg::SEED, config()) {
    char pattern[] = "/tmp/mox_checkpoint_bench_XXXXXX";
    folder = ::mkdtemp(pattern);
    file = folder / "population.ckpt";
    symreg::register_operators(program, types);
    // The same population for every benchmark.
    program.get_random().set_seed(symreg::SEED);
    mox::logging::setLogToConsole(false);
    program.generate_population(types.get_type<float>().id(), fitness);
    program.save_checkpoint(file);
  }
  ~saved_population() {
    std::filesystem::remove_all(folder);
    mox::logging::setLogToConsole(true);
  }

  prog_config_t config() {
    prog_config_t c;
    return c.set_pop_size(TREES).set_initializer(initializer).set_thread_count(1);
  }

  fifty_node_initializer initializer;
  type_provider types;
  gp_program program;
  quick_fitness fitness;
  std::filesystem::path folder;
  std::filesystem::path file;
};

// Bytes per second of `bytes` per iteration, and the population's size.
void count_nodes(benchmark::State& state, gp_program& program, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["nodes_per_tree"] = mox::gp::bench::nodes_per_tree(program);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

// Encoding, writing, flushing and renaming into place, in wall-clock time:
// most of it is waiting for the disk.
void BM_save_checkpoint(benchmark::State& state) {
  saved_population saved;
  for (auto _ : state) saved.program.save_checkpoint(saved.file);
  count_nodes(state, saved.program, std::filesystem::file_size(saved.file));
}
BENCHMARK(BM_save_checkpoint)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading, checking and decoding into the program, in wall-clock time.
void BM_resume_checkpoint(benchmark::State& state) {
  saved_population saved;
  for (auto _ : state) saved.program.resume(saved.file, saved.types.get_type<float>().id(), saved.fitness);
  count_nodes(state, saved.program, std::filesystem::file_size(saved.file));
}
BENCHMARK(BM_resume_checkpoint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_encode_population(benchmark::State& state) {
  saved_population saved;
  std::vector<std::byte> bytes;
  for (auto _ : state) {
    bytes.clear();
    byte_writer out(bytes);
    write_population(out, saved.program.get_current_pop());
    benchmark::DoNotOptimize(bytes.data());
  }
  count_nodes(state, saved.program, bytes.size());
}
BENCHMARK(BM_encode_population)->Unit(benchmark::kMillisecond);

void BM_decode_population(benchmark::State& state) {
  saved_population saved;
  std::vector<std::byte> bytes;
  byte_writer out(bytes);
  write_population(out, saved.program.get_current_pop());
  for (auto _ : state) {
    byte_reader in(bytes);
    benchmark::DoNotOptimize(read_population(in, saved.program));
  }
  count_nodes(state, saved.program, bytes.size());
}
BENCHMARK(BM_decode_population)->Unit(benchmark::kMillisecond);

}  // namespace
