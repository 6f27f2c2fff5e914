// moxsr._moxsr: the Python face of mox-sr's fit. The estimator
// (moxsr/_estimator.py) checks its input with scikit-learn's helpers and hands
// the arrays here; the fit is the command line's (fit.h: the same fit_run, on
// rows handed over instead of read by load_inputs), run with the GIL
// released, and its result comes back as the model.json text that
// `mox-sr predict` reads, from which Models predicts and exports.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <mox/std/files.h>
#include <mox/std/logging.h>

#include "errors.h"
#include "fit.h"
#include "fitness.h"
#include "input_file.h"
#include "model.h"
#include "ops.h"
#include "report.h"

namespace py = pybind11;

namespace mox::sr {
namespace {

using float_rows = py::array_t<float, py::array::c_style | py::array::forcecast>;
using doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// What the rows are called in messages.
constexpr const char* ROWS_NAME = "X";

// The rows of `X` (rows x features.size() values) as a table of those
// features, without a target.
dataset table_of(const float_rows& X, std::vector<std::string> features) {
  if (X.ndim() != 2 || static_cast<std::size_t>(X.shape(1)) != features.size())
    throw input_error(std::string(ROWS_NAME) + " must have " + std::to_string(features.size()) + " columns");
  const auto rows = static_cast<std::size_t>(X.shape(0));
  dataset data;
  data.file = ROWS_NAME;
  data.columns = features;
  data.features = std::move(features);
  // The table holds the features column by column.
  const auto values = X.unchecked<2>();
  data.x.assign(data.features.size(), std::vector<float>(rows));
  for (std::size_t f = 0; f < data.features.size(); ++f)
    for (std::size_t r = 0; r < rows; ++r)
      data.x[f][r] = values(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(f));
  data.file_rows = rows;
  for (std::size_t r = 0; r < rows; ++r) {
    data.lines.push_back(r + 1);
    data.indexes.push_back(r);
  }
  return data;
}

// The settings of a fit from the estimator's dictionary, whose keys are
// fit_config's names.
fit_config config_of(const py::dict& settings) {
  fit_config config;
  config.data_file = ROWS_NAME;
  config.test_fraction = 0;
  config.population = settings["population"].cast<std::size_t>();
  config.evaluations = settings["evaluations"].cast<std::uint64_t>();
  config.generations = settings["generations"].cast<std::size_t>();
  config.sample_rows = settings["sample_rows"].cast<std::size_t>();
  config.time_limit = settings["time_limit"].cast<double>();
  config.ops = settings["ops"].cast<std::vector<std::string>>();
  config.max_size = settings["max_size"].cast<std::size_t>();
  config.max_depth = settings["max_depth"].cast<std::size_t>();
  config.selection = settings["selection"].cast<std::string>();
  config.tournament_size = settings["tournament_size"].cast<std::size_t>();
  config.optimise_steps = settings["optimise_steps"].cast<std::size_t>();
  config.restart_after = settings["restart_after"].cast<std::size_t>();
  config.select = settings["select"].cast<std::string>();
  config.validation_fraction = settings["validation_fraction"].cast<double>();
  config.seed = settings["seed"].cast<std::uint64_t>();
  config.threads = settings["threads"].cast<std::size_t>();
  return config;
}

// A file of its own in the temporary folder, removed with the object: where
// the checkpoint of a warm start passes.
class temporary_file {
 public:
  temporary_file() {
    std::string pattern = (std::filesystem::temp_directory_path() / "moxsr-state-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot make a file in " + pattern);
    ::close(fd);
    name = pattern;
  }
  ~temporary_file() {
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  [[nodiscard]] const std::string& path() const noexcept { return name; }

 private:
  std::string name;
};

// The message of a fault of the checkpoint that a warm start resumes from,
// which names its temporary file: in the words of the estimator.
std::string warm_start_message(std::string message, const std::string& file) {
  for (const std::string& prefix : {"--resume: checkpoint '" + file + "'", "--resume: " + file, file})
    if (const auto at = message.find(prefix); at != std::string::npos)
      return message.replace(at, prefix.size(), "warm_start: the last fit");
  return message;
}

// What the fit tells Python while it runs, and asks it: the progress lines
// go to `progress` (None for none), and Ctrl-C, or an exception that a hook
// raised, asks it to stop. Each call takes the GIL for itself.
class python_hooks {
 public:
  explicit python_hooks(py::object progress) : progress(std::move(progress)) {}

  [[nodiscard]] fit_hooks hooks() {
    return {[this](const generation_record& r) { report(r); }, [this] { return stop(); }};
  }

  // The Python exception that stopped the fit, if one did.
  [[nodiscard]] std::optional<py::error_already_set>& error() noexcept { return raised; }

 private:
  void report(const generation_record& r) {
    if (raised) return;
    py::gil_scoped_acquire gil;
    if (progress.is_none()) return;
    try {
      progress(progress_line(r));
    } catch (py::error_already_set& e) {
      raised.emplace(std::move(e));
    }
  }

  int stop() {
    if (raised) return SIGINT;
    py::gil_scoped_acquire gil;
    // Runs Python's handlers of the signals that arrived meanwhile (in the
    // main thread): Ctrl-C raises KeyboardInterrupt there.
    if (PyErr_CheckSignals() != 0) {
      raised.emplace();
      return SIGINT;
    }
    return 0;
  }

  py::object progress;
  std::optional<py::error_already_set> raised;
};

// fit()
//
// The fit of `settings` on the rows of X with the target y (and the weights
// where given), its variables named `features` and its target `target`: a
// dict of "model" (the model.json text), "generations" (the last generation
// evaluated), "evaluations" (the trees evaluated), "interrupted" (whether Ctrl-C stopped it; the model is then
// the best so far) and "state" (with `keep_state`, the bytes that a later fit
// continues from; else None). With `state`, the fit continues from the one
// that left it. Raises ValueError for bad input, and KeyboardInterrupt when
// Ctrl-C came before a generation was done.
py::dict fit(const py::dict& settings, const float_rows& X, const doubles& y, const std::optional<doubles>& weights,
             std::vector<std::string> features, std::string target, py::object progress,
             const std::optional<py::bytes>& state, bool keep_state) {
  fit_config config = config_of(settings);
  config.target = target;
  config.features = features;
  dataset data = table_of(X, std::move(features));
  data.target = target;
  data.columns.push_back(std::move(target));
  if (static_cast<std::size_t>(y.size()) != data.rows() ||
      (weights && static_cast<std::size_t>(weights->size()) != data.rows()))
    throw input_error("y and the weights must have a value for every row of X");
  data.y.assign(y.data(), y.data() + y.size());
  if (weights) data.w.assign(weights->data(), weights->data() + weights->size());
  std::optional<temporary_file> resume;
  std::optional<temporary_file> checkpoint;
  if (state) {
    resume.emplace();
    files::write_atomically(resume->path(), std::string(*state));
    config.resume = resume->path();
  }
  if (keep_state) {
    checkpoint.emplace();
    config.checkpoint = checkpoint->path();
    config.checkpoint_every = std::numeric_limits<std::size_t>::max();
  }
  python_hooks hooks(std::move(progress));
  std::optional<std::string> model;
  std::uint64_t generation = 0;
  std::uint64_t evaluations = 0;
  try {
    py::gil_scoped_release released;
    fit_run run(config, hold_out_validation(std::move(data), std::nullopt, config));
    run.evolve(hooks.hooks());
    generation = run.generation();
    evaluations = run.evaluations();
    if (run.evaluated()) model = models_json(config, run.assemble_result()).dump(2) + "\n";
  } catch (const input_error& e) {
    if (!resume) throw;
    throw input_error(warm_start_message(e.what(), resume->path()));
  }
  const bool interrupted = hooks.error() && hooks.error()->matches(PyExc_KeyboardInterrupt);
  if (hooks.error() && (!interrupted || !model)) throw std::move(*hooks.error());
  py::dict out;
  out["model"] = *model;
  out["generations"] = generation;
  out["evaluations"] = evaluations;
  out["interrupted"] = interrupted;
  out["state"] = checkpoint ? py::object(py::bytes(read_input(checkpoint->path()))) : py::object(py::none());
  return out;
}

// The models of a model.json text: the selected one and the front's entries,
// read into an operator table of their own, as the estimator uses them.
class models_file {
 public:
  // The models of `text`, called `what` in messages.
  models_file(const std::string& text, const std::string& what)
      : file(parse_model_file(what, text)),
        operators(file.selected.features, file.selected.ops, file.selected.functions, what),
        text(text) {
    // A file of version 1 holds the selected model alone.
    if (file.front.empty())
      file.front.push_back({file.size.value_or(0), file.selected.tree, file.selected.scale, {}, {}});
    for (std::size_t i = 0; i < file.front.size(); ++i) {
      trees.push_back(operators.read(file.front[i].tree, what + ": tree"));
      if (file.front[i].size == 0) file.front[i].size = trees.back().get_operations().size();
      if (file.front[i].tree == file.selected.tree && (!file.size || *file.size == file.front[i].size)) chosen = i;
    }
  }

  [[nodiscard]] const model_file& models() const noexcept { return file; }
  [[nodiscard]] std::size_t selected() const noexcept { return chosen; }

  // Entry `index`'s predictions for the rows of X.
  [[nodiscard]] py::array_t<double> predict(const float_rows& X, std::size_t index) const {
    std::vector<double> predicted;
    {
      py::gil_scoped_release released;
      predicted = case_table(table_of(X, file.selected.features)).predict(trees.at(index), file.front[index].scale);
    }
    return py::array_t<double>(static_cast<py::ssize_t>(predicted.size()), predicted.data());
  }

  // Entry `index` in the built-in export language `language`.
  [[nodiscard]] std::string export_entry(const std::string& language, std::size_t index) const {
    model m = file.selected;
    m.tree = file.front.at(index).tree;
    m.scale = file.front[index].scale;
    return operators.export_model(trees[index], m, builtin_language(language));
  }

  [[nodiscard]] const std::string& json() const noexcept { return text; }

 private:
  model_file file;
  model_operators operators;
  std::string text;
  std::vector<gp::tree_t> trees;
  std::size_t chosen = 0;
};

py::object optional_float(const std::optional<double>& value) {
  return value ? py::object(py::float_(*value)) : py::object(py::none());
}

py::list entries_of(const model_file& file) {
  py::list entries;
  for (const auto& entry : file.front) {
    py::dict e;
    e["size"] = entry.size;
    e["tree"] = entry.tree;
    e["intercept"] = entry.scale.intercept;
    e["slope"] = entry.scale.slope;
    e["train_rmse"] = optional_float(entry.train_rmse);
    e["validation_rmse"] = optional_float(entry.validation_rmse);
    entries.append(std::move(e));
  }
  return entries;
}

}  // namespace
}  // namespace mox::sr

PYBIND11_MODULE(_moxsr, m) {
  using namespace mox::sr;
  m.doc() = "mox-sr's fit and models, for the moxsr package";
  // The engine's log records are no business of a Python session.
  mox::logging::setLogToConsole(false);
  py::register_exception<input_error>(m, "InputError", PyExc_ValueError);

  m.attr("DEFAULT_OPS") = std::string(DEFAULT_OPS);
  m.def("operator_names", [] {
    std::vector<std::string> names;
    for (const auto name : operator_names()) names.emplace_back(name);
    return names;
  });
  m.def("languages", [] {
    std::vector<std::string> names;
    for (const auto& language : builtin_languages()) names.push_back(language.first);
    return names;
  });
  m.def("fit", &fit, py::arg("settings"), py::arg("X"), py::arg("y"), py::arg("weights"), py::arg("features"),
        py::arg("target"), py::arg("progress"), py::arg("state"), py::arg("keep_state"));
  m.def(
      "read_file", [](const std::string& path) { return read_input(path); }, py::arg("path"),
      "The text of a file, as mox-sr reads its inputs");
  m.def(
      "write_file", [](const std::string& path, const std::string& text) { mox::files::write_atomically(path, text); },
      py::arg("path"), py::arg("text"), "Writes a file whole, through a temporary file renamed into place");

  py::class_<models_file>(m, "Models")
      .def(py::init<const std::string&, const std::string&>(), py::arg("text"), py::arg("what"))
      .def_property_readonly("target", [](const models_file& f) { return f.models().selected.target; })
      .def_property_readonly("features", [](const models_file& f) { return f.models().selected.features; })
      .def_property_readonly("ops", [](const models_file& f) { return f.models().selected.ops; })
      .def_property_readonly("select", [](const models_file& f) { return f.models().select.value_or("best"); })
      .def_property_readonly("selected", &models_file::selected)
      .def_property_readonly("entries", [](const models_file& f) { return entries_of(f.models()); })
      .def("predict", &models_file::predict, py::arg("X"), py::arg("index"))
      .def("export", &models_file::export_entry, py::arg("language"), py::arg("index"))
      .def("json", &models_file::json);
}
