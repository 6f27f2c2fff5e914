// The island model on MPI. Every exchange is non-blocking and polled against
// the configured timeout, so that a rank that fails or stalls ends the job
// with a message instead of leaving the others waiting. The model's messages
// travel on a communicator of its own, apart from the client's.

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <utility>

#include <mox/gp/islands.h>
#include <mox/gp/program.h>
#include <mox/gp/random.h>
#include <mox/gp/serialize.h>

#include "messages.h"

namespace mox::gp {
namespace {

using kind = message_header::kind;

// The tags of the point-to-point messages: from the ring's neighbour and
// from the random partner.
constexpr int RING_TAG = 1;
constexpr int PARTNER_TAG = 2;
// The derive_stream() index of the random partners' cycles; the islands'
// seeds use indexes from 0 at generation 0.
constexpr std::uint64_t PARTNER_STREAM = ~std::uint64_t{0};

// Calls `done` until it returns true; false when `seconds` (when positive)
// pass first. Yields at first, for an answer that is nearly there, then
// sleeps between polls, so that islands that share cores keep them.
template <typename Done>
bool poll(double seconds, Done&& done) {
  // A steady clock, so that a change of the system time neither ends nor prolongs a wait.
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t polls = 0;; ++polls) {
    // Asked before the clock is read, so something already complete succeeds however short the
    // timeout. With `seconds` at zero or below the loop ends only here.
    if (done()) return true;
    if (seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
      return false;
    if (polls < 100)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Indexes of `individuals` by selection fitness, the fittest first when
// `fittest_first`, otherwise the least fit first; equally fit ones in
// population order.
std::vector<std::size_t> ranked(const std::vector<individual>& individuals, bool fittest_first) {
  // Sorts indexes and leaves the population in place, as the callers need positions in it.
  // Fitnesses 0.2, 0.9, 0.2 give 1, 0, 2 with the fittest first and 0, 2, 1 with the least fit
  // first.
  std::vector<std::size_t> order(individuals.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double fa = individuals[a].fitness.selection_fitness();
    const double fb = individuals[b].fitness.selection_fitness();
    return fittest_first ? fa > fb : fa < fb;
  });
  return order;
}

// The successor of every rank on a cycle through all `size` ranks, drawn
// uniformly (Sattolo's algorithm) from a stream of the run's seed and the
// generation: the same on every rank.
std::vector<int> partner_cycle(std::uint64_t seed, std::uint64_t generation, int size) {
  std::vector<int> successor(static_cast<std::size_t>(size));
  std::iota(successor.begin(), successor.end(), 0);
  // A stream of its own, not the program's random source: every rank gets the same cycle without a
  // message, and the program's own draws are left undisturbed.
  random_t random = derive_stream(seed, generation, PARTNER_STREAM);
  // Swapping only with a lower index is what makes one cycle through all ranks, so no rank is its
  // own partner. For 3 ranks, drawing 1 and then 0 turns {0, 1, 2} into {0, 2, 1} and then {2, 0,
  // 1}: 0 sends to 2, 2 to 1, 1 to 0.
  for (std::size_t i = successor.size() - 1; i > 0; --i) std::swap(successor[i], successor[random.get_index(i)]);
  return successor;
}

// Recomputes the statistics that evaluate_fitness() leaves, for a population
// whose individuals changed since.
void recompute_statistics(gp_program& program) {
  // The starting values take fitness to lie between 0 and 1, so that the first individual replaces
  // both.
  double overall = 0;
  double best = 0;
  double worst = 1;
  for (const auto& ind : program.get_current_pop()) {
    const double fitness = ind.fitness.selection_fitness();
    overall += fitness;
    best = std::max(best, fitness);
    worst = std::min(worst, fitness);
  }
  auto& stats = program.get_population_stats();
  stats.overall_fitness.store(overall);
  // Divides by the configured size, which has to match the number of individuals summed above.
  stats.average_fitness.store(overall / static_cast<double>(program.get_config().population_size));
  stats.best_fitness.store(best);
  stats.worst_fitness.store(worst);
}

// A value that every rank must share, with its name for a message.
struct setting {
  const char* name;
  std::uint64_t value;
};

// check_against_root() sends only the values and matches them by position, so the order here is
// the order in the message. timeout_seconds is not listed, so ranks may differ in it.
std::vector<setting> settings_of(const gp_program& program, std::uint64_t seed, const island_config& config) {
  return {{"seed", seed},
          {"population_size", program.get_config().population_size},
          {"case_count", program.get_config().case_count},
          {"migrate_every", config.migrate_every},
          {"migrants", config.migrants},
          {"choice", static_cast<std::uint64_t>(config.choice)},
          {"tournament_size", config.tournament_size},
          {"random_partner", config.random_partner ? 1U : 0U}};
}

std::string seconds_text(double seconds) {
  char text[32];
  // %g keeps the message short: 30 prints as "30", where std::to_string would give "30.000000".
  std::snprintf(text, sizeof(text), "%g", seconds);
  return text;
}

}  // namespace

void abort_all_ranks(std::string_view message, int status) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  // Flushed by hand, because neither MPI_Abort nor _Exit promises to do it.
  std::fflush(stderr);
  int initialised = 0;
  int finalised = 0;
  // These two queries are allowed at any time, whereas MPI_Abort is valid only between
  // initialisation and finalisation. Outside that span only this process is ended, by _Exit.
  MPI_Initialized(&initialised);
  MPI_Finalized(&finalised);
  if (initialised != 0 && finalised == 0) MPI_Abort(MPI_COMM_WORLD, status);
  // Skips destructors and atexit handlers, which could otherwise wait for ranks that are gone.
  std::_Exit(status);
}

// Starts MPI unless the process already did, then finds this rank's place in the world and the
// number of ranks on its node. The split is collective, so every rank has to construct a session.
mpi_session::mpi_session() {
  int initialised = 0;
  MPI_Initialized(&initialised);
  if (initialised == 0) {
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    initialised_here = true;
    // The standard orders the thread levels by value. MPI is finalised here because the destructor
    // does not run for a constructor that throws.
    if (provided < MPI_THREAD_FUNNELED) {
      MPI_Finalize();
      throw island_error("this MPI implementation does not allow a process of many threads to call it from one");
    }
  }
  MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &world_size);
  MPI_Comm local = MPI_COMM_NULL;
  // Groups the ranks that can share memory. Only the size of the group is kept, so the
  // communicator is freed at once.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, world_rank, MPI_INFO_NULL, &local);
  MPI_Comm_size(local, &local_size);
  MPI_Comm_free(&local);
}

// Finalises only what this session initialised, and not twice if someone else has finalised since.
mpi_session::~mpi_session() {
  int finalised = 0;
  MPI_Finalized(&finalised);
  if (initialised_here && finalised == 0) MPI_Finalize();
}

// The state behind island_model and the exchanges it is built from. A failure in one ends the job
// through fail(), which does not return, so no buffer goes out of scope while a request still uses
// it. The gather, broadcast and reduction are collective: all ranks must reach them in the same
// order.
struct island_model::exchange {
  exchange(gp_program& program, std::uint64_t seed, const island_config& config)
      : program(program), seed(seed), config(config), fingerprint(fingerprint_checksum(program.fingerprint())) {}

  // A reference, so the program has to outlive the model.
  gp_program& program;
  std::uint64_t seed;
  island_config config;
  // Computed once at construction and put into every header, so the operators must not change
  // during the model's life.
  std::uint32_t fingerprint;
  MPI_Comm comm = MPI_COMM_NULL;
  int rank = 0;
  int size = 1;

  // Ends the job with `what`, naming this rank.
  [[noreturn]] void fail(const std::string& what) const {
    abort_all_ranks("mox-gp islands: rank " + std::to_string(rank) + " of " + std::to_string(size) + ": " + what);
  }

  [[nodiscard]] std::uint64_t generation() const { return program.get_current_generation(); }

  // Serves both directions: a sender writes it with its own rank, and a receiver builds the one it
  // expects from the source's rank. Ranks that are at different generations therefore produce
  // different headers.
  [[nodiscard]] message_header header(kind what, int sender) const {
    return {what, static_cast<std::uint32_t>(sender), generation(), fingerprint};
  }

  // Waits for `request` to complete; ends the job, saying that it waited for
  // `what`, when the timeout passes first.
  void wait(MPI_Request& request, const std::string& what) const {
    if (!poll(config.timeout_seconds, [&] {
          int done = 0;
          MPI_Test(&request, &done, MPI_STATUS_IGNORE);
          return done != 0;
        }))
      fail("waited " + seconds_text(config.timeout_seconds) + " s for " + what);
  }

  // The next message of `tag` from `source`, or the end of the job, saying
  // what it waited for, when none arrives within the timeout.
  [[nodiscard]] std::vector<std::byte> receive(int source, int tag, const std::string& what) const {
    // A matched probe takes the message out of the queue, so that MPI_Mrecv receives exactly the
    // one whose length was measured.
    MPI_Message message = MPI_MESSAGE_NULL;
    MPI_Status status;
    if (!poll(config.timeout_seconds, [&] {
          int found = 0;
          MPI_Improbe(source, tag, comm, &found, &message, &status);
          return found != 0;
        }))
      fail("waited " + seconds_text(config.timeout_seconds) + " s for " + what + " from rank " +
           std::to_string(source));
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    std::vector<std::byte> bytes(static_cast<std::size_t>(count));
    MPI_Mrecv(bytes.data(), count, MPI_BYTE, &message, MPI_STATUS_IGNORE);
    return bytes;
  }

  // A message's length as MPI counts it.
  [[nodiscard]] int length_of(const std::vector<std::byte>& bytes) const {
    // MPI counts are ints, so a longer message cannot be described in one call.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
      fail("a message of " + std::to_string(bytes.size()) + " bytes, more than MPI sends at once");
    return static_cast<int>(bytes.size());
  }

  // Every rank's `mine`, on rank 0 by rank; nothing elsewhere.
  [[nodiscard]] std::vector<std::vector<std::byte>> gather_bytes(const std::vector<std::byte>& mine,
                                                                 const std::string& what) const {
    // Works in two rounds, since rank 0 has to know each length before it can lay out the buffer
    // for the parts.
    const int length = length_of(mine);
    // Only rank 0 has lengths. Elsewhere the vector stays empty, so the loops below do nothing and
    // the result is empty.
    std::vector<int> lengths(rank == 0 ? static_cast<std::size_t>(size) : 0);
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Igather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, comm, &request);
    wait(request, "the lengths of " + what);
    std::vector<int> offsets(lengths.size());
    long long total = 0;
    for (std::size_t r = 0; r < lengths.size(); ++r) {
      // Parts lie end to end: lengths 5, 0 and 7 give offsets 0, 5 and 5 and a total of 12. The
      // sum is a long long and is checked at each step, so that the next offset still fits an int.
      offsets[r] = static_cast<int>(total);
      total += lengths[r];
      if (total > INT_MAX) fail(what + " take more than the " + std::to_string(INT_MAX) + " bytes MPI gathers at once");
    }
    std::vector<std::byte> all(static_cast<std::size_t>(total));
    MPI_Igatherv(mine.data(), length, MPI_BYTE, all.data(), lengths.data(), offsets.data(), MPI_BYTE, 0, comm,
                 &request);
    wait(request, what);
    std::vector<std::vector<std::byte>> parts;
    for (std::size_t r = 0; r < lengths.size(); ++r)
      parts.emplace_back(all.begin() + offsets[r], all.begin() + offsets[r] + lengths[r]);
    return parts;
  }

  // Rank 0's `bytes` on every rank.
  void broadcast(std::vector<std::byte>& bytes, const std::string& what) const {
    // The length goes first, because the other ranks do not know how much to expect. On rank 0 the
    // resize below changes nothing.
    std::uint64_t length = bytes.size();
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Ibcast(&length, 1, MPI_UINT64_T, 0, comm, &request);
    wait(request, "the length of " + what);
    bytes.resize(length);
    MPI_Ibcast(bytes.data(), length_of(bytes), MPI_BYTE, 0, comm, &request);
    wait(request, what);
  }

  // Ends the job on a rank whose operator set or settings differ from rank 0's.
  void check_against_root() const {
    const auto own = settings_of(program, seed, config);
    std::vector<std::byte> bytes;
    // Rank 0 writes the fingerprint, the number of settings and then their values; the others read
    // them back in that order.
    if (rank == 0) {
      byte_writer out(bytes);
      write_fingerprint(out, program.fingerprint());
      out.u64(own.size());
      for (const auto& s : own) out.u64(s.value);
    }
    broadcast(bytes, "rank 0's operators and settings");
    // Rank 0 has nothing to compare with itself. The other ranks each compare alone, and the first
    // to find a difference ends the job for all.
    if (rank == 0) return;
    try {
      // The operators come before the settings in the message and are compared first, so a rank
      // that differs in both reports the operators.
      byte_reader in(bytes);
      const std::string us = "rank " + std::to_string(rank) + "'s program";
      if (const auto difference =
              compare_fingerprints(read_fingerprint(in), "rank 0's program", program.fingerprint(), us))
        fail(difference->what);
      if (in.u64() != own.size()) fail("rank 0 has another number of island settings");
      for (const auto& s : own)
        if (const std::uint64_t theirs = in.u64(); theirs != s.value)
          fail(std::string("another configuration: ") + s.name + " is " + std::to_string(theirs) + " on rank 0, " +
               std::to_string(s.value) + " on rank " + std::to_string(rank));
    } catch (const decode_error& e) {
      fail(std::string("rank 0's operators and settings do not decode: ") + e.what());
    }
  }

  // `operation` over every rank's `value`, on every rank.
  [[nodiscard]] std::uint64_t all_reduce(std::uint64_t value, MPI_Op operation) const {
    std::uint64_t result = 0;
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Iallreduce(&value, &result, 1, MPI_UINT64_T, operation, comm, &request);
    wait(request, "every rank's value at generation " + std::to_string(generation()));
    return result;
  }

  // The current population's emigrants, as configured.
  [[nodiscard]] std::vector<std::size_t> choose_emigrants() const {
    const auto& individuals = program.get_current_pop().get_individuals();
    if (config.choice == emigrant_choice::BEST) {
      // Draws no random numbers. The constructor holds migrants to the configured population size,
      // so this resize only shortens the list.
      std::vector<std::size_t> order = ranked(individuals, true);
      order.resize(config.migrants);
      return order;
    }
    std::vector<std::size_t> chosen;
    random_t& random = program.get_random();
    for (std::size_t m = 0; m < config.migrants; ++m) {
      // Each tournament draws with replacement, and so do the tournaments among themselves, so one
      // individual can be chosen more than once. With a tournament_size of 1 the first draw wins
      // unopposed.
      std::size_t winner = random.get_index(individuals.size());
      for (std::size_t entrant = 1; entrant < config.tournament_size; ++entrant) {
        const std::size_t candidate = random.get_index(individuals.size());
        // A tie keeps the earlier entrant.
        if (individuals[candidate].fitness.selection_fitness() > individuals[winner].fitness.selection_fitness())
          winner = candidate;
      }
      chosen.push_back(winner);
    }
    return chosen;
  }
};

// The configuration is checked before any MPI call, so a refusal is an ordinary exception with no
// communicator to free. Construction is collective from MPI_Comm_dup on.
island_model::island_model(gp_program& program, std::uint64_t seed, const island_config& config)
    : state(std::make_unique<exchange>(program, seed, config)) {
  const auto refuse = [](const std::string& what) { throw config_error("Invalid island configuration: " + what); };
  if (config.migrate_every == 0) refuse("migrate_every is 0");
  if (config.migrants == 0) refuse("migrants is 0");
  if (config.tournament_size == 0) refuse("tournament_size is 0");
  // The ring and the random partner each deliver up to `migrants` individuals. With 30 migrants, a
  // random partner and a population of 50, the 60 immigrants are refused.
  const std::size_t sources = config.random_partner ? 2 : 1;
  if (config.migrants * sources > program.get_config().population_size)
    refuse(std::to_string(config.migrants * sources) + " immigrants would replace more than the population's " +
           std::to_string(program.get_config().population_size) + " individuals");
  MPI_Comm_dup(MPI_COMM_WORLD, &state->comm);
  MPI_Comm_rank(state->comm, &state->rank);
  MPI_Comm_size(state->comm, &state->size);
  state->check_against_root();
}

island_model::~island_model() {
  int finalised = 0;
  MPI_Finalized(&finalised);
  // Freeing is collective and allowed only before MPI is finalised, so the model should go before
  // the session that finalises it.
  if (finalised == 0) MPI_Comm_free(&state->comm);
}

// Depends only on the run's seed and the rank, so any rank can work out the seed of any island.
std::uint64_t island_model::island_seed(std::uint64_t seed, int rank) noexcept {
  return derive_stream(seed, 0, static_cast<std::uint64_t>(rank)).get_seed();
}

int island_model::rank() const noexcept { return state->rank; }
int island_model::size() const noexcept { return state->size; }

// With migrate_every at 10 this is true at generations 10, 20, 30 and so on. The ranks share that
// setting, so at one generation they all give the same answer, which migrate() needs, as each
// waits for its neighbours.
bool island_model::migrates_at(std::uint64_t generation) const noexcept {
  return state->size > 1 && generation > 0 && generation % state->config.migrate_every == 0;
}

// Sends copies of this island's emigrants, takes in those of one or two others, and puts them in
// place of the least fit. Emigrants stay in the population unless an immigrant replaces them.
// Every rank has to call it at the same generation, with fitnesses already evaluated.
migration_report island_model::migrate() {
  exchange& x = *state;
  migration_report report;
  // Returns before any draw, so a lone island's random sequence is the same as without migration.
  if (x.size == 1) return report;
  gp_program& program = x.program;
  auto& individuals = program.get_current_pop().get_individuals();
  const std::string generation = std::to_string(x.generation());
  report.emigrants = x.choose_emigrants();
  // Encoded before any immigrant is placed, so the message holds this island's own individuals.
  const std::vector<std::byte> message = encode_migrants(program, x.header(kind::MIGRANTS, x.rank), report.emigrants);

  struct link {
    int rank;
    int tag;
  };
  const int next = (x.rank + 1) % x.size;
  // Adding size first keeps the remainder from going negative at rank 0, whose predecessor is the
  // last rank.
  const int previous = (x.rank + x.size - 1) % x.size;
  std::vector<link> destinations{{next, RING_TAG}};
  std::vector<link> sources{{previous, RING_TAG}};
  if (x.config.random_partner) {
    const std::vector<int> successor = partner_cycle(x.seed, x.generation(), x.size);
    const int partner = successor[static_cast<std::size_t>(x.rank)];
    // The cycle gives successors only, so the sender is the rank whose successor is this one.
    const int sender = static_cast<int>(std::find(successor.begin(), successor.end(), x.rank) - successor.begin());
    // A partner that is already the ring neighbour gets one message, not two. Both ends drop the
    // same link: with successors {2, 3, 1, 0}, rank 3's partner 0 is its next, and rank 0's sender
    // 3 is its previous. With 2 ranks the partner is always the neighbour.
    if (partner != next) destinations.push_back({partner, PARTNER_TAG});
    if (sender != previous) sources.push_back({sender, PARTNER_TAG});
  }

  std::vector<MPI_Request> sends(destinations.size(), MPI_REQUEST_NULL);
  // All sends are started before any receive. Were each rank to block in its send first, the ring
  // could wait on itself. The requests share `message`, which must stay unchanged until they
  // complete.
  for (std::size_t d = 0; d < destinations.size(); ++d)
    MPI_Isend(message.data(), x.length_of(message), MPI_BYTE, destinations[d].rank, destinations[d].tag, x.comm,
              &sends[d]);
  const operator_table& table = program.operators();
  // Read from the first individual's first operation, so the population must not be empty. The
  // decoder is given it as the root type for the immigrants.
  const type_id root_type = table.info(individuals.front().tree.get_operations().front().id).return_type;
  std::vector<migrant> arrivals;
  std::vector<int> origins;
  // Taken in a fixed order, ring first, not in order of arrival, so the outcome does not depend on
  // timing.
  for (const link& source : sources) {
    const std::vector<std::byte> bytes =
        x.receive(source.rank, source.tag, "the emigrants of generation " + generation);
    try {
      for (auto& m : decode_migrants(table, program.get_config().case_count, bytes,
                                     x.header(kind::MIGRANTS, source.rank), x.config.migrants, root_type)) {
        arrivals.push_back(std::move(m));
        origins.push_back(source.rank);
      }
    } catch (const island_error& e) {
      x.fail("a bad message from rank " + std::to_string(source.rank) + " at generation " + generation + ": " +
             e.what());
    }
  }
  // Only after this may `message` be released.
  for (std::size_t d = 0; d < destinations.size(); ++d)
    x.wait(sends[d],
           "rank " + std::to_string(destinations[d].rank) + " to take the emigrants of generation " + generation);

  // Ranked before any replacement and from the worst up, so the first arrival takes the place of
  // the least fit. Immigrants are placed even where they are less fit than the individual they
  // replace.
  const std::vector<std::size_t> least_fit = ranked(individuals, false);
  for (std::size_t a = 0; a < arrivals.size(); ++a) {
    const std::size_t index = least_fit[a];
    individuals[index].tree = std::move(arrivals[a].ind.tree);
    individuals[index].fitness = arrivals[a].ind.fitness;
    // The errors per case move with the tree and its fitness, so that the three stay consistent
    // for this slot.
    std::copy(arrivals[a].errors.begin(), arrivals[a].errors.end(), program.case_errors(index).begin());
    report.immigrants.push_back({origins[a], index});
  }
  // The totals still describe the population before the exchange until this runs.
  recompute_statistics(program);
  return report;
}

// Collective: every rank sends its figures and its best individual, and rank 0 alone gets the
// summary. The population must not be empty, and its statistics must be up to date.
std::optional<generation_summary> island_model::gather() {
  exchange& x = *state;
  gp_program& program = x.program;
  const auto& individuals = program.get_current_pop().get_individuals();
  // The first of the fittest, in population order.
  const auto first_fittest = std::max_element(individuals.begin(), individuals.end(), [](const auto& a, const auto& b) {
    return a.fitness.selection_fitness() < b.fitness.selection_fitness();
  });
  const auto best = static_cast<std::size_t>(first_fittest - individuals.begin());
  std::uint64_t nodes = 0;
  for (const auto& ind : individuals) nodes += ind.tree.get_operations().size();
  std::vector<std::byte> mine;
  byte_writer out(mine);
  // The order of the fields from here to the individual is the order in which rank 0 reads them
  // below.
  detail::write_header(out, x.header(kind::FIGURES, x.rank));
  out.f64(program.get_population_stats().average_fitness.load());
  out.f64(program.get_population_stats().worst_fitness.load());
  out.u64(individuals.size());
  out.u64(nodes);
  write_individual(out, individuals[best]);

  const std::string what = "the figures of generation " + std::to_string(x.generation());
  const auto parts = x.gather_bytes(mine, what);
  // The other ranks are done once their part is delivered.
  if (x.rank != 0) return std::nullopt;
  std::vector<island_figures> islands;
  std::optional<individual> fittest;
  int best_rank = 0;
  double fitness_sum = 0;
  double node_sum = 0;
  double population_sum = 0;
  for (std::size_t r = 0; r < parts.size(); ++r) {
    try {
      byte_reader in(parts[r]);
      detail::read_header(in, x.header(kind::FIGURES, static_cast<int>(r)));
      island_figures figures;
      figures.generation = x.generation();
      figures.average_fitness = in.f64();
      figures.worst_fitness = in.f64();
      figures.population = in.u64();
      figures.nodes = in.u64();
      individual ind = read_individual(in, program.operators());
      // Bytes left over mean that the two sides disagree on the layout, so they count as an error
      // like a failed read.
      if (in.remaining() != 0) throw island_error(std::to_string(in.remaining()) + " bytes after the end");
      figures.best = ind.fitness;
      figures.best_size = ind.tree.get_operations().size();
      // Strictly greater, so the lowest rank wins a tie. The figures above are taken from `ind`
      // first, as it may be moved away here.
      if (!fittest || ind.fitness.selection_fitness() > fittest->fitness.selection_fitness()) {
        best_rank = static_cast<int>(r);
        fittest = std::move(ind);
      }
      // Weighted by population: averages of 0.2 over 100 individuals and 0.5 over 300 give (20 +
      // 150) / 400 = 0.425, not 0.35.
      fitness_sum += figures.average_fitness * static_cast<double>(figures.population);
      node_sum += static_cast<double>(figures.nodes);
      population_sum += static_cast<double>(figures.population);
      islands.push_back(figures);
    } catch (const std::runtime_error& e) {
      x.fail("a bad message from rank " + std::to_string(r) + " with " + what + ": " + e.what());
    }
  }
  // There is at least rank 0's own part, so `fittest` is set here.
  return generation_summary{std::move(islands), best_rank, std::move(*fittest), fitness_sum / population_sum,
                            node_sum / population_sum};
}

// Collective as well, so a rank with nothing to contribute still calls it, with an empty span.
// Rank 0 gets the individuals by rank, each rank's in the order given; the others get an empty
// population.
population_t island_model::gather_individuals(std::span<const individual> individuals) {
  exchange& x = *state;
  std::vector<std::byte> mine;
  byte_writer out(mine);
  detail::write_header(out, x.header(kind::INDIVIDUALS, x.rank));
  write_population(out, individuals);
  const std::string what = "the individuals gathered at generation " + std::to_string(x.generation());
  const auto parts = x.gather_bytes(mine, what);
  population_t all;
  for (std::size_t r = 0; r < parts.size(); ++r) {
    try {
      byte_reader in(parts[r]);
      detail::read_header(in, x.header(kind::INDIVIDUALS, static_cast<int>(r)));
      population_t part = read_population(in, x.program.operators());
      if (in.remaining() != 0) throw island_error(std::to_string(in.remaining()) + " bytes after the end");
      for (auto& ind : part) all.get_individuals().push_back(std::move(ind));
    } catch (const std::runtime_error& e) {
      x.fail("a bad message from rank " + std::to_string(r) + " with " + what + ": " + e.what());
    }
  }
  return all;
}

// Collective, like largest() below: each rank waits for the values of all, and all receive the
// same result.
std::uint64_t island_model::sum(std::uint64_t value) { return state->all_reduce(value, MPI_SUM); }

std::uint64_t island_model::largest(std::uint64_t value) { return state->all_reduce(value, MPI_MAX); }

}  // namespace mox::gp
