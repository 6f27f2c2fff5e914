// The forms that take a gp_program of what lies beneath it: trees,
// generators and initializers, crossover and mutation, serialisation and
// text. Each passes the program's operator table (and, where it draws, the
// calling thread's engine, get_random()) to the form that takes them, so that
// those layers know no program.

#include <mox/gp/program.h>
#include <mox/gp/serialize.h>
#include <mox/gp/simplify.h>
#include <mox/gp/tree_export.h>
#include <mox/gp/tree_io.h>

namespace mox::gp {

// Gives access to the table through a declaration alone, for code that sees gp_program only as an
// incomplete type. The reference is into the program, so it must not outlive it, and
// set_operations() replaces what it refers to.
const operator_table& detail::table_of(const gp_program& program) noexcept { return program.operators(); }

// A const program still yields an engine that can be drawn from, and each draw advances it. Inside
// a random_scope, such as the one fill_in_pairs opens per pair, the draws come from that scope's
// stream.
random_t& detail::random_of(const gp_program& program) { return program.get_random(); }

void tree_t::print(gp_program& program, std::ostream& out, bool print_literals, bool pretty_print,
                   bool include_types) const {
  print(program.operators(), out, print_literals, pretty_print, include_types);
}

std::size_t tree_t::get_depth(gp_program& program) const { return get_depth(program.operators()); }

// From the program's registry, which may hold types that no operator of the
// table uses.
std::string get_return_type(gp_program& program, type_id id, bool use_returns) {
  // The empty string lets a caller append the result whether or not types are wanted. With them, a
  // type registered under the name "float" gives "(float)".
  if (!use_returns) return {};
  return "(" + std::string(program.get_typesystem().get_type(id).name()) + ")";
}

std::vector<stack> get_initial_stack(gp_program& program, type_id root_type) {
  return get_initial_stack(program.operators(), program.get_random(), root_type);
}

namespace {

// Keeps only what a tree's form depends on. The fields go in by position, so root type, minimum
// and maximum depth must stay in this order.
tree_shape shape_of(const generator_arguments& args) { return {args.root_type, args.min_depth, args.max_depth}; }

// The population's size is left out and passed beside the shape. For a first population the two
// bounds are the configuration's initial_min_tree_size and initial_max_tree_size, which therefore
// act as depths here, not node counts.
tree_shape shape_of(const initializer_arguments& args) { return {args.root_type, args.min_depth, args.max_depth}; }

}  // namespace

tree_t grow_generator_t::generate(const generator_arguments& args) {
  return grow_tree(args.program.operators(), args.program.get_random(), shape_of(args));
}

tree_t full_generator_t::generate(const generator_arguments& args) {
  return full_tree(args.program.operators(), args.program.get_random(), shape_of(args));
}

// args.size counts individuals, not nodes.
population_t grow_initializer_t::generate(const initializer_arguments& args) {
  return grow_population(args.program.operators(), args.program.get_random(), shape_of(args), args.size);
}

population_t full_initializer_t::generate(const initializer_arguments& args) {
  return full_population(args.program.operators(), args.program.get_random(), shape_of(args), args.size);
}

population_t half_half_initializer_t::generate(const initializer_arguments& args) {
  return half_half_population(args.program.operators(), args.program.get_random(), shape_of(args), args.size);
}

// Serves runs whose configuration names no initializer of its own. generate_first_population()
// calls it within generation 0's stream.
population_t ramped_half_initializer_t::generate(const initializer_arguments& args) {
  return ramped_half_population(args.program.operators(), args.program.get_random(), shape_of(args), args.size);
}

std::size_t find_subtree_end(gp_program& program, const std::vector<op_container_t>& operations, std::size_t start) {
  return find_subtree_end(program.operators(), operations, start);
}

// `config` is this operator's own, not the program's. A failure comes back as a value:
// limited_children then stops retrying, and fill passes on a mutant or a copy of each parent.
expected<crossover_t::result_t, crossover_t::error_t> crossover_t::apply(gp_program& program, const tree_t& p1,
                                                                         const tree_t& p2) const {
  return subtree_crossover(program.operators(), program.get_random(), config, p1, p2);
}

tree_t mutation_t::apply(gp_program& program, const tree_t& p) const {
  // The callback builds the replacement once the mutation knows which type it needs. The generator
  // takes a program, not a table, and draws from the same engine, so changing the order of draws
  // changes the mutants of a given seed.
  return subtree_mutation(program.operators(), program.get_random(), p, [&](type_id type) {
    // The depths are the mutator's own; check_run() tests the maximum against the node limit
    // before a run starts.
    return config.generator.get().generate({program, type, config.replacement_min_depth, config.replacement_max_depth});
  });
}

tree_t read_tree(byte_reader& in, gp_program& program) { return read_tree(in, program.operators()); }

individual read_individual(byte_reader& in, gp_program& program) { return read_individual(in, program.operators()); }

population_t read_population(byte_reader& in, gp_program& program) { return read_population(in, program.operators()); }

std::vector<argument_node> argument_view(gp_program& program, const tree_t& tree) {
  return argument_view(program.operators(), tree);
}

tree_t tree_from_arguments(gp_program& program, const std::vector<argument_node>& nodes, std::size_t root) {
  return tree_from_arguments(program.operators(), nodes, root);
}

std::string write_prefix(gp_program& program, const tree_t& tree, const literal_codecs& codecs) {
  return write_prefix(program.operators(), tree, codecs);
}

// Text that cannot be read yields a prefix_error instead of a tree, so test the result before
// using it.
expected<tree_t, prefix_error> read_prefix(gp_program& program, std::string_view text, type_id root_type,
                                           const literal_codecs& codecs) {
  return read_prefix(program.operators(), text, root_type, codecs);
}

tree_t simplify(gp_program& program, const tree_t& tree, const float_arithmetic& ops) {
  return simplify(program.operators(), tree, ops);
}

// Both outcomes are strings, the exported text or the error message, so only the state of the
// expected tells them apart.
expected<std::string, std::string> export_tree(gp_program& program, const tree_t& tree, const export_language& language,
                                               const literal_codecs& codecs,
                                               const std::vector<std::pair<std::string, std::string>>& values) {
  return export_tree(program.operators(), tree, language, codecs, values);
}

}  // namespace mox::gp
