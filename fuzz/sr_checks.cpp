/*
 * Runs untrusted bytes through the readers of tables, models and checkpoints, and then through the
 * code that uses what was read. Each check returns true when the input got all the way through and
 * false when it was turned down with one of the expected error types. Other exceptions are not
 * caught, so under a fuzzer they end the process and show as findings. The checkpoint check keeps
 * one fitted program and one temporary file for its whole life, so its calls must not overlap.
 */
#include "sr_checks.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <mox/gp/pareto.h>
#include <mox/gp/program.h>
#include <mox/gp/serialize.h>

#include "dataset.h"
#include "errors.h"
#include "fitness.h"
#include "model.h"
#include "ops.h"
#include "run_state.h"

namespace mox::fuzz {
namespace {

// A checkpoint's header: the magic number and the format version (12
// bytes), the CRC-32 of what follows it from byte 16 on, and the length of
// the contents (a u64 at byte 16).
constexpr std::size_t HEADER_BYTES = 24;
constexpr std::size_t KEPT_HEADER_BYTES = 12;
// More features make programs that cost more than they find.
constexpr std::size_t MAX_MODEL_FEATURES = 32;

// A file that can't be opened yields an empty string, not an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating matters because one path is rewritten for input after input: a shorter one must not
// keep the tail of a longer one. The stream closes on return, so the bytes can be read back at
// once.
void write_all(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

gp::pareto_archive_t archive() {
  return gp::pareto_archive_t([](const gp::individual& ind) { return ind.fitness.raw_fitness; });
}

}  // namespace

// Tries the text both with and without a header row; one reading that passes every step is enough
// for true. An input_error ends only the current attempt.
bool check_table(std::string_view text) {
  bool read = false;
  for (const bool header : {true, false}) {
    try {
      const sr::dataset all = sr::parse_dataset("fuzz.csv", text, {std::nullopt, {}, true, "feature", {{}, header}});
      if (all.columns.size() < 2) continue;
      // The first parse named no target and served to find the columns and the delimiter. This one
      // takes the last column as target and reuses that delimiter.
      const sr::dataset data =
          sr::parse_dataset("fuzz.csv", text, {all.columns.back(), {}, true, "feature", {all.delimiter, header}});
      sr::check_target_varies(data, "training");
      const sr::row_split split = sr::split_rows(data.rows(), 0.25, 1, data.file);
      const sr::dataset train = sr::select_rows(data, split.train);
      const std::optional<sr::dataset> test = sr::select_rows(data, split.test);
      (void)sr::identify(train, std::nullopt, test);
      (void)sr::case_table(train).target_variance();
      read = true;
    } catch (const sr::input_error&) {
    }
  }
  return read;
}

bool check_model(std::string_view text) {
  try {
    const sr::model m = sr::parse_model("fuzz.json", text);
    // Size and operator names are checked before the program is built from them, so such models
    // are turned down early.
    if (m.features.size() > MAX_MODEL_FEATURES) return false;
    for (const auto& op : m.ops)
      if (!sr::is_operator(op)) return false;
    sr::sr_program sr(m.features, m.ops, m.functions, 0, gp::prog_config_t().set_thread_count(1), 0, 0);
    const gp::tree_t tree = sr.read(m.tree, "fuzz.json: tree");
    sr::dataset rows;
    rows.features = m.features;
    // One column of four values per feature. 1e30f is finite, but its square exceeds the float
    // range, so overflow is exercised too.
    rows.x.assign(m.features.size(), {0.5f, -1.0f, 2.0f, 1e30f});
    for (std::size_t r = 0; r < 4; ++r) rows.lines.push_back(r + 2);
    (void)sr::case_table(rows).predict(tree, m.scale);
    (void)sr.write(tree);
    (void)sr::export_model(sr.program().operators(), sr.codecs(), tree, m, sr::builtin_language("infix"));
    return true;
  } catch (const sr::input_error&) {
    return false;
  }
}

// The fixed fit: 16 rows of y = x^2 + 1, 8 individuals, one thread.
struct checkpoint_check::fit {
  fit() {
    data.file = "fuzz.csv";
    data.columns = {"x", "y"};
    data.features = {"x"};
    data.target = "y";
    data.x.resize(1);
    for (int r = 0; r < 16; ++r) {
      const float x = static_cast<float>(r) / 4 - 2;
      data.x[0].push_back(x);
      data.y.push_back(static_cast<double>(x) * x + 1);
      data.lines.push_back(static_cast<std::size_t>(r) + 2);
    }
    data.file_rows = 16;
    config.data_file = data.file;
    config.target = data.target;
    config.population = 8;
    config.ops = sr::parse_ops(sr::DEFAULT_OPS);
    gp::prog_config_t engine;
    engine.set_mutation(mutation);
    engine.set_pop_size(config.population).set_thread_count(1).set_initial_max_tree_size(4);
    program = std::make_unique<sr::sr_program>(data.features, config.ops, *sr::accuracy_of(config.functions),
                                               config.seed, engine, -2, 2);
    table = std::make_unique<sr::case_table>(data);
    fitness = std::make_unique<sr::scaled_mse_fitness>(sr::scaled_mse_fitness{*table});
    identity = sr::identify(data, std::nullopt, std::nullopt);
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    file = std::filesystem::temp_directory_path() / ("mox-sr-fuzz-" + std::to_string(::getpid()) + ".ckpt");

    gp::gp_program& engine_program = program->program();
    engine_program.generate_population(program->value_type(), *fitness);
    sr::run_state state;
    state.data = identity;
    gp::pareto_archive_t front = archive();
    front.update(engine_program.get_current_pop(), 0);
    engine_program.save_checkpoint(file, sr::encode_state(config, *program, state, front));
    // Bytes 0 to 11 are kept for every later file and the contents from byte 24 on become the
    // seed. The checksum and length between them are dropped, since check() computes both afresh
    // for each input.
    const std::string saved = read_all(file);
    header = saved.substr(0, KEPT_HEADER_BYTES);
    seed = saved.substr(HEADER_BYTES);
  }

  ~fit() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }

  fit(const fit&) = delete;
  fit& operator=(const fit&) = delete;

  sr::dataset data;
  sr::fit_config config;
  gp::mutation_t mutation;
  std::unique_ptr<sr::sr_program> program;
  std::unique_ptr<sr::case_table> table;
  std::unique_ptr<sr::scaled_mse_fitness> fitness;
  sr::data_identity identity;
  std::filesystem::path file;
  std::string header;
  std::string seed;
};

checkpoint_check::checkpoint_check() : state(std::make_unique<fit>()) {}

// Defaulted here, where fit is a complete type, because deleting it through the pointer requires
// that.
checkpoint_check::~checkpoint_check() = default;

std::string checkpoint_check::seed_contents() const { return state->seed; }

bool checkpoint_check::check(std::string_view contents) const {
  // The header the engine expects: the checksum covers the length and the
  // contents, so that any input gets past it.
  std::vector<std::byte> checked;
  gp::byte_writer(checked).u64(contents.size());
  const auto bytes = std::as_bytes(std::span(contents.data(), contents.size()));
  checked.insert(checked.end(), bytes.begin(), bytes.end());
  std::vector<std::byte> file(state->header.size());
  std::transform(state->header.begin(), state->header.end(), file.begin(), [](char c) { return std::byte(c); });
  // The checksum lands at bytes 12 to 15, ahead of the length and contents. For 5 bytes of
  // contents, checked holds 8 + 5 = 13 bytes and the file 12 + 4 + 13 = 29.
  gp::byte_writer(file).u32(gp::crc32_of(checked));
  file.insert(file.end(), checked.begin(), checked.end());
  write_all(state->file, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));

  gp::gp_program& program = state->program->program();
  try {
    sr::check_checkpoint_data(state->file, state->identity);
    std::vector<std::byte> saved;
    // Resuming reuses the program of earlier calls; saved receives the caller's state, which
    // decode_state then reads into a fresh front.
    program.resume(state->file, state->program->value_type(), *state->fitness, &saved);
    gp::pareto_archive_t front = archive();
    (void)sr::decode_state(saved, state->config, *state->program, front, state->file);
    program.evaluate_fitness();
    return true;
  } catch (const sr::input_error&) {
    return false;
  } catch (const gp::checkpoint_error&) {
    return false;
  }
}

}  // namespace mox::fuzz
