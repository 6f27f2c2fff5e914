#ifndef MOX_SR_OUTPUT_H
#define MOX_SR_OUTPUT_H

// The plots of a fit: draw_plots runs gnuplot over the staged files of an
// output_folder (out_folder.h).

#include <filesystem>
#include <string>

#include "out_folder.h"

namespace mox::sr {

// draw_plots()
//
// Runs gnuplot in `folder` over generations.csv and predictions.csv to
// draw fitness.png and predicted.png (titled for `rows_name` rows). Without
// gnuplot, or when it fails, says so in one line on standard error.
void draw_plots(const std::filesystem::path& folder, const std::string& rows_name);

}  // namespace mox::sr

#endif
