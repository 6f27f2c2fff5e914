// The README's snippets, each in the context it describes, with what it
// promises checked; check_snippets.py holds the README's text against this
// file and run.cpp.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/column_table.h>
#include <mox/gp/float_ops.h>
#include <mox/gp/program.h>
#include <mox/parse/templating.h>
#include <mox/std/logging.h>

#include "snippet_program.h"
#include "test_util.h"

namespace mox::gp::readme {
namespace {

// The README's variable bound to a column.
namespace by_columns {
// Hides the row of snippet_program.h inside this namespace. columns points to an array of column
// pointers, and index picks the same position in whichever column is read.
struct row {  // the per-case path's context
  const float* const* columns;
  std::size_t index;
};
// The function and with_column() must name the same column, here 0; otherwise evaluation by case
// and by column would read different data.
const operation_t x = operation_t([](const row& r) { return r.columns[0][r.index]; }, "x").with_column(0);
}  // namespace by_columns

// Evaluates the generated trees by case, by batch and by chunks, and expects exactly equal floats.
// The checks sit in the fitness function, so they run while generate_population() scores the
// trees.
TEST(ReadmeSnippets, ColumnsAreReadWhereTheyLie) {
  using by_columns::row;
  type_provider types;
  types.register_type<float>();
  gp_program program(types, 42, prog_config_t().set_pop_size(20).set_thread_count(1));
  operator_builder<row> builder(types);
  builder.add_operator(float_ops::add).add_operator(float_ops::mul).add_operator(float_ops::sin);
  // lit takes no context and can be shared with the other snippets. The x of snippet_program.h
  // reads a different row type, hence the qualified name.
  builder.add_operator(by_columns::x).add_operator(lit, true);
  program.set_operations(builder.build());
  std::vector<float> xs;
  for (int i = 0; i < 600; ++i) xs.push_back(static_cast<float>(i) / 100.0f - 3.0f);
  // A named pointer, because the row below needs its address as its array of columns. It points
  // into xs, which must not grow from here on.
  const float* const column_of_x = xs.data();
  auto fitness = [&](tree_t& tree, fitness_t& fit, std::size_t) {
    std::vector<float> values(xs.size());
    std::vector<float> chunks;
    const std::vector<table_column> columns = {table_column::of<float>(xs)};
    tree.evaluate_batch<float>(column_table<row>(columns, xs.size()), std::span<float>(values));
    double sum = 0;  // folded chunk by chunk as they come
    const auto fold = [&](std::size_t, std::span<const float> chunk) {
      for (const float v : chunk) sum += v;
    };
    tree.evaluate_chunks<float>(column_table<row>(columns, xs.size()), fold);
    tree.evaluate_chunks<float>(column_table<row>(columns, xs.size()),
                                [&](std::size_t first, std::span<const float> chunk) {
                                  // The values received so far must equal the start of the new
                                  // chunk, which proves that chunks arrive in order, without gaps
                                  // or overlaps.
                                  EXPECT_EQ(chunks.size(), first);
                                  chunks.insert(chunks.end(), chunk.begin(), chunk.end());
                                });
    double expected = 0;
    // Adds in the same order and also in double, so the sums can be compared exactly; another
    // order could round differently.
    for (const float v : chunks) expected += v;
    EXPECT_EQ(expected, sum);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      row r{&column_of_x, i};
      EXPECT_EQ(tree.get_evaluation_value<float>(&r), values[i]) << "row " << i;
      EXPECT_EQ(values[i], chunks[i]) << "row " << i;
    }
    fit.adjusted_fitness = 0.5;
  };
  // 0 is the id of the type the trees return: float, the only one registered.
  program.generate_population(0, fitness);
}

TEST(ReadmeSnippets, ABatchIsTheCasesOneByOne) {
  snippet_program f;
  std::vector<point> cases = cases_of_a_parabola();
  auto by_batch = [&](tree_t& tree) {
    // Reused from tree to tree to save allocations. The lambda returns a copy, so a result stays
    // valid when the next tree overwrites the buffer.
    thread_local std::vector<float> values;
    values.resize(cases.size());
    tree.evaluate_batch<float, point>(cases, values);  // then fold the values in case order
    return values;
  };
  auto fitness = [&](tree_t& tree, fitness_t& fit, std::size_t) {
    const std::vector<float> values = by_batch(tree);
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(tree.get_evaluation_value<float>(&cases[i]), values[i]) << "case " << i;
    fit.adjusted_fitness = 0.5;
  };
  f.program->generate_population(0, fitness);
}

TEST(ReadmeSnippets, TheLogIsSilencedAndWrittenToFiles) {
  const test::scratch_folder scratch;
  const std::string folder = scratch.path().string();
  // The log settings are global to the process, so they are put back after the capture for the
  // tests that follow.
  const logging::log_format saved = logging::loggingFormat;
  const std::string printed = test::capture_stdout([&] {
    mox::logging::setLogToConsole(false);  // silences them on standard output
    mox::logging::setLogToFile(true);      // and writes them, without colours, to dated files
    mox::logging::setLogPath(folder);      // in this folder (the current one by default)
    snippet_program f;
    auto fitness = [](tree_t&, fitness_t& fit, std::size_t) { fit.adjusted_fitness = 0.5; };
    f.program->generate_population(0, fitness);
    logging::writer.clear();
  });
  logging::setLogFormat(saved);
  EXPECT_EQ("", printed);
  std::string logged;
  // The file names contain a date, so the test reads whatever lies in the folder instead of naming
  // a file.
  for (const auto& file : std::filesystem::directory_iterator(folder)) logged += test::read_file(file.path());
  // Stops before the line number, so that edits to program.cpp do not break the test.
  EXPECT_NE(std::string::npos, logged.find("[INFO] (program.cpp:"));
  EXPECT_NE(std::string::npos, logged.find("Starting with single thread variant!"));
  // The escape byte starts a terminal colour sequence.
  EXPECT_EQ(std::string::npos, logged.find('\x1b'));
}

// Runs the test in a folder of its own, as the snippet names its file.
class in_scratch_folder {
 public:
  in_scratch_folder() { std::filesystem::current_path(scratch.path()); }
  // Runs before the members are destroyed, so the process has left the scratch folder by the time
  // scratch goes.
  ~in_scratch_folder() { std::filesystem::current_path(here); }
  in_scratch_folder(const in_scratch_folder&) = delete;
  in_scratch_folder& operator=(const in_scratch_folder&) = delete;

 private:
  // Initialised before the constructor body changes the directory, and so holds the one to return
  // to.
  const std::filesystem::path here = std::filesystem::current_path();
  const test::scratch_folder scratch;
};

// The first run goes through to its end and saves at generation 10 on the way. The second loads
// that file, breeds the remaining generations and must end with the same population fitness.
TEST(ReadmeSnippets, ACheckpointResumesTheRun) {
  const in_scratch_folder folder;
  auto fitness = [](tree_t& tree, fitness_t& fit, std::size_t) {
    // Depends on the tree's size alone, so both runs score equal trees equally: 4 nodes give 0.25.
    fit.adjusted_fitness = 1.0 / static_cast<double>(tree.get_operations().size());
  };
  std::vector<double> continued;
  {
    snippet_program f(12);
    gp_program& program = *f.program;
    program.generate_population(0, fitness);
    while (!program.should_terminate()) {
      f.next_generation();
      // In the generation loop, after evaluate_fitness() (or after generate_population()):
      if (program.get_current_generation() % 10 == 0) program.save_checkpoint("run.ckpt");
    }
    for (const auto& ind : program.get_current_pop()) continued.push_back(ind.fitness.adjusted_fitness);
  }
  // The limit must be 12 again, or the two runs would stop at different generations.
  snippet_program f(12);
  gp_program& program = *f.program;
  type_provider& types = f.types;
  // In a new process: the same types, operators, seed and configuration, then, instead of generate_population:
  program.resume("run.ckpt", types.get_type<float>().id(), fitness);
  EXPECT_EQ(10u, program.get_current_generation());
  while (!program.should_terminate()) f.next_generation();
  std::vector<double> resumed;
  for (const auto& ind : program.get_current_pop()) resumed.push_back(ind.fitness.adjusted_fitness);
  // Compared in population order and without tolerance, so a random draw that differed after
  // resuming would most likely show here.
  EXPECT_EQ(continued, resumed);
}

TEST(ReadmeSnippets, TemplatesExpand) {
  mox::template_engine_t engine;
  // The value of greet is itself a template: ${greet} gives "Hello ${name}", whose inner name is
  // expanded in turn.
  engine.set("name", "World").set("greet", "Hello ${name}");
  const std::string hello = *engine.evaluate("${greet}!");  // "Hello World!"
  engine.set("formal", "yes");
  // With formal set, the first branch joins "Dear " and the value of name; the other would have
  // given "Hello World".
  const std::string dear = *engine.evaluate("${IF(formal){\"Dear \" + name}ELSE{greet}}");  // "Dear World"
  EXPECT_EQ("Hello World!", hello);
  EXPECT_EQ("Dear World", dear);
}

}  // namespace
}  // namespace mox::gp::readme
