/*
 * Assembles one gnuplot script that draws three pictures in turn from column numbers of the CSV
 * files. Settings persist from one plot to the next, so each section undoes what the following one
 * must not inherit. Each plot command is a single line continued by backslashes, into which the
 * validation and test series are inserted when the fit has such rows.
 */
#include "plots.h"

namespace mox::sr {
namespace {

// `text` inside a gnuplot string in double quotes, written as it is (no
// enhanced-text markup applies to it).
std::string quoted(const std::string& text) {
  // Quotes and backslashes get a backslash before them, so that a target named a"b becomes "a\"b"
  // and does not end the string early.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The lines at new populations take x from the generation and y from graph coordinates 0 to 1, so
// they span the full height whatever the range of the log scale.
std::string plot_script(const plot_labels& labels) {
  std::string script = R"gnuplot(set terminal png size 900,600 noenhanced
set datafile separator ","
set datafile missing ""
set grid
set key top right
set output "fitness.png"
)gnuplot";
  // A gray line at each new population, where the best RMSE jumps.
  for (const std::size_t g : labels.restarts)
    script += "set arrow from " + std::to_string(g) + ", graph 0 to " + std::to_string(g) +
              ", graph 1 nohead lc rgb \"gray60\"\n";
  script += std::string("set title \"The best individual's RMSE by generation") +
            (labels.restarts.empty() ? "" : " (gray lines: a new population)") + "\"\n";
  script += R"gnuplot(set xlabel "generation"
set ylabel "RMSE (log scale; smaller is better)"
set logscale y
set format y "%g"
set y2label "mean size (nodes)"
set ytics nomirror
set y2tics
plot "generations.csv" using 1:2 with lines lw 2 title "training", \
)gnuplot";
  // An empty file name repeats the previous one in the command. Each optional series ends in a
  // comma and a backslash, and the series after them is unconditional, so the command is complete
  // with either, both or neither.
  if (labels.validation) script += "     \"\" using 1:10 with lines lw 2 title \"validation\", \\\n";
  if (labels.test) script += "     \"\" using 1:11 with lines lw 2 title \"test\", \\\n";
  // The arrows and the second y axis belong to the first picture alone and are unset before the
  // next; the log scale on y stays on for the Pareto front.
  script += R"gnuplot(     "" using 1:7 axes x1y2 with lines dt 2 title "mean size"
unset arrow
unset y2label
unset y2tics
set ytics mirror
set output "pareto.png"
set title "The Pareto front: the smallest tree for its training error"
set xlabel "size (nodes)"
set ylabel "RMSE (log scale)"
plot "pareto.csv" using 1:2 with linespoints pt 7 lw 2 title "training", \
)gnuplot";
  if (labels.validation) script += "     \"\" using 1:3 with linespoints pt 5 title \"validation\", \\\n";
  if (labels.test) script += "     \"\" using 1:4 with points pt 9 ps 1.2 title \"test\", \\\n";
  // In gnuplot 1/0 is undefined and draws no point, so only rows with 1 in column 5 get the black
  // ring. It sits on the validation error (column 3) when there is one, otherwise on the training
  // error (column 2).
  script += "     \"\" using 1:($5 == 1 ? $" + std::string(labels.validation ? "3" : "2") +
            " : 1/0) with points pt 6 ps 4 lw 2 lc rgb \"black\" title \"selected, size " +
            std::to_string(labels.size) + "\"\n";
  script += R"gnuplot(unset logscale y
set format y "% h"
set key top left
set output "predicted.png"
)gnuplot";
  // The target's name is free text, so the strings that contain it go through quoted().
  script += "set title " +
            quoted("Predicted against actual " + labels.target + ", selected model (size " +
                   std::to_string(labels.size) + "): " + labels.rows + " R² " + labels.r2) +
            "\n";
  script += "set xlabel " + quoted("actual " + labels.target) + "\n";
  script += "set ylabel " + quoted("predicted " + labels.target) + "\n";
  script +=
      R"gnuplot(plot "predictions.csv" using 3:(strcol(2) eq "train" ? $4 : 1/0) with points pt 7 ps 0.6 title "training rows", \
)gnuplot";
  if (labels.validation)
    script +=
        "     \"\" using 3:(strcol(2) eq \"validation\" ? $4 : 1/0) with points pt 5 ps 0.6 title \"validation "
        "rows\", \\\n";
  if (labels.test)
    script += "     \"\" using 3:(strcol(2) eq \"test\" ? $4 : 1/0) with points pt 9 ps 0.9 title \"test rows\", \\\n";
  // The diagonal closes the command, hence no comma; points on it are exact predictions.
  script += "     x with lines lw 1 lc rgb \"gray\" title \"predicted = actual\"\n";
  return script;
}

}  // namespace mox::sr
