// Makes the checkpoint tests' runs in a process of its own, so that a resumed
// run has nothing but the file to go on:
//
//   checkpoint_helper RUN run GENERATIONS DUMP
//       a run of GENERATIONS generations, its dump written to DUMP
//   checkpoint_helper RUN save GENERATIONS CHECKPOINT
//       a run of GENERATIONS generations, saved to CHECKPOINT
//   checkpoint_helper RUN resume CHECKPOINT GENERATIONS DUMP
//       the saved run, resumed for GENERATIONS more, its dump written to DUMP
//   checkpoint_helper RUN loop CHECKPOINT
//       the saved run, resumed, then saved after every generation until the
//       process is killed; "ready" on standard output once it has resumed,
//       "saved" after every save
//
// RUN is the run's options, as helper_args() gives them: the selection
// (tournament or lexicase), threads, parallel creation (0 or 1) and the
// population size. Exits with 1 and a message on standard error when
// anything fails.

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "checkpoint_runs.h"

namespace {

using namespace mox::gp::checkpoint_runs;

void write_dump(const example_run& run, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << run.dump();
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

int helper(int argc, char** argv) {
  if (argc < 7) throw std::invalid_argument("too few arguments");
  const std::string selection = argv[1];
  if (selection != "tournament" && selection != "lexicase") throw std::invalid_argument("selection " + selection);
  run_options options;
  options.selection = selection == "lexicase" ? selection_kind::LEXICASE : selection_kind::TOURNAMENT;
  options.threads = std::stoul(argv[2]);
  options.parallel = std::string(argv[3]) == "1";
  options.population = std::stoul(argv[4]);
  example_run run(options);
  const std::string command = argv[5];
  if (command == "run" && argc == 8) {
    run.start();
    run.advance(std::stoul(argv[6]));
    write_dump(run, argv[7]);
  } else if (command == "save" && argc == 8) {
    run.start();
    run.advance(std::stoul(argv[6]));
    run.program->save_checkpoint(argv[7]);
  } else if (command == "resume" && argc == 9) {
    // An engine state of this process's own, which the file must replace.
    run.program->get_random().set_seed(0x0123456789abcdefULL);
    run.resume(argv[6]);
    run.advance(std::stoul(argv[7]));
    write_dump(run, argv[8]);
  } else if (command == "loop" && argc == 7) {
    run.resume(argv[6]);
    std::cout << "ready" << std::endl;
    for (;;) {
      run.advance(1);
      run.program->save_checkpoint(argv[6]);
      std::cout << "saved" << std::endl;
    }
  } else {
    throw std::invalid_argument("command " + command + " with " + std::to_string(argc - 1) + " arguments");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return helper(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "checkpoint_helper: " << e.what() << "\n";
    return 1;
  }
}
