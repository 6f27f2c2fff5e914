#ifndef MOX_GP_FWDECL_H
#define MOX_GP_FWDECL_H

// Forward declarations of the engine's main types, for headers that only
// refer to them.

namespace mox::gp {

class gp_program;
class operator_table;
class tree_t;
class type_provider;
class stack_allocator;
class random_t;
class population_t;
struct population_stats;
struct prog_config_t;
class mutation_t;
class crossover_t;
class population_initializer_t;
class ramped_half_initializer_t;
class tree_generator_t;
class selection_t;
struct operator_fingerprint;

}  // namespace mox::gp

#endif
