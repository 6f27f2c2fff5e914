// Saving a run to a checkpoint file and resuming it.
//
// The file is a 24-byte header followed by the contents:
//   bytes 0-7    the magic number "MOXGPCKP"
//   bytes 8-11   the format version (u32)
//   bytes 12-15  zlib's CRC-32 of bytes 16 to the end: the length and the contents
//   bytes 16-23  the length of the contents (u64)
// Integers are little-endian (serialize.h). The contents hold, in order: the
// value types (count, then name and size of each, in id order), the
// operators (count, then per operator whether it has a name, the name, its
// argument type ids, return type id and whether it is static), the settings
// of settings_of() (count, then each as a u64), and the state: generation,
// the calling thread's engine state, the statistics (overall, average, best,
// worst, the normalized fitness), the population (write_population), the
// per-case errors (count, then each as an f32 bit pattern) and the client's
// own state (count, then its bytes).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <mox/gp/fingerprint.h>
#include <mox/gp/program.h>
#include <mox/gp/serialize.h>
#include <mox/std/files.h>
#include <mox/std/logging.h>

namespace mox::gp {
namespace {

using check = checkpoint_error::check;

constexpr std::array<char, 8> MAGIC = {'M', 'O', 'X', 'G', 'P', 'C', 'K', 'P'};
constexpr std::uint32_t VERSION = 1;
constexpr std::size_t HEADER_SIZE = 24;
// The checksum covers the length and the contents, so that a damaged length
// is caught as well.
constexpr std::size_t CHECKED_FROM = 16;

[[noreturn]] void refuse(check failed, const std::filesystem::path& path, const std::string& what) {
  throw checkpoint_error(failed, "checkpoint '" + path.string() + "': " + what);
}

std::string error_text(int error) { return std::system_category().message(error); }

// Refuses a file of other value types (TYPES) or other operators (OPERATORS).
void compare(const operator_fingerprint& saved, const operator_fingerprint& own, const std::filesystem::path& path) {
  const auto difference = compare_fingerprints(saved, "the file", own, "the program");
  if (!difference) return;
  refuse(difference->where == fingerprint_difference::part::TYPES ? check::TYPES : check::OPERATORS, path,
         difference->what);
}

// A value that shapes the run, kept as a u64 (a chance as its bit pattern).
struct setting {
  enum class kind { COUNT, CHANCE, FLAG };
  const char* name;
  kind shown;
  std::uint64_t value;
};

std::vector<setting> settings_of(const prog_config_t& c, std::uint64_t seed) {
  using enum setting::kind;
  return {{"seed", COUNT, seed},
          {"population_size", COUNT, c.population_size},
          {"initial_min_tree_size", COUNT, c.initial_min_tree_size},
          {"initial_max_tree_size", COUNT, c.initial_max_tree_size},
          {"crossover_chance", CHANCE, std::bit_cast<std::uint64_t>(c.crossover_chance)},
          {"mutation_chance", CHANCE, std::bit_cast<std::uint64_t>(c.mutation_chance)},
          {"elites", COUNT, c.elites},
          {"try_mutation_on_crossover_failure", FLAG, c.try_mutation_on_crossover_failure},
          {"parallel_creation", FLAG, c.parallel_creation},
          {"max_tree_depth", COUNT, c.max_tree_depth},
          {"max_tree_size", COUNT, c.max_tree_size},
          {"max_variation_tries", COUNT, c.max_variation_tries},
          {"case_count", COUNT, c.case_count}};
}

std::string shown(setting::kind kind, std::uint64_t value) {
  switch (kind) {
    case setting::kind::CHANCE: {
      char text[32];
      std::snprintf(text, sizeof(text), "%.17g", std::bit_cast<double>(value));
      return text;
    }
    case setting::kind::FLAG:
      return value == 0 ? "false" : "true";
    case setting::kind::COUNT:
      break;
  }
  return std::to_string(value);
}

void compare_settings(byte_reader& in, const std::vector<setting>& own, const std::filesystem::path& path) {
  if (const std::uint64_t count = in.u64(); count != own.size())
    throw decode_error(std::to_string(count) + " settings, version " + std::to_string(VERSION) + " has " +
                       std::to_string(own.size()));
  for (const auto& s : own)
    if (const std::uint64_t saved = in.u64(); saved != s.value)
      refuse(check::CONFIGURATION, path,
             std::string("another configuration: ") + s.name + " is " + shown(s.shown, saved) + " in the file, " +
                 shown(s.shown, s.value) + " in the program");
}

std::vector<std::byte> read_file(const std::filesystem::path& path) {
  // Looked at before it is opened: opening a FIFO would wait for a writer.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    refuse(check::OPEN, path, "cannot read: not a regular file");
  files::descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) refuse(check::OPEN, path, "cannot open: " + error_text(errno));
  if (::fstat(file.get(), &status) != 0) refuse(check::OPEN, path, "cannot read: " + error_text(errno));
  if (!S_ISREG(status.st_mode)) refuse(check::OPEN, path, "cannot read: not a regular file");
  std::vector<std::byte> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuse(check::OPEN, path, "cannot read: " + error_text(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// Fills in the header of `file`, whose contents follow its first
// HEADER_SIZE bytes.
void seal(std::vector<std::byte>& file) {
  std::vector<std::byte> length;
  byte_writer(length).u64(file.size() - HEADER_SIZE);
  std::copy(length.begin(), length.end(), file.begin() + CHECKED_FROM);
  std::vector<std::byte> header;
  byte_writer out(header);
  out.bytes(std::as_bytes(std::span(MAGIC)));
  out.u32(VERSION);
  out.u32(crc32_of(std::span(file).subspan(CHECKED_FROM)));
  std::copy(header.begin(), header.end(), file.begin());
}

// The contents of a checkpoint whose header holds.
std::span<const std::byte> checked_contents(const std::filesystem::path& path, std::span<const std::byte> file) {
  const auto magic = std::as_bytes(std::span(MAGIC));
  const std::size_t compared = std::min(file.size(), magic.size());
  if (!std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(compared), magic.begin()))
    refuse(check::MAGIC, path, "wrong magic number: not a mox-gp checkpoint");
  if (file.size() < HEADER_SIZE)
    refuse(
        check::TRUNCATED, path,
        "truncated: " + std::to_string(file.size()) + " bytes, fewer than the header's " + std::to_string(HEADER_SIZE));
  byte_reader header(file.first(HEADER_SIZE));
  (void)header.bytes(magic.size());
  const std::uint32_t version = header.u32();
  const std::uint32_t expected = header.u32();
  const std::uint64_t length = header.u64();
  if (version != VERSION)
    refuse(check::VERSION, path,
           "unsupported format version " + std::to_string(version) + ", this build reads version " +
               std::to_string(VERSION));
  const std::size_t held = file.size() - HEADER_SIZE;
  if (length > held)
    refuse(check::TRUNCATED, path,
           "truncated: the header announces " + std::to_string(length) + " bytes of contents, the file holds " +
               std::to_string(held));
  if (length < held)
    refuse(check::CONTENTS, path,
           std::to_string(held - length) + " bytes after the " + std::to_string(length) + " announced");
  if (const std::uint32_t actual = crc32_of(file.subspan(CHECKED_FROM)); actual != expected)
    refuse(check::CHECKSUM, path,
           "bad checksum: the contents' CRC-32 is " + std::to_string(actual) + ", the header says " +
               std::to_string(expected));
  return file.subspan(HEADER_SIZE);
}

// What a checkpoint's state section holds, read in full before anything of
// the program changes.
struct saved_state {
  std::uint64_t generation = 0;
  std::uint64_t engine = 0;
  double overall = 0;
  double average = 0;
  double best = 0;
  double worst = 0;
  std::vector<double> normalized;
  population_t population;
  std::vector<float> errors;
  std::vector<std::byte> client;
};

saved_state read_state(byte_reader& in, gp_program& program) {
  saved_state state;
  state.generation = in.u64();
  state.engine = in.u64();
  state.overall = in.f64();
  state.average = in.f64();
  state.best = in.f64();
  state.worst = in.f64();
  state.normalized.resize(in.count("normalized fitness values"));
  for (auto& value : state.normalized) value = in.f64();
  state.population = read_population(in, program.operators());
  state.errors.resize(in.count("case errors"));
  for (auto& error : state.errors) error = in.f32();
  const auto client = in.bytes(in.count("bytes of the client's state"));
  state.client.assign(client.begin(), client.end());
  return state;
}

// Reads past a population that write_population wrote with the operators of
// `print`, checking what the skip depends on.
void skip_population(byte_reader& in, const operator_fingerprint& print) {
  for (std::uint64_t count = in.u64(), i = 0; i < count; ++i) {
    const std::uint64_t nodes = in.count("nodes");
    for (std::uint64_t node = 0; node < nodes; ++node) {
      const std::uint32_t id = in.u32();
      if (id >= print.operations.size())
        throw decode_error("individual " + std::to_string(i) + ": node " + std::to_string(node) + ": operator id " +
                           std::to_string(id) + ", the file has " + std::to_string(print.operations.size()));
      const auto& op = print.operations[id];
      if (!op.is_static) continue;
      if (op.result >= print.types.size())
        throw decode_error("operator " + std::to_string(id) + " returns type " + std::to_string(op.result) +
                           ", the file has " + std::to_string(print.types.size()));
      (void)in.bytes(print.types[op.result].size);
    }
    (void)read_fitness(in);
  }
}

}  // namespace

std::vector<std::byte> checkpoint_client_state(const std::filesystem::path& path) {
  const std::vector<std::byte> file = read_file(path);
  byte_reader in(checked_contents(path, file));
  try {
    const operator_fingerprint print = read_fingerprint(in);
    for (std::uint64_t settings = in.count("settings"); settings > 0; --settings) (void)in.u64();
    // The generation, the engine and the four statistics.
    (void)in.bytes(6 * sizeof(std::uint64_t));
    (void)in.bytes(sizeof(double) * in.count("normalized fitness values"));
    skip_population(in, print);
    (void)in.bytes(sizeof(float) * in.count("case errors"));
    const auto client = in.bytes(in.count("bytes of the client's state"));
    if (in.remaining() != 0) throw decode_error(std::to_string(in.remaining()) + " bytes after the client's state");
    return {client.begin(), client.end()};
  } catch (const decode_error& e) {
    refuse(check::CONTENTS, path, std::string("unreadable contents: ") + e.what());
  }
}

void gp_program::save_checkpoint(const std::filesystem::path& path, std::span<const std::byte> client_state) const {
  if (!evaluation_installed) refuse(check::STATE, path, "no run to save: generate_population or resume first");
  if (!next_pop.get_individuals().empty())
    refuse(check::STATE, path,
           "a next population is being made: save before create_next_generation or after next_generation");
  std::vector<std::byte> file(HEADER_SIZE);
  byte_writer out(file);
  write_fingerprint(out, fingerprint());
  const auto settings = settings_of(config, seed);
  out.u64(settings.size());
  for (const auto& s : settings) out.u64(s.value);
  out.u64(current_generation.load());
  out.u64(get_random().get_seed());
  out.f64(current_stats.overall_fitness.load());
  out.f64(current_stats.average_fitness.load());
  out.f64(current_stats.best_fitness.load());
  out.f64(current_stats.worst_fitness.load());
  out.u64(current_stats.normalized_fitness.size());
  for (const double value : current_stats.normalized_fitness) out.f64(value);
  write_population(out, current_pop);
  out.u64(errors.size());
  for (const float error : errors) out.f32(error);
  out.u64(client_state.size());
  out.bytes(client_state);
  seal(file);
  try {
    files::write_atomically(path, file);
  } catch (const std::exception& e) {
    refuse(check::WRITE, path, e.what());
  }
}

void gp_program::resume_run(const std::filesystem::path& path, type_id root_type,
                            std::function<void(tree_t&, fitness_t&, std::size_t)> fitness_function,
                            std::vector<std::byte>* client_state) {
  check_run(root_type);
  const std::vector<std::byte> file = read_file(path);
  byte_reader in(checked_contents(path, file));
  saved_state state;
  try {
    compare(read_fingerprint(in), fingerprint(), path);
    compare_settings(in, settings_of(config, seed), path);
    state = read_state(in, *this);
    if (in.remaining() != 0) throw decode_error(std::to_string(in.remaining()) + " bytes after the client's state");
  } catch (const decode_error& e) {
    refuse(check::CONTENTS, path, std::string("unreadable contents: ") + e.what());
  }
  const auto& individuals = state.population.get_individuals();
  if (individuals.size() != config.population_size)
    refuse(check::CONTENTS, path,
           "the population holds " + std::to_string(individuals.size()) + " individuals, population_size is " +
               std::to_string(config.population_size));
  for (std::size_t i = 0; i < individuals.size(); ++i)
    if (const type_id root = table.info(individuals[i].tree.get_operations().front().id).return_type; root != root_type)
      refuse(check::CONFIGURATION, path,
             "individual " + std::to_string(i) + " returns '" + std::string(system.get_type(root).name()) +
                 "', the root type asked for is '" + std::string(system.get_type(root_type).name()) + "'");
  if (state.errors.size() != individuals.size() * config.case_count)
    refuse(check::CONTENTS, path,
           std::to_string(state.errors.size()) + " case errors for " + std::to_string(individuals.size()) +
               " individuals of " + std::to_string(config.case_count) + " cases");

  // Nothing below throws: the program changes all at once or not at all.
  fitness.swap(fitness_function);
  current_pop = std::move(state.population);
  next_pop.clear();
  errors = std::move(state.errors);
  current_stats.overall_fitness.store(state.overall);
  current_stats.average_fitness.store(state.average);
  current_stats.best_fitness.store(state.best);
  current_stats.worst_fitness.store(state.worst);
  current_stats.normalized_fitness = std::move(state.normalized);
  current_generation.store(state.generation);
  get_random().set_seed(state.engine);
  if (client_state != nullptr) client_state->swap(state.client);
  evaluation_installed = true;
  MOX_INFO("Resumed generation %llu from checkpoint '%s'", static_cast<unsigned long long>(state.generation),
           path.c_str());
}

}  // namespace mox::gp
