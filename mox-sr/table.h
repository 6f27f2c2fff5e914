#ifndef MOX_SR_TABLE_H
#define MOX_SR_TABLE_H

// Tables for a terminal: framed as mox::string::TableFormatter frames them,
// aligned by the width that text takes on the screen (UTF-8, with wide and
// combining characters) rather than by bytes, and held to the terminal's
// width by cutting the last column's long texts with an ellipsis.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mox::sr {

// The columns `text` (UTF-8) takes on a terminal; a byte that is not UTF-8
// counts as one column.
[[nodiscard]] std::size_t display_width(std::string_view text);

// `text` cut to at most `width` columns, ending with "…" where it was cut.
[[nodiscard]] std::string fit_width(std::string_view text, std::size_t width);

// The width to print in: $COLUMNS when it is a positive number, otherwise
// the terminal's of standard output, otherwise 80.
[[nodiscard]] std::size_t output_width();

// framed_table()
//
// The lines of a table titled `title` with a header row and `rows` (each as
// many cells as `headers`), at most `width` columns wide where the last
// column can be cut to fit (to no less than its header): the other columns
// are centred, the last one left-aligned.
[[nodiscard]] std::vector<std::string> framed_table(const std::string& title, const std::vector<std::string>& headers,
                                                    const std::vector<std::vector<std::string>>& rows,
                                                    std::size_t width);

}  // namespace mox::sr

#endif
