#ifndef MOX_SR_OUTPUT_H
#define MOX_SR_OUTPUT_H

// The plots of a fit: draw_plots runs a gnuplot script in the staging
// folder of an output_folder (out_folder.h).

#include <filesystem>
#include <string>

#include "out_folder.h"

namespace mox::sr {

// draw_plots()
//
// Runs gnuplot with `script` (plots.h) in `folder`, where it reads the
// files it plots and writes its pictures. Without gnuplot, or when it
// fails, says so in one line on standard error.
void draw_plots(const std::filesystem::path& folder, const std::string& script);

}  // namespace mox::sr

#endif
