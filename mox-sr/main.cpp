// mox-sr: symbolic regression on a table of one's own.
//
//   mox-sr fit DATA.csv --target NAME [options]
//   mox-sr predict MODEL.json DATA.csv [-o OUT.csv] [--target NAME]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include <mox/std/files.h>
#include <mox/std/logging.h>

#include "cli.h"
#include "config.h"
#include "csv.h"
#include "errors.h"
#include "fit.h"
#include "islands.h"
#include "ops.h"
#include "out_folder.h"
#include "predict.h"
#include "selection.h"
#include "text.h"
#include "version.h"

namespace {

using mox::sr::fit_config;
using mox::sr::input_error;

// A whole number from `least` to 2^64 - 1, read strictly.
CLI::Validator whole_number(std::uint64_t least = 0) {
  // An empty string from the problem function accepts the text and another one becomes the parse
  // error. The check sees the text before CLI11 converts it. `least` is captured by value because
  // the validator outlives this call.
  return {[least](std::string& text) { return mox::sr::whole_number_problem(text, least); }, "UINT"};
}

// A number that is not negative, with a short message.
CLI::Validator not_negative() {
  return {[](std::string& text) { return mox::sr::not_negative_problem(text); }, "NUMBER"};
}

// One of the rules of model selection.
CLI::Validator select_rule() {
  // Both fit --select and predict --model use this check, so a rule added to SELECT_RULES is
  // admitted by both at once.
  return CLI::IsMember(std::vector<std::string>(mox::sr::SELECT_RULES.begin(), mox::sr::SELECT_RULES.end()));
}

// --delimiter and --no-header, which set `format`.
void add_format_options(CLI::App& command, mox::sr::table_format& format) {
  // The callbacks keep a reference to `format` and run during the parse, so the table_format must
  // outlive `command`'s parsing.
  command
      .add_option_function<std::string>(
          "--delimiter",
          [&format](const std::string& text) {
            // The result is tested after it is stored: a text that is no delimiter leaves the
            // field empty, and the throw ends the parse before anyone reads it. ValidationError is
            // a ParseError, so main reports it like the other mistakes on the command line.
            format.delimiter = mox::sr::parse_delimiter(text);
            if (!format.delimiter)
              throw CLI::ValidationError("--delimiter",
                                         "must be one character other than a quote or a line break, "
                                         "or tab (got " +
                                             mox::sr::in_quotes(text) + ")");
          },
          "The cells' delimiter: one character, or tab (default: a comma, semicolon, tab or bar, as the first lines "
          "show)")
      ->type_name("CHAR");
  command.add_flag_callback(
      "--no-header", [&format] { format.header = false; }, "The first line is data: the columns are named x0, x1, ...");
}

// The long options of `app` and of the subcommands the command line chose.
void long_names(const CLI::App& app, std::vector<std::string>& names) {
  // CLI11 keeps long names without their dashes; they are put back so that the names compare with
  // what the user typed.
  for (const CLI::Option* option : app.get_options())
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
  // Without a filter, get_subcommands gives the subcommands that were parsed. After "mox-sr fit
  // --sed 3" the names are thus the program's own and fit's, and an option of predict is not
  // suggested.
  for (const CLI::App* command : app.get_subcommands()) long_names(*command, names);
}

// What `error` found wrong, the unexpected arguments in their order (CLI11
// lists them last first), with the nearest option to a mistyped one.
std::string parse_error_line(const CLI::App& app, const CLI::ParseError& error) {
  // `true` also collects what the subcommands left over, which is where the words after fit or
  // predict end up.
  const std::vector<std::string> extras = app.remaining(true);
  std::string line = error.what();
  // CLI11's text is replaced for unexpected arguments alone. "fit d.csv --target y --sed 3" leaves
  // two extras, --sed and 3, and takes the plural form; other errors keep their own message.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr)
    line = (extras.size() > 1 ? "The following arguments were not expected: "
                              : "The following argument was not expected: ") +
           mox::sr::bounded(mox::sr::joined(extras, " "));
  std::vector<std::string> known;
  long_names(app, known);
  // The suggestion is tried for every kind of parse error. A mistyped --target is reported as a
  // missing required option, while the mistyped word itself sits among the extras.
  return line + mox::sr::option_suggestion(extras, known);
}

// The fit flags as typed, before they are checked.
struct fit_flags {
  // The default goes through parse_ops just as a typed list does, so it must be valid in the same
  // syntax.
  std::string ops{mox::sr::DEFAULT_OPS};
  std::string mutations{"subtree=1"};
  std::string features;
  // An empty string here cannot tell an absent option from one given an empty value, so
  // finish_fit_config asks fit.count before it copies this field and the other file, folder and
  // column names below.
  std::string test_file;
  std::string weights;
  std::string out_dir;
  std::string export_template;
  std::string checkpoint;
  std::string resume;
  bool islands = false;
};

// Binds every fit option to a field. Values that are complete once converted go straight into
// `config`; those that still need parsing, a look at the disk or a test of whether they were given
// go into `flags`, for finish_fit_config to move over. Both are held by reference until the parse
// is done. The checks here see one option's text at a time, so rules that span several options, or
// that leave a gap in a range, belong in finish_fit_config.
void add_fit_options(CLI::App& fit, fit_config& config, fit_flags& flags) {
  fit.add_option("data", config.data_file,
                 "The table: a CSV file with a header (or --no-header), a FIFO or - for standard input")
      ->required();
  fit.add_option("--target", config.target, "The column to fit")->required();
  fit.add_option("--features", flags.features, "Comma-separated feature columns (default: every other column)");
  // The pointer is kept so that --test-fraction can exclude this option: test rows come from a
  // file or from a split, and giving both is a parse error.
  auto* test = fit.add_option("--test", flags.test_file, "A CSV file of test rows, in place of --test-fraction");
  fit.add_option("--test-fraction", config.test_fraction,
                 "The share of rows kept out for testing, shuffled by the seed")
      ->check(CLI::Range(0.0, 0.99))
      ->excludes(test);
  // The share is taken from the training rows, not from the whole table. With 1000 rows, a test
  // fraction of 0.2 and a validation fraction of 0.25, 800 rows are for training, 200 of them for
  // validation, and the search fits the other 600. The cap of 0.9 leaves it a tenth.
  fit.add_option("--validation-fraction", config.validation_fraction,
                 "The share of the training rows that the search never fits, on which --select best measures the "
                 "Pareto front, and which mdl and bic pool with the training rows; 0 to measure it on the training "
                 "rows alone")
      ->check(CLI::Range(0.0, 0.9))
      ->capture_default_str();
  fit.add_flag("--drop-invalid", config.drop_invalid,
               "Drop rows with empty, non-numeric, NaN or infinite cells instead of refusing the file");
  fit.add_option("--weights", flags.weights,
                 "A column of weights (0 or more, not a feature): each row's squared error counts that many times");
  add_format_options(fit, config.format);
  fit.add_option("--seed", config.seed, "The run's seed: the same seed and data give the same run")
      ->check(whole_number());
  fit.add_option("--threads", config.threads, "Evaluating threads; 0 for every core")->check(whole_number());
  fit.add_option("--population", config.population, "Individuals per generation")->check(whole_number(1));
  // The limit is looked at between generations, so a run can pass it by part of a generation. Zero
  // switches it off, which finish_fit_config accepts as long as --generations or --time-limit
  // still ends the run.
  fit.add_option("--evaluations", config.evaluations,
                 "Stop after the generation that reaches this many tree evaluations on the search rows, literal "
                 "optimisation's included; 0 for no limit")
      ->check(whole_number())
      ->capture_default_str();
  fit.add_option("--generations", config.generations,
                 "Stop after this many generations after the first; 0 for no limit")
      ->check(whole_number())
      ->capture_default_str();
  fit.add_option("--sample-rows", config.sample_rows,
                 "The most training rows the search fits, drawn by the seed (the front is measured on all); 0 for "
                 "every row")
      ->check(whole_number())
      ->capture_default_str();
  fit.add_option("--time-limit", config.time_limit,
                 "Stop after the generation that passes this many seconds; 0 for no limit")
      ->check(not_negative());
  fit.add_option("--ops", flags.ops,
                 "Comma-separated operators, from " + mox::sr::joined(mox::sr::operator_names(), ","));
  fit.add_option("--functions", config.functions,
                 "fast (SLEEF's 3.5-ULP sin, cos, log and tanh) or precise (their 1.0-ULP forms); exp and sqrt are "
                 "the same in both")
      ->check(CLI::IsMember({"fast", "precise"}))
      ->capture_default_str();
  // The validator knows a lower bound and no gaps, so 1 passes here and is refused in
  // finish_fit_config; --max-size does the same with 1 and 2.
  fit.add_option("--max-depth", config.max_depth,
                 "Most levels of every tree of the run (the first population and seed formulas too); 0 for none")
      ->check(whole_number())
      ->capture_default_str();
  fit.add_option("--max-size", config.max_size,
                 "Most nodes of every tree of the run (the first population and seed formulas too); 0 for none")
      ->check(whole_number())
      ->capture_default_str();
  fit.add_option("--selection", config.selection,
                 "tournament, double (a double tournament against bloat), lexicase (epsilon-lexicase on the "
                 "search rows, the smallest of the trees they leave) or pareto (NSGA-II's crowded tournament on error "
                 "and size, of --tournament entrants)")
      ->check(CLI::IsMember({"tournament", "double", "lexicase", "pareto"}))
      ->capture_default_str();
  fit.add_option("--crossover", config.crossover,
                 "subtree (a child over --max-size or --max-depth is made again) or fitting (the second parent's "
                 "subtree is drawn among those whose children keep the limits)")
      ->check(CLI::IsMember({"subtree", "fitting"}))
      ->capture_default_str();
  fit.add_option("--mutations", flags.mutations,
                 "The shares of the kinds of mutant, as subtree=S,point=P,insertion=I,hoist=H,literals=L (a kind "
                 "left out has none): a new subtree, another operator or terminal at one node, a new node above a "
                 "subtree, a subtree in place of its ancestor, every literal moved by up to a tenth")
      ->capture_default_str();
  fit.add_option("--lexicase-cases", config.lexicase_cases,
                 "Training rows that each generation's lexicase selections go through, drawn anew every "
                 "generation (down-sampled lexicase); 0 for every row")
      ->capture_default_str();
  fit.add_option("--tournament", config.tournament_size, "Entrants of a tournament (also a double tournament's)")
      ->check(whole_number(1))
      ->capture_default_str();
  fit.add_option("--size-pressure", config.size_pressure,
                 "The double tournament's preference for smaller trees, from 1 (none) to 2")
      ->check(CLI::Range(1.0, 2.0))
      ->capture_default_str();
  fit.add_option("--optimise-literals", config.optimise_steps,
                 "Levenberg-Marquardt steps on the literals of the chosen individuals; 0 for none")
      ->check(whole_number())
      ->capture_default_str();
  fit.add_option("--optimise-share", config.optimise_share,
                 "The share of every generation whose literals are optimised")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  fit.add_flag("--parallel-creation", config.parallel_creation,
               "Create each generation on every thread, each pair of individuals from its own random stream");
  // The pointer lets --islands exclude this option. That catches a typed --restart-after; a
  // default in `config` is set to 0 later, in finish_fit_config.
  auto* restart = fit.add_option("--restart-after", config.restart_after,
                                 "Start a new random population after this many generations in a row whose best "
                                 "training error fell by less than 0.1 % (the front keeps what earlier ones found); "
                                 "0 for never, as with --islands")
                      ->check(whole_number())
                      ->capture_default_str();
  auto* checkpoint =
      fit.add_option("--checkpoint", flags.checkpoint,
                     "A checkpoint file, written every --checkpoint-every generations, at the end, and on SIGINT or "
                     "SIGTERM");
  // `needs` makes --checkpoint-every without --checkpoint a parse error instead of a setting that
  // silently does nothing. The options of --islands below are tied to it in the same way.
  fit.add_option("--checkpoint-every", config.checkpoint_every, "Generations between checkpoints")
      ->check(whole_number(1))
      ->needs(checkpoint)
      ->capture_default_str();
  fit.add_option(
      "--resume", flags.resume,
      "Go on from a checkpoint, given the same data and settings (--evaluations and --generations may be larger)");
  auto* islands = fit.add_flag("--islands", flags.islands,
                               "Under mpirun: one population per rank, exchanging migrants (rank 0 reports)")
                      ->excludes(restart);
  fit.add_option("--migrate-every", config.migrate_every, "Generations between migrations of --islands")
      ->check(whole_number(1))
      ->needs(islands)
      ->capture_default_str();
  fit.add_option("--migrants", config.migrants, "Individuals each island sends its neighbour at a migration")
      ->check(whole_number(1))
      ->needs(islands)
      ->capture_default_str();
  fit.add_option("--island-timeout", config.island_timeout,
                 "Seconds an island waits for another before it ends the job; 0 for no limit")
      ->check(not_negative())
      ->needs(islands)
      ->capture_default_str();
  // Each occurrence takes exactly one argument and TakeAll gathers the occurrences. Without
  // expected(1), a list option would go on taking the words after it, so that a data file typed
  // after a formula would be read as another formula.
  fit.add_option("--seed-formula", config.seed_formulas,
                 "A formula for the first population in prefix form, as (add x (mul 2.5 y)); repeatable")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // By bic, on 100 rows, two more nodes cost 2*ln(100) = 9.2, so the error must fall by about 9 %
  // to pay for them. By best, a tree of 20 nodes has its error multiplied by exp(0.1), about
  // 1.105, on 70 validation rows, but by about 1.01 on 700.
  fit.add_option("--select", config.select,
                 "The model to hand over from the Pareto front (every entry simplified): mdl, the entry with the least "
                 "description length n*ln(mse) + 2*size*ln(k) + literals*ln(n) over the n training and validation "
                 "rows, each node one of k operators, features and the literal, each literal a parameter; bic, the "
                 "entry with the least Bayesian information criterion n*ln(mse) + size*ln(n) over the same rows, "
                 "each node counted as a parameter; best, the entry with the "
                 "highest score -dlog(error)/dsize against the next smaller one among those whose error is at most "
                 "--select-tolerance times the least (the mean squared error on the validation rows times "
                 "exp(0.35 * size / validation rows), so that a large tree that fits a few rows by luck does not "
                 "win; the training rows' error with --validation-fraction 0); or accuracy, the most accurate on the "
                 "training rows. The front holds every feature alone too")
      ->check(select_rule())
      ->capture_default_str();
  fit.add_option("--select-tolerance", config.select_tolerance,
                 "How many times the least error an entry's error may be for --select best to take it")
      ->capture_default_str();
  auto* out = fit.add_option("--out", flags.out_dir,
                             "A folder for run.json, model.json (every entry of the front), generations.csv, "
                             "predictions.csv, pareto.csv and the model in C, Python and LaTeX: a new or empty one, "
                             "or one that mox-sr wrote before");
  fit.add_flag("--plot", config.plot, "Draw fitness.png, pareto.png and predicted.png into --out with gnuplot")
      ->needs(out);
  fit.add_flag("--quiet", config.quiet, "No progress lines");
  fit.add_option("--export-template", flags.export_template,
                 "An export language of one's own: the model is printed in it and written to --out");
}

// The shares of --mutations: kind=share items, each kind at most once.
mox::gp::mutation_shares parse_mutations(const std::string& list) {
  // Subtree is set to 0 so that a list such as point=1 leaves it without a share; the other
  // members start from the struct's own defaults.
  mox::gp::mutation_shares shares{.subtree = 0};
  // Each name points at its member of `shares`, which the loop writes through. A new kind needs a
  // row here, a mention in the message below and a term in the final sum.
  const std::pair<const char*, double*> kinds[] = {{"subtree", &shares.subtree},
                                                   {"point", &shares.point},
                                                   {"insertion", &shares.insertion},
                                                   {"hoist", &shares.hoist},
                                                   {"literals", &shares.literals}};
  std::vector<std::string> seen;
  for (const auto& item : mox::sr::split_list(list)) {
    // Without an equals sign, substr(0, npos) is the whole item, so a bare "point" does match a
    // kind; the test for npos is what refuses it. It must come before the share is cut out, since
    // npos + 1 wraps to 0 and would take the whole item as the share.
    const auto equals = item.find('=');
    const std::string name = item.substr(0, equals);
    const auto kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return name == k.first; });
    if (equals == std::string::npos || kind == std::end(kinds))
      throw input_error("--mutations: " + mox::sr::in_quotes(item) +
                        " is not kind=share with a kind of subtree, point, insertion, hoist, literals");
    // Without this, "point=1,point=2" would quietly keep the last share.
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      throw input_error("--mutations names " + mox::sr::in_quotes(name) + " twice");
    seen.push_back(name);
    const std::string share = item.substr(equals + 1);
    // strtod leaves `end` at the first character it did not read.
    char* end = nullptr;
    *kind->second = std::strtod(share.c_str(), &end);
    // "0.5x" stops at the x and is refused. An empty share stops at its terminator like a good
    // number, hence its own test. The negated comparison also refuses NaN, and isfinite refuses
    // inf and an overflowing 1e999. The value is already stored by then, but the throw discards
    // `shares`.
    if (share.empty() || *end != '\0' || !(*kind->second >= 0) || !std::isfinite(*kind->second))
      throw input_error("--mutations: the share of " + name + " is " + mox::sr::in_quotes(share) +
                        ", not a number of at least 0");
  }
  // The shares need not add up to 1: "subtree=3,point=1" passes as it is, while "subtree=0" is
  // refused.
  if (shares.subtree + shares.point + shares.insertion + shares.hoist + shares.literals <= 0)
    throw input_error("--mutations gives no kind of mutant a share");
  return shares;
}

// Checks the flags and completes `config` from them.
void finish_fit_config(fit_config& config, const fit_flags& flags, const CLI::App& fit) {
  // Below 1 not even the most accurate entry would qualify: at 0.9, an entry with the least error
  // e would have to be at most 0.9e. The negated form refuses NaN as well.
  if (!(config.select_tolerance >= 1))
    throw input_error("--select-tolerance must be at least 1 (got " + mox::sr::shortest(config.select_tolerance) + ")");
  // The root of every tree is an operator with arguments.
  if (config.max_depth == 1)
    throw input_error(
        "--max-depth 1 admits no tree: a tree's root is an operator with arguments (at least 2, or 0 "
        "for no limit)");
  // The smallest tree with a two-argument operator, such as (add x y), has 3 nodes.
  if (config.max_size == 1 || config.max_size == 2)
    throw input_error("--max-size " + std::to_string(config.max_size) +
                      " is too small for an operator with its arguments (at least 3, or 0 for no limit)");
  // Defaults count too, since `config` holds them when an option is not typed: what matters is
  // that one of the three is not zero, not that one was given.
  if (config.generations == 0 && config.evaluations == 0 && config.time_limit == 0)
    throw input_error("--evaluations 0, --generations 0 and --time-limit 0 give the run no end: set one of them");
  config.ops = mox::sr::parse_ops(flags.ops);
  config.mutations = parse_mutations(flags.mutations);
  config.features = mox::sr::split_list(flags.features);
  if (fit.count("--test") > 0) config.test_file = flags.test_file;
  if (fit.count("--weights") > 0) config.weights = flags.weights;
  if (fit.count("--export-template") > 0) config.export_template = flags.export_template;
  if (fit.count("--checkpoint") > 0) {
    // Asked before the run starts, so that a path that cannot be written fails at once and not at
    // the first checkpoint. An empty string means no problem.
    if (const std::string problem = mox::files::writable_problem(flags.checkpoint); !problem.empty())
      throw input_error("--checkpoint " + flags.checkpoint + ": " + problem);
    config.checkpoint = flags.checkpoint;
  }
  if (fit.count("--resume") > 0) config.resume = flags.resume;
  config.islands = flags.islands ? 1 : 0;
  // Islands' migrants bring new material already, and a restart on one rank
  // alone would follow the records that only rank 0 keeps.
  if (flags.islands) config.restart_after = 0;
  // A job of one rank passes, as nothing would be run twice.
  if (!flags.islands && mox::sr::launched_ranks() > 1)
    throw input_error("started as one of the " + std::to_string(mox::sr::launched_ranks()) +
                      " ranks of an MPI job without --islands: each rank would run the same fit alone; add --islands, "
                      "or start mox-sr without mpirun");
  if (fit.count("--out") > 0) {
    if (const std::string problem = mox::sr::output_folder::problem(flags.out_dir); !problem.empty())
      throw input_error("--out " + flags.out_dir + ": " + problem);
    config.out_dir = flags.out_dir;
  }
}

// The predict flags as typed.
struct predict_flags {
  std::string output;
  std::string target;
  std::string rule;
  // The 0 stands for nothing: main copies it into the choice when --size was given and not
  // otherwise.
  std::size_t size = 0;
};

void add_predict_options(CLI::App& predict, mox::sr::predict_config& config, predict_flags& flags) {
  predict.add_option("model", config.model_file, "The model.json that fit wrote")->required();
  predict.add_option("data", config.data_file, "A CSV file with the model's feature columns, in any order")->required();
  add_format_options(predict, config.format);
  predict.add_option("-o,--output", flags.output, "The predictions' CSV file (default: standard output)");
  predict.add_option("--target", flags.target, "A column to measure the predictions against");
  // The empty default_str hides the 0 that the captured defaults would print in the help, since
  // without --size the selected model is used.
  auto* size = predict
                   .add_option("--size", flags.size,
                               "Evaluate the Pareto front's entry of this size instead of the selected model")
                   ->check(whole_number())
                   ->default_str("");
  // Excluding --size means that main sets at most one of choice.size and choice.rule.
  predict
      .add_option("--model", flags.rule,
                  "Evaluate the entry that a rule of fit --select picks (mdl, bic, best or accuracy) instead of the "
                  "selected model")
      ->check(select_rule())
      ->excludes(size);
}

}  // namespace

// Parses, completes the configuration and runs the chosen command, whose status it returns.
// Mistakes on the command line and input_error give INPUT_ERROR_STATUS, any other standard
// exception gives 1, and messages go to standard error, which keeps them out of predictions
// written to standard output.
int main(int argc, char** argv) {
  // The engine's log records would mix with the report.
  mox::logging::setLogToConsole(false);

  CLI::App app("mox-sr: symbolic regression on a table of one's own", "mox-sr");
  app.set_version_flag("--version", std::string("mox-sr ") + mox::sr::VERSION);
  // Exactly one subcommand: once the parse succeeds, a run that is not fit must be predict, which
  // the code after the parse relies on.
  app.require_subcommand(1);
  // Options copy these defaults when they are created, and subcommands when they are added, so
  // this has to come before both.
  app.option_defaults()->always_capture_default();
  // The options hold references to these objects, so they live in main, across the parse and the
  // run.
  fit_config config;
  fit_flags flags;
  CLI::App* fit = app.add_subcommand("fit", "Fit a formula for a column of a table");
  fit->option_defaults()->always_capture_default();
  add_fit_options(*fit, config, flags);
  mox::sr::predict_config predict_config;
  predict_flags predicting;
  CLI::App* predict = app.add_subcommand("predict", "Predict with a model that fit saved");
  add_predict_options(*predict, predict_config, predicting);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive as a ParseError, with exit code 0; app.exit prints their
    // text and returns that code.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "mox-sr: " << parse_error_line(app, e) << " (see mox-sr --help)\n";
    return mox::sr::INPUT_ERROR_STATUS;
  }
  try {
    if (fit->parsed()) {
      // Must come before the run, because the operators, mutation shares and optional paths are
      // still in `flags`. It throws input_error, hence its place inside this try.
      finish_fit_config(config, flags, *fit);
      return config.islands > 0 ? mox::sr::run_island_fit(config) : mox::sr::run_fit(config);
    }
    // count finds the option by either of its names, so -o is covered too.
    if (predict->count("--output") > 0) predict_config.output = predicting.output;
    if (predict->count("--target") > 0) predict_config.target = predicting.target;
    if (predict->count("--size") > 0) predict_config.choice.size = predicting.size;
    if (predict->count("--model") > 0) predict_config.choice.rule = predicting.rule;
    return mox::sr::run_predict(predict_config);
  } catch (const input_error& e) {
    // This handler stands before the general one, which would otherwise take an input_error
    // derived from std::exception and return 1.
    std::cerr << "mox-sr: " << e.what() << '\n';
    return mox::sr::INPUT_ERROR_STATUS;
  } catch (const std::exception& e) {
    std::cerr << "mox-sr: " << e.what() << '\n';
    return 1;
  }
}
