#include <mox/gp/program.h>

#include "symreg.h"

namespace {

// The run's globals, constructed before main: the program's worker threads
// start here and wait idle until the first evaluation.
mox::gp::prog_config_t config = symreg::example_config();
mox::gp::type_provider type_system;
mox::gp::gp_program program(type_system, symreg::SEED, config);

}  // namespace

int main() { return symreg::run(program, type_system); }
