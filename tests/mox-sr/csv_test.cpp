/*
 * Checks how CSV text becomes records, which texts are refused and which delimiter is picked, all
 * on strings in memory. Tables of cases run through records_of(), which drains a csv_reader into
 * start lines and cells, so a wrong line number fails a case as surely as a wrong cell. Refusals
 * are compared by their whole message.
 */
#include "csv.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors.h"

namespace mox::sr::csv_test {
namespace {

struct record {
  std::size_t line;
  std::vector<std::string> cells;

  bool operator==(const record&) const = default;
};

std::vector<record> records_of(std::string_view text) {
  csv_reader reader("t.csv", text);
  std::vector<record> records;
  // Reused by every call of next(), so each record stores a copy of it.
  std::vector<std::string> cells;
  while (reader.next(cells)) records.push_back({reader.line(), cells});
  return records;
}

TEST(CsvReader, ReadsWhatRfc4180Writes) {
  struct {
    const char* name;
    std::string text;
    std::vector<record> records;
  } cases[] = {
      {"plain", "a,b\n1,2\n", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"no final line end", "a,b\n1,2", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"CRLF", "a,b\r\n1,2\r\n", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a,b\n1,2\n",
       {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"quoted cells", "\"a b\",\"c,d\"\n\"say \"\"hi\"\"\",\"\"\n", {{1, {"a b", "c,d"}}, {2, {"say \"hi\"", ""}}}},
      {"line break inside quotes", "\"a\nb\",c\r\n1,2\n", {{1, {"a\nb", "c"}}, {3, {"1", "2"}}}},
      {"empty cells", "a,,b,\n", {{1, {"a", "", "b", ""}}}},
      {"empty lines skipped", "\n\na,b\n\r\n\n1,2\n\n", {{3, {"a", "b"}}, {6, {"1", "2"}}}},
      {"spaces kept", " a , b \n", {{1, {" a ", " b "}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.records, records_of(c.text)) << c.name;
}

TEST(CsvReader, RefusesWhatItCannotReadNamingLineAndColumn) {
  struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"a,b\n1,\"2\n3\n", "t.csv:2: column 3: the quoted cell is never closed"},
      {"a,\"b\"c\n", "t.csv:1: column 6: text after the closing quote of a cell"},
      {"a,b\n1,2\"\n", "t.csv:2: column 4: a quote inside an unquoted cell (quote the whole cell)"},
  };
  for (const auto& c : cases) {
    try {
      (void)records_of(c.text);
      // Without this, a text that is read without an exception would pass unnoticed.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const input_error& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

TEST(CsvReader, TheDelimiterThatSplitsTheFirstLinesEvenly) {
  // With decimal commas, a semicolon gives 3, 3 and 3 cells while a comma gives 1, 2 and 2. In
  // a;b,c;d,e both give three cells on either line, and the comma is expected.
  struct {
    const char* name;
    std::string text;
    char delimiter;
  } cases[] = {
      {"commas", "a,b,y\n1,2,3\n", ','},
      {"semicolons with decimal commas", "a;b;y\n1,5;2;3\n2,5;1;4\n", ';'},
      {"tabs", "'a'\t'b'\ty\n1\t2\t3\n", '\t'},
      {"bars", "a|b|y\n1|2|3\n", '|'},
      {"commas inside quotes", "\"a;b\";\"c,d\";y\n1;2;3\n", ';'},
      {"the most cells wins", "a;b,c;d,e\n1;2,3;4,5\n", ','},
      {"uneven rows: the widest header", "a,b,c\n1,2\n", ','},
      {"one column", "y\n1\n2\n", ','},
      {"an unclosed quote: the comma, whose reader then tells", "a;\"b\n", ','},
      {"empty", "", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(c.delimiter, detect_delimiter(c.text)) << c.name;

  EXPECT_EQ((std::vector<record>{{1, {"a", "b;c"}}, {2, {"1", "2"}}}), [] {
    csv_reader reader("t.csv", "a|\"b;c\"\n1|2\n", '|');
    std::vector<record> records;
    std::vector<std::string> cells;
    while (reader.next(cells)) records.push_back({reader.line(), cells});
    return records;
  }());
  EXPECT_EQ('\t', parse_delimiter("tab"));
  EXPECT_EQ('\t', parse_delimiter("\\t"));
  EXPECT_EQ(';', parse_delimiter(";"));
  for (const char* bad : {"", ";;", "\"", "\n"}) EXPECT_FALSE(parse_delimiter(bad)) << bad;
}

}  // namespace
}  // namespace mox::sr::csv_test
