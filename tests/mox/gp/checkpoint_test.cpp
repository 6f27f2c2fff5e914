// Checkpoints that must not be resumed from are refused, naming the check
// and changing nothing; saving refuses what it cannot do; a writer killed at
// any moment leaves a whole checkpoint.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mox/gp/program.h>

#include "checkpoint_process.h"
#include "checkpoint_runs.h"
#include "symreg.h"

namespace mox::gp::checkpoint_test {
namespace {

using namespace checkpoint_runs;  // NOLINT: the runs' options read best unqualified
using check = checkpoint_error::check;

// Lexicase, so that the file holds case errors too.
const run_options SMALL{selection_kind::LEXICASE, 1, false, 20};

operator_storage without_log(type_provider& types) {
  operator_builder<symreg::context> builder(types);
  builder.add_operator(symreg::add).add_operator(symreg::sub).add_operator(symreg::mul).add_operator(symreg::pro_div);
  builder.add_operator(symreg::op_sin).add_operator(symreg::op_cos).add_operator(symreg::op_exp);
  builder.add_operator(symreg::lit, true).add_operator(symreg::op_x);
  return builder.build();
}

// A "lit" computed when a tree is evaluated, not when it is generated.
const operation_t computed_lit([] { return 1.0f; }, "lit");

operator_storage computed_literal(type_provider& types) {
  operator_builder<symreg::context> builder(types);
  builder.add_operator(symreg::add).add_operator(symreg::sub).add_operator(symreg::mul).add_operator(symreg::pro_div);
  builder.add_operator(symreg::op_sin).add_operator(symreg::op_cos).add_operator(symreg::op_exp);
  builder.add_operator(symreg::op_log).add_operator(computed_lit).add_operator(symreg::op_x);
  return builder.build();
}

// Expects `act` to throw checkpoint_error for `failed`, with a message that
// names `path` and holds `message`.
void expect_checkpoint_error(const std::function<void()>& act, check failed, const std::filesystem::path& path,
                             const std::string& message) {
  try {
    act();
    ADD_FAILURE() << "no checkpoint_error";
  } catch (const checkpoint_error& e) {
    EXPECT_EQ(failed, e.which()) << e.what();
    EXPECT_THAT(e.what(), testing::StartsWith("checkpoint '" + path.string() + "': "));
    EXPECT_THAT(e.what(), testing::HasSubstr(message));
  }
}

// A saved run of SMALL's options, and a program of the same options whose
// own run is at another generation, to resume it into.
class CheckpointRefusalTest : public testing::Test {
 protected:
  void SetUp() override {
    example_run saved(SMALL);
    saved.start();
    saved.advance(2);
    saved.program->save_checkpoint(good);
    saved_dump = saved.dump();
    bytes = read_file(good);
    target.start();
    target.advance(1);
  }

  // A run saved by a program that differs from the target.
  std::filesystem::path save_other(const std::string& name, const prog_config_t& config,
                                   example_run::operator_set operators = &symreg::example_operators,
                                   bool with_bool = false, std::uint64_t seed = SEED) {
    example_run other(SMALL, config, operators, with_bool, seed);
    other.start();
    other.program->save_checkpoint(folder / name);
    return folder / name;
  }

  // Expects `resume` to be refused with `failed` and a message that names
  // `path` and holds `message`, and the target to be as it was.
  void expect_refused(const std::filesystem::path& path, check failed, const std::string& message,
                      const std::function<void()>& resume) {
    const std::string before = target.dump();
    expect_checkpoint_error(resume, failed, path, message);
    EXPECT_EQ("", first_difference(before, target.dump()));
  }

  void expect_refused(const std::filesystem::path& path, check failed, const std::string& message) {
    expect_refused(path, failed, message, [&] { target.resume(path); });
  }

  // The good file with `change` made to its bytes, under `name`.
  std::filesystem::path altered(const std::string& name, const std::function<void(std::string&)>& change) {
    std::string changed = bytes;
    change(changed);
    write_file(folder / name, changed);
    return folder / name;
  }

  const scratch_folder folder;
  const std::filesystem::path good = folder / "good.ckpt";
  std::string bytes;
  std::string saved_dump;
  example_run target{SMALL};
};

TEST_F(CheckpointRefusalTest, TheGoodFileResumesTheSavedRun) {
  target.resume(good);
  EXPECT_EQ("", first_difference(saved_dump, target.dump()));
  EXPECT_THAT(saved_dump, testing::StartsWith("generation 2\n"));
}

TEST_F(CheckpointRefusalTest, TheClientsStateTravelsWithTheRun) {
  example_run saved(SMALL);
  saved.start();
  const std::vector<std::byte> state = {std::byte{0}, std::byte{0xff}, std::byte{7}};
  saved.program->save_checkpoint(folder / "client.ckpt", state);
  std::vector<std::byte> restored = {std::byte{1}};
  target.program->resume(folder / "client.ckpt", target.types.get_type<float>().id(), target.fitness, &restored);
  EXPECT_EQ(state, restored);
  EXPECT_EQ("", first_difference(saved.dump(), target.dump()));
  // It is read without a program as well.
  EXPECT_EQ(state, checkpoint_client_state(folder / "client.ckpt"));
  // A checkpoint without it gives back none.
  target.program->resume(good, target.types.get_type<float>().id(), target.fitness, &restored);
  EXPECT_TRUE(restored.empty());
  EXPECT_TRUE(checkpoint_client_state(good).empty());
}

TEST_F(CheckpointRefusalTest, FilesThatAreNotWholeCheckpointsAreRefused) {
  std::filesystem::create_directory(folder / "folder.ckpt");
  struct {
    const char* name;
    std::function<void(std::string&)> change;
    check failed;
    const char* message;
  } cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, check::TRUNCATED, "truncated: 0 bytes, fewer than the header's 24"},
      {"header cut", [](std::string& b) { b.resize(20); }, check::TRUNCATED, "truncated: 20 bytes"},
      {"contents cut", [](std::string& b) { b.pop_back(); }, check::TRUNCATED, "truncated: the header announces"},
      {"text", [](std::string& b) { b = "generation 2\n"; }, check::MAGIC,
       "wrong magic number: not a mox-gp checkpoint"},
      {"magic", [](std::string& b) { b[7] = 'Q'; }, check::MAGIC, "wrong magic number"},
      {"version", [](std::string& b) { b[8] = 2; }, check::VERSION,
       "unsupported format version 2, this build reads version 1"},
      {"checksum", [](std::string& b) { b[12] ^= 1; }, check::CHECKSUM, "bad checksum: the contents' CRC-32 is"},
      {"contents", [](std::string& b) { b[b.size() / 2] ^= 0x40; }, check::CHECKSUM, "bad checksum"},
      {"trailing byte", [](std::string& b) { b += '\0'; }, check::CONTENTS, "1 bytes after the"},
  };
  const auto refused_both_ways = [&](const std::filesystem::path& file, check failed, const char* message) {
    expect_refused(file, failed, message);
    expect_checkpoint_error([&] { (void)checkpoint_client_state(file); }, failed, file, message);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refused_both_ways(altered(std::string(c.name) + ".ckpt", c.change), c.failed, c.message);
  }
  refused_both_ways(folder / "missing.ckpt", check::OPEN, "cannot open: No such file or directory");
  refused_both_ways(folder / "folder.ckpt", check::OPEN, "cannot read: not a regular file");
}

TEST_F(CheckpointRefusalTest, EveryCutAndEveryFlippedBitIsRefused) {
  for (std::size_t cut = 0; cut < bytes.size(); cut += 10) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << bytes.size());
    expect_refused(altered("cut.ckpt", [&](std::string& b) { b.resize(cut); }), check::TRUNCATED, "truncated");
  }
  // A flipped bit is caught by the check of the field it lies in. A length
  // made larger announces contents that the file lacks, one made smaller
  // leaves bytes after them; the checksum covers the contents.
  for (std::size_t position = 0; position < bytes.size(); position += position < 24 ? 1 : 37) {
    const int bit = static_cast<int>(position % 8);
    SCOPED_TRACE(testing::Message() << "bit " << bit << " of byte " << position);
    const bool was_set = ((static_cast<unsigned char>(bytes[position]) >> bit) & 1) != 0;
    const check failed = position < 8    ? check::MAGIC
                         : position < 12 ? check::VERSION
                         : position < 16 ? check::CHECKSUM
                         : position < 24 ? (was_set ? check::CONTENTS : check::TRUNCATED)
                                         : check::CHECKSUM;
    expect_refused(altered("flipped.ckpt", [&](std::string& b) { b[position] ^= static_cast<char>(1 << bit); }), failed,
                   "");
  }
}

TEST_F(CheckpointRefusalTest, AnotherProgramsCheckpointIsRefused) {
  const prog_config_t same = config_for(SMALL);
  struct {
    const char* name;
    std::filesystem::path file;
    check failed;
    const char* message;
  } cases[] = {
      {"more types", save_other("types.ckpt", same, &symreg::example_operators, true), check::TYPES,
       "another type set: the file has 2 value types, the program 1"},
      {"fewer operators", save_other("fewer.ckpt", same, &without_log), check::OPERATORS,
       "another operator set: the file has 9 operators, the program 10"},
      {"another operator", save_other("mul.ckpt", same, &mul_for_div), check::OPERATORS,
       "another operator set: operator 3 is 'mul(float, float) -> float' in the file, 'div(float, float) -> float' in "
       "the program"},
      {"a computed literal", save_other("computed.ckpt", same, &computed_literal), check::OPERATORS,
       "operator 8 is 'lit() -> float' in the file, 'lit() -> float static' in the program"},
      {"population size", save_other("size.ckpt", config_for(SMALL).set_pop_size(30)), check::CONFIGURATION,
       "another configuration: population_size is 30 in the file, 20 in the program"},
      {"seed", save_other("seed.ckpt", same, &symreg::example_operators, false, 7), check::CONFIGURATION,
       "seed is 7 in the file, 2024 in the program"},
      {"mutation chance", save_other("chance.ckpt", config_for(SMALL).set_mutation_chance(0.3)), check::CONFIGURATION,
       "mutation_chance is 0.29999999999999999 in the file, 0.20000000000000001 in the program"},
      {"parallel creation", save_other("parallel.ckpt", config_for(SMALL).set_parallel_creation(true)),
       check::CONFIGURATION, "parallel_creation is true in the file, false in the program"},
      {"case count", save_other("cases.ckpt", config_for(SMALL).set_case_count(0)), check::CONFIGURATION,
       "case_count is 0 in the file, 30 in the program"},
      {"size limit", save_other("limit.ckpt", config_for(SMALL).set_max_tree_size(0)), check::CONFIGURATION,
       "max_tree_size is 0 in the file, 60 in the program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.file, c.failed, c.message);
    // The client's state is read past any program's population.
    EXPECT_NO_THROW((void)checkpoint_client_state(c.file));
  }
}

TEST_F(CheckpointRefusalTest, TreesOfAnotherRootTypeAreRefused) {
  example_run with_bool(SMALL, config_for(SMALL), &symreg::example_operators, true);
  with_bool.start();
  const auto file = folder / "float_roots.ckpt";
  with_bool.program->save_checkpoint(file);
  const std::string before = with_bool.dump();
  const type_id boolean = with_bool.types.get_type<bool>().id();
  expect_checkpoint_error([&] { with_bool.program->resume(file, boolean, with_bool.fitness); }, check::CONFIGURATION,
                          file, "individual 0 returns 'float', the root type asked for is 'bool'");
  EXPECT_EQ(before, with_bool.dump());
}

TEST(CheckpointSaveTest, WhatCannotBeSavedIsRefusedAndLeavesNoFile) {
  const scratch_folder folder;
  std::filesystem::create_directory(folder / "taken");
  std::filesystem::create_directory(folder / "taken" / "inside");
  example_run unstarted(SMALL);
  example_run pending(SMALL);
  pending.start();
  select_tournament_t tournament(3);
  pending.program->create_next_generation(
      tournament, tournament, tournament,
      default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
  example_run running(SMALL);
  running.start();
  struct {
    const char* name;
    example_run& run;
    std::filesystem::path file;
    check failed;
    const char* message;
  } cases[] = {
      {"before the first population", unstarted, folder / "a.ckpt", check::STATE,
       "no run to save: generate_population or resume first"},
      {"while a generation is made", pending, folder / "b.ckpt", check::STATE, "a next population is being made"},
      {"into a missing folder", running, folder / "missing" / "c.ckpt", check::WRITE, "cannot create '"},
      {"over a folder", running, folder / "taken", check::WRITE, "it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_checkpoint_error([&] { c.run.program->save_checkpoint(c.file); }, c.failed, c.file, c.message);
  }
  // Nothing was left behind, temporary files included.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
    left.push_back(entry.path().lexically_relative(folder.path()).string());
  EXPECT_THAT(left, testing::UnorderedElementsAre("taken", "taken/inside"));
}

TEST(CheckpointSaveTest, ReplacesOnlyRegularFilesAndFollowsLinks) {
  const scratch_folder folder;
  example_run running(SMALL);
  running.start();
  // A FIFO stays one, also behind a link; a link to a file stays a link to
  // that file, which holds the checkpoint.
  const auto fifo = folder / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::filesystem::create_symlink("fifo", folder / "to-fifo");
  std::filesystem::create_symlink("real.ckpt", folder / "link.ckpt");
  for (const auto& file : {fifo, folder / "to-fifo"}) {
    SCOPED_TRACE(file.string());
    expect_checkpoint_error([&] { running.program->save_checkpoint(file); }, check::WRITE, file,
                            "it is not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  }
  running.program->save_checkpoint(folder / "link.ckpt");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.ckpt"));
  example_run loaded(SMALL);
  loaded.resume(folder / "real.ckpt");
  EXPECT_EQ("", first_difference(running.dump(), loaded.dump()));
}

TEST(CheckpointCrashTest, AWriterKilledAtAnyMomentLeavesOneOfItsCheckpointsWhole) {
  // The helper resumes the file, then saves it after every generation until
  // it is killed, at a seeded moment after a seeded number of saves. The
  // file must then load, hold at least the saves it reported, and be the
  // run's checkpoint of its generation, which a run in this process tells.
  const run_options options{selection_kind::TOURNAMENT, 1, false, 30};
  const scratch_folder folder;
  const auto file = folder / "run.ckpt";
  example_run reference(options);
  reference.program->get_random().set_seed(SEED);
  reference.start();
  reference.program->save_checkpoint(file);
  std::vector<std::string> dumps{reference.dump()};

  random_t moments(20240611);
  const std::vector<std::string> args = helper_args(options, {"loop", file});
  std::uint64_t last = 0;
  for (int kill = 0; kill < 50; ++kill) {
    SCOPED_TRACE(testing::Message() << "kill " << kill);
    const std::size_t saves = moments.get_index(4);
    {
      helper_process writer(args, true);
      ASSERT_TRUE(writer.wait_for_line("ready"));
      for (std::size_t save = 0; save < saves; ++save) ASSERT_TRUE(writer.wait_for_line("saved"));
      std::this_thread::sleep_for(std::chrono::microseconds(moments.get_u64(0, 5'000)));
      writer.kill();
    }
    // Loading sets this thread's engine, which the reference run goes on
    // drawing from.
    const random_t engine = reference.program->get_random();
    example_run loaded(options);
    try {
      loaded.resume(file);
    } catch (const checkpoint_error& e) {
      FAIL() << e.what();
    }
    reference.program->get_random() = engine;
    const std::uint64_t generation = loaded.program->get_current_generation();
    ASSERT_GE(generation, last + saves);
    while (dumps.size() <= generation) {
      reference.advance(1);
      dumps.push_back(reference.dump());
    }
    ASSERT_EQ("", first_difference(dumps[generation], loaded.dump()));
    last = generation;
  }
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      names.push_back(entry.path().filename().string());
    return names;
  };
  RecordProperty("temporary_files_left", static_cast<int>(files().size() - 1));
  // The next save that succeeds removes what the killed writers left.
  example_run saver(options);
  saver.resume(file);
  saver.program->save_checkpoint(file);
  EXPECT_THAT(files(), testing::ElementsAre("run.ckpt"));
}

}  // namespace
}  // namespace mox::gp::checkpoint_test
