#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace zdv::tmpl {

// A CSV data file (RFC 4180: quoted fields may hold commas, quotes and newlines; a header row
// names the columns), held as one block of bytes and the end of each cell: a little more than
// the file's size, whatever the number of rows.
class DataFile {
  public:
    // The file read in pieces, so that it is never held twice; why not, naming the file and the
    // row, for a file that is not regular, malformed, empty or uneven.
    static Expected<DataFile, std::string> Load(const std::string& path);
    // The same from text, for the tests.
    static Expected<DataFile, std::string> Parse(std::string_view text, const std::string& name);

    const std::vector<std::string>& Columns() const { return m_columns; }
    std::optional<std::size_t> Column(std::string_view name) const;
    std::size_t Rows() const { return m_rows; }
    std::string_view Cell(std::size_t row, std::size_t column) const;
    // Bytes held for the cells, to measure against the file's size.
    std::size_t HeldBytes() const;

  private:
    class Reader;
    std::vector<std::string> m_columns;
    std::size_t m_rows = 0;
    std::string m_bytes;
    std::vector<std::uint32_t> m_ends;  // cell i is m_bytes[m_ends[i-1], m_ends[i])
};

}  // namespace zdv::tmpl
