#ifndef MOX_GP_ISLANDS_H
#define MOX_GP_ISLANDS_H

// The island model across processes, on MPI (mox::gp_mpi): one gp_program per
// rank, which every few generations sends emigrants to other ranks and takes
// theirs in place of its worst individuals, and whose figures are gathered to
// rank 0 every generation. mpi_session starts and ends MPI, island_model is
// what a client's generation loop calls, and encode_migrants and
// decode_migrants are the bytes of a migration, which hold no MPI.
//
// A run is a pure function of its seed and the number of ranks: every rank
// seeds its program with island_seed(), draws its emigrants through its
// program's get_random(), and migrates in step with the others.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <mox/gp/fingerprint.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/tree.h>

namespace mox::gp {

// An island message that does not decode, or that is not the one expected:
// the message says which field differs.
class island_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How an island chooses the individuals it sends.
enum class emigrant_choice {
  // One tournament of island_config::tournament_size per emigrant, drawn
  // through the program's get_random(); the same individual may win twice.
  TOURNAMENT,
  // The fittest, each once; the first in population order of equally fit.
  BEST,
};

struct island_config {
  // Generations between migrations: every generation that is a positive
  // multiple of it migrates.
  std::size_t migrate_every = 10;
  // Individuals each island sends to each of its destinations.
  std::size_t migrants = 5;
  emigrant_choice choice = emigrant_choice::TOURNAMENT;
  std::size_t tournament_size = 3;
  // Besides its neighbour in the ring (rank + 1), each island also sends its
  // emigrants to its successor on a cycle through all ranks drawn anew for
  // every migration from the run's seed and the generation (where that is
  // not the neighbour already), and so takes in up to twice as many.
  bool random_partner = false;
  // Seconds a rank waits for another's message or for a collective step
  // before it ends the job, saying what it waited for; 0 waits for ever. It
  // bounds the difference between islands, not a whole generation.
  double timeout_seconds = 60;
};

// Starts MPI for the thread that builds it and ends it with its lifetime.
// Only that thread may call MPI (MPI_THREAD_FUNNELED): the program's worker
// threads never do.
class mpi_session {
 public:
  // Initialises MPI unless it already is; throws island_error when the
  // implementation cannot give calls from one thread of many.
  mpi_session();
  // Finalises MPI when this session initialised it.
  ~mpi_session();
  mpi_session(const mpi_session&) = delete;
  mpi_session& operator=(const mpi_session&) = delete;

  // This process's rank in MPI_COMM_WORLD, and the number of ranks.
  [[nodiscard]] int rank() const noexcept { return world_rank; }
  [[nodiscard]] int size() const noexcept { return world_size; }
  // The ranks that run on this machine, this one included: a share of the
  // cores for each.
  [[nodiscard]] int ranks_on_this_machine() const noexcept { return local_size; }

 private:
  bool initialised_here = false;
  int world_rank = 0;
  int world_size = 1;
  int local_size = 1;
};

// abort_all_ranks()
//
// Writes `message` and a newline to standard error and ends every rank of
// the job with exit status `status` (MPI_Abort), also ranks that wait for
// this one. Without MPI initialised it ends this process alone.
[[noreturn]] void abort_all_ranks(std::string_view message, int status = 1);

// What migrate() did.
struct migration_report {
  // Where an immigrant now stands.
  struct arrival {
    // The rank that sent it.
    int source;
    // Its index in the current population.
    std::size_t index;
  };
  // The indexes of the individuals sent, in the order sent, in the
  // population as it was before the immigrants replaced any.
  std::vector<std::size_t> emigrants;
  // Every immigrant in the order received: the neighbour's first, in the
  // order they were sent, then the random partner's.
  std::vector<arrival> immigrants;
};

// One island's figures at a generation, as gather() collects them.
struct island_figures {
  std::uint64_t generation = 0;
  // The record of the island's fittest individual (the first in population
  // order of equally fit ones) and its nodes.
  fitness_t best;
  std::uint64_t best_size = 0;
  // The population statistics of the last evaluation (or migration).
  double average_fitness = 0;
  double worst_fitness = 0;
  std::uint64_t population = 0;
  // The nodes of every tree of the population.
  std::uint64_t nodes = 0;
};

// Every island's figures at a generation and the fittest individual of all.
struct generation_summary {
  // By rank.
  std::vector<island_figures> islands;
  // The island of the fittest individual: of equally fit ones, the lowest rank.
  int best_rank = 0;
  // A copy of it, its operations calling the gathering program's operators.
  individual best;
  // The mean selection fitness and the mean nodes over every individual of
  // every island.
  double average_fitness = 0;
  double mean_size = 0;
};

// island_model
//
// The migrations and gatherings of one rank's program. Every member but
// rank() and size() is collective: every rank calls it, at the same point of
// its generation loop. A failure of the exchange (a rank that does not answer
// within the timeout, a message that does not decode or comes from another
// operator set or configuration) writes what failed, naming the ranks, to
// standard error and ends every rank of the job with a non-zero status, since
// no island could go on in step. A loop with migration every K generations:
//
//   mpi_session mpi;
//   gp_program program(types, island_model::island_seed(seed, mpi.rank()), config);
//   ...
//   island_model islands(program, seed, {.migrate_every = K, .migrants = M});
//   program.generate_population(root, fitness);
//   while (!program.should_terminate()) {
//     program.create_next_generation(...);
//     program.next_generation();
//     program.evaluate_fitness();
//     if (islands.migrates_at(program.get_current_generation())) islands.migrate();
//     if (auto summary = islands.gather()) { /* rank 0: report */ }
//   }
//
// Immigrants keep the fitness records (and per-case errors) they arrive with
// instead of being evaluated again: every island must score with the same
// fitness function on the same cases. A client whose islands score
// differently calls evaluate_fitness() after migrate().
class island_model {
 public:
  // island_model()
  //
  // The islands of `program`, which must be built and given its operators
  // on every rank (MPI initialised, by an mpi_session); `seed` is the run's,
  // the same on every rank. Throws config_error, before any exchange, for a
  // migrate_every, migrants or tournament_size of 0, or for more immigrants
  // than the population holds. A rank whose value types, operators or
  // settings (these, the seed, the population size and the per-case error
  // count) differ from rank 0's ends the job naming the first difference.
  island_model(gp_program& program, std::uint64_t seed, const island_config& config);
  // Frees the model's communicator.
  ~island_model();
  island_model(const island_model&) = delete;
  island_model& operator=(const island_model&) = delete;

  // The seed of the program on `rank` in a run seeded with `seed`: one
  // stream of derive_stream() per rank.
  [[nodiscard]] static std::uint64_t island_seed(std::uint64_t seed, int rank) noexcept;

  [[nodiscard]] int rank() const noexcept;
  [[nodiscard]] int size() const noexcept;

  // Whether `generation` migrates: a positive multiple of migrate_every, with
  // more than one island. The same on every rank.
  [[nodiscard]] bool migrates_at(std::uint64_t generation) const noexcept;

  // migrate()
  //
  // Call once the current population is evaluated. Chooses the emigrants,
  // sends them to the neighbour (and the random partner), receives the
  // immigrants of the islands that send here and puts them, with their
  // fitness records and per-case errors, in place of the least fit
  // individuals (the first in population order of equally fit ones first),
  // then recomputes the population statistics. With one rank it changes
  // nothing.
  migration_report migrate();

  // gather()
  //
  // Every island's figures and the fittest individual of all, on rank 0;
  // nothing on the other ranks.
  [[nodiscard]] std::optional<generation_summary> gather();

  // gather_individuals()
  //
  // Every rank's `individuals`, on rank 0, in rank order, their operations
  // calling rank 0's operators; empty on the other ranks.
  [[nodiscard]] population_t gather_individuals(std::span<const individual> individuals);

  // The sum, respectively the largest, of every rank's `value`, on every
  // rank: counts to report, or a decision to stop that one rank took.
  [[nodiscard]] std::uint64_t sum(std::uint64_t value);
  [[nodiscard]] std::uint64_t largest(std::uint64_t value);

 private:
  struct exchange;
  std::unique_ptr<exchange> state;
};

// What a message says of where it comes from; a receiver checks every
// field against what it expects.
struct message_header {
  enum class kind : std::uint32_t { MIGRANTS = 1, FIGURES = 2, INDIVIDUALS = 3 };
  kind what = kind::MIGRANTS;
  std::uint32_t sender = 0;
  std::uint64_t generation = 0;
  // fingerprint_checksum() of the sender's program.
  std::uint32_t fingerprint = 0;
};

// zlib's CRC-32 of the fingerprint's encoding (write_fingerprint): what
// messages carry to show the operator set they were made with.
[[nodiscard]] std::uint32_t fingerprint_checksum(const operator_fingerprint& print);

// An individual as it arrives, with its per-case errors.
struct migrant {
  individual ind;
  std::vector<float> errors;
};

// encode_migrants()
//
// A message of `header` (whose kind must be MIGRANTS) carrying individuals
// `indexes` of `program`'s current population, in that order, with their
// fitness records and case errors.
[[nodiscard]] std::vector<std::byte> encode_migrants(gp_program& program, const message_header& header,
                                                     std::span<const std::size_t> indexes);

// decode_migrants()
//
// The `count` individuals of a message that encode_migrants made, their
// operations calling the operators of `table`. Throws island_error for a
// message whose header differs from `expected`, with another per-case error
// count than `case_count` or another number of individuals, with a tree
// that does not decode or whose root does not return `root_type`, or with
// bytes after its end.
[[nodiscard]] std::vector<migrant> decode_migrants(const operator_table& table, std::size_t case_count,
                                                   std::span<const std::byte> message, const message_header& expected,
                                                   std::size_t count, type_id root_type);
// decode_migrants() with the program's operator table and case count.
[[nodiscard]] std::vector<migrant> decode_migrants(gp_program& program, std::span<const std::byte> message,
                                                   const message_header& expected, std::size_t count,
                                                   type_id root_type);

}  // namespace mox::gp

#endif
