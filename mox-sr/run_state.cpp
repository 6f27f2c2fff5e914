/*
 * Turns the progress of a fit into JSON bytes for a checkpoint and back. Saving writes the
 * settings that shape the run, the identity of the data, the generation records, the totals and
 * the archive. Resuming takes two steps: the data check reads only the stored identity, then
 * decoding compares the settings and rebuilds the records and the archive. Decoding returns the
 * stored identity without comparing it, so the data check has to be made separately. Writers and
 * readers come in pairs and must change together.
 */
#include "run_state.h"

#include <zlib.h>

#include <bit>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include <mox/gp/program.h>

#include "errors.h"
#include "json_values.h"
#include "report.h"
#include "text.h"

namespace mox::sr {
namespace {

using json = nlohmann::ordered_json;

// The settings that a resumed fit may change: how long it runs, on how many
// threads, which model it hands over and what it writes. The data is
// compared by its identity, not by the paths it was read from.
constexpr const char* FREE_SETTINGS[] = {"evaluations", "generations",
                                         "time_limit",  "out",
                                         "plot",        "export_template",
                                         "checkpoint",  "checkpoint_every",
                                         "resume",      "quiet",
                                         "select",      "select_tolerance",
                                         "data",        "test",
                                         "delimiter",   "header"};

// Starts from all of config_json and removes the free settings, so a new setting counts as shaping
// the run until it is listed above. Erasing a name that config_json lacks, such as quiet, does
// nothing.
json shaping_settings(const fit_config& config) {
  json settings = config_json(config);
  for (const char* name : FREE_SETTINGS) settings.erase(name);
  return settings;
}

// An invalid tree's errors are infinite.
json real(double value) { return real_json<json>(value); }

json fitness_json(const gp::fitness_t& f) {
  return {{"raw", real(f.raw_fitness)},
          {"standardized", real(f.standardized_fitness)},
          {"adjusted", real(f.adjusted_fitness)},
          {"hits", f.hits}};
}

gp::fitness_t fitness_from(const json& j) {
  gp::fitness_t f;
  f.raw_fitness = real_at(j, "raw");
  f.standardized_fitness = real_at(j, "standardized");
  f.adjusted_fitness = real_at(j, "adjusted");
  f.hits = integer_at<std::int64_t>(j, "hits");
  return f;
}

json individual_json(sr_program& sr, const gp::individual& ind) {
  return {{"tree", sr.write(ind.tree)}, {"fitness", fitness_json(ind.fitness)}};
}

// The tree is parsed from its text, but its fitness is restored as saved, so nothing is evaluated
// again. `sr` must know the operators and features that the text names.
gp::individual individual_from(sr_program& sr, const json& j, const std::string& file) {
  gp::individual ind(sr.read(j.at("tree").get<std::string>(), file));
  ind.fitness = fitness_from(j.at("fitness"));
  return ind;
}

// A measure that may be missing or not finite: null, or its shortest text.
json optional_json(const std::optional<double>& value) { return value ? json(shortest(*value)) : json(nullptr); }

// The value is stored as text because JSON numbers cannot be infinite or NaN; strtod reads "inf"
// and "nan" as well as ordinary numbers.
std::optional<double> optional_from(const json& j) {
  if (j.is_null()) return std::nullopt;
  return std::strtod(j.get<std::string>().c_str(), nullptr);
}

// An array without keys: record_from reads the same eleven values by position, 0 to 10. A field
// inserted in the middle would shift those after it, and older checkpoints would be misread.
json record_json(const generation_record& r) {
  return {r.generation,
          real(r.best_rmse),
          real(r.best_r2),
          real(r.best_fitness),
          real(r.mean_fitness),
          r.best_size,
          real(r.mean_size),
          real(r.evaluations_per_second),
          real(r.elapsed_seconds),
          optional_json(r.best_validation_rmse),
          optional_json(r.best_test_rmse)};
}

generation_record record_from(const json& j) {
  generation_record r;
  r.generation = integer_at<std::size_t>(j, 0);
  r.best_rmse = real_at(j, 1);
  r.best_r2 = real_at(j, 2);
  r.best_fitness = real_at(j, 3);
  r.mean_fitness = real_at(j, 4);
  r.best_size = integer_at<std::size_t>(j, 5);
  r.mean_size = real_at(j, 6);
  r.evaluations_per_second = real_at(j, 7);
  r.elapsed_seconds = real_at(j, 8);
  r.best_validation_rmse = optional_from(j.at(9));
  r.best_test_rmse = optional_from(j.at(10));
  return r;
}

json identity_json(const data_identity& d) {
  return {{"target", d.target}, {"features", d.features}, {"rows", d.rows}, {"checksum", d.checksum}};
}

data_identity identity_from(const json& j) {
  return {j.at("target").get<std::string>(), j.at("features").get<std::vector<std::string>>(),
          integer_at<std::size_t>(j, "rows"), integer_at<std::uint32_t>(j, "checksum")};
}

// The little-endian bytes of `value` added to a CRC-32.
template <typename T>
std::uint32_t crc_of(std::uint32_t crc, T value) {
  // The value's bits are shifted out lowest byte first, so the checksum does not depend on the
  // machine's byte order: the float 1.0 has the bits 3F800000 and feeds 00 00 80 3F. T must be 4
  // or 8 bytes wide, or the cast does not compile. Bits are compared, not values, so 0.0 and -0.0
  // count as different.
  const auto bits = std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(value);
  unsigned char bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  return static_cast<std::uint32_t>(::crc32_z(crc, bytes, sizeof(T)));
}

// What differs between the data of a checkpoint and the data now, or empty.
std::string data_difference(const data_identity& saved, const data_identity& now) {
  // Only the first difference is reported, from the broadest to the finest. The checksum comes
  // last because its message presumes that the names and the row count agree. Features are
  // compared in order, so x, y differs from y, x.
  if (saved.target != now.target)
    return "the target is " + in_quotes(saved.target) + " in the checkpoint, " + in_quotes(now.target) + " now";
  if (saved.features != now.features)
    return "the features are " + listed(saved.features) + " in the checkpoint, " + listed(now.features) + " now";
  if (saved.rows != now.rows)
    return std::to_string(saved.rows) + " rows in the checkpoint, " + std::to_string(now.rows) + " now";
  if (saved.checksum != now.checksum)
    return "the " + std::to_string(now.rows) + " rows hold other values (CRC-32 " + std::to_string(saved.checksum) +
           " in the checkpoint, " + std::to_string(now.checksum) + " now)";
  return {};
}

json parsed_state(std::span<const std::byte> bytes) {
  // With exceptions turned off, bad text gives a discarded value, which is not an object; both
  // callers test for that.
  return json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), nullptr, false);
}

}  // namespace

data_identity identify(const dataset& train, const std::optional<dataset>& validation,
                       const std::optional<dataset>& test) {
  data_identity identity{train.target, train.features, 0, static_cast<std::uint32_t>(::crc32_z(0, nullptr, 0))};
  // One running CRC covers the sets in this order, and within a set the features, then the
  // targets, then the weights. The order is part of the checkpoint format: changing it would make
  // unchanged data look different. 80 training and 20 test rows are recorded as 100 rows.
  for (const dataset* rows : {&train, validation ? &*validation : nullptr, test ? &*test : nullptr}) {
    if (rows == nullptr) continue;
    identity.rows += rows->rows();
    // Row after row, as the table's file holds them.
    for (std::size_t r = 0; r < rows->rows(); ++r)
      for (const auto& column : rows->x) identity.checksum = crc_of(identity.checksum, column[r]);
    for (const double value : rows->y) identity.checksum = crc_of(identity.checksum, value);
    for (const double value : rows->w) identity.checksum = crc_of(identity.checksum, value);
  }
  return identity;
}

void check_checkpoint_data(const std::string& file, const data_identity& now) {
  std::vector<std::byte> bytes;
  try {
    bytes = gp::checkpoint_client_state(file);
  } catch (const gp::checkpoint_error& e) {
    throw input_error(std::string("--resume: ") + e.what());
  }
  const json j = parsed_state(bytes);
  if (!j.is_object() || !j.contains("settings")) throw input_error(file + ": not a checkpoint of mox-sr fit");
  const auto data = j.find("data");
  if (data == j.end())
    throw input_error(file + ": made by an earlier mox-sr, which did not record its data: start the run afresh");
  std::string difference;
  try {
    difference = data_difference(identity_from(*data), now);
  } catch (const std::exception& e) {
    throw input_error(file + ": a damaged checkpoint of mox-sr fit (" + bounded(e.what()) + ")");
  }
  // Thrown outside the try block, whose handler takes any std::exception and would report other
  // data as a damaged checkpoint.
  if (!difference.empty()) throw input_error(file + ": made from other data: " + difference);
}

std::vector<std::byte> encode_state(const fit_config& config, sr_program& sr, const run_state& state,
                                    const gp::pareto_archive_t& archive) {
  json generations = json::array();
  for (const auto& r : state.generations) generations.push_back(record_json(r));
  json entries = json::array();
  // Each entry keeps the generation it was found in beside its tree and fitness, because
  // decode_state hands that number back to the archive.
  for (const auto& e : archive.entries()) {
    json entry = individual_json(sr, e.ind);
    entry["generation"] = e.generation;
    entries.push_back(std::move(entry));
  }
  const json j = {{"settings", shaping_settings(config)},
                  {"data", identity_json(state.data)},
                  {"generations", std::move(generations)},
                  {"evaluations", state.evaluations},
                  {"literal_evaluations", state.literal_evaluations},
                  {"seconds", state.seconds},
                  {"archive", std::move(entries)}};
  // A path need not be UTF-8: its stray bytes are kept as U+FFFD.
  const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::vector<std::byte> bytes(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<std::byte>(text[i]);
  return bytes;
}

run_state decode_state(std::span<const std::byte> bytes, const fit_config& config, sr_program& sr,
                       gp::pareto_archive_t& archive, const std::string& file) {
  const json j = parsed_state(bytes);
  if (j.is_discarded() || !j.is_object() || !j.contains("settings"))
    throw input_error(file + ": not a checkpoint of mox-sr fit");
  const json& saved = j.at("settings");
  const json own = shaping_settings(config);
  // A setting added since the checkpoint was made takes its present
  // default, so that older checkpoints resume (not always as the older
  // mox-sr would have gone on: it never restarted a population).
  const json defaults = shaping_settings(fit_config{});
  // Walks the present settings, so one that only the checkpoint has is ignored. If the checkpoint
  // lacks restart_after, for example, the resume goes on when the present value equals the
  // default, and otherwise fails with "none in the checkpoint".
  for (const auto& [name, value] : own.items())
    if (const auto found = saved.find(name); found == saved.end() ? value != defaults.at(name) : *found != value)
      throw input_error(file + ": made with another " + name + " (" +
                        (found != saved.end() ? found->dump() : std::string("none")) + " in the checkpoint, " +
                        value.dump() + " now)");
  // Trees are read only after the settings agreed, as their text depends on the operators chosen.
  // The archive is filled in place, so a throw part way leaves in it the entries added so far.
  try {
    run_state state;
    for (const auto& r : j.at("generations")) state.generations.push_back(record_from(r));
    state.evaluations = integer_at<std::size_t>(j, "evaluations");
    state.literal_evaluations = integer_at<std::uint64_t>(j, "literal_evaluations");
    state.seconds = real_at(j, "seconds");
    // One at a time, so that every entry stays with its own generation; none
    // dominates another, so each is added.
    for (const auto& e : j.at("archive")) {
      gp::population_t one;
      one.get_individuals().push_back(individual_from(sr, e, file));
      archive.update(one, integer_at<std::uint64_t>(e, "generation"));
    }
    state.data = identity_from(j.at("data"));
    return state;
  } catch (const json::exception& e) {
    // Missing keys and wrong types raise the library's exception, while the helpers of
    // json_values.h have their own type, hence two handlers with one message.
    throw input_error(file + ": a damaged checkpoint of mox-sr fit (" + bounded(e.what()) + ")");
  } catch (const bad_json_value& e) {
    throw input_error(file + ": a damaged checkpoint of mox-sr fit (" + std::string(e.what()) + ")");
  }
}

}  // namespace mox::sr
