/*
 * Turns CSV bytes into one string of all the cells' text and an array of their end offsets. Load
 * reads a file in 64 KiB pieces and Parse takes a text whole; both feed a Reader, which libcsv
 * calls back for each cell and row, and then call Finish for the outcome. The Reader keeps its
 * first error and ignores the cells and rows after it. Every data row must have as many fields as
 * the header, which is what lets Cell find a field by arithmetic alone.
 */
#include "template/data_file.h"

#include <csv.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "net/unique_fd.h"

namespace zdv::tmpl {
namespace {

// Cells are found by 32-bit ends.
constexpr std::size_t kMostBytes = std::numeric_limits<std::uint32_t>::max() / 2;

// libcsv asks this which characters to trim around an unquoted field; answering no to each keeps
// the second cell of `a, b` as " b".
int NeverSpace(unsigned char) {
    return 0;  // RFC 4180: spaces belong to the field
}

}  // namespace

// Takes libcsv's cells one by one: the header's into the column names, the rest into the block.
class DataFile::Reader {
  public:
    Reader(DataFile& file, std::string name) : m_file(file), m_name(std::move(name)) {
        // The strict flags make a stray quote an error, and also a quoted field still open when
        // the input ends.
        csv_init(&m_parser, CSV_STRICT | CSV_STRICT_FINI);
        csv_set_space_func(&m_parser, NeverSpace);
    }
    ~Reader() { csv_free(&m_parser); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // False once an error is known, so the caller can stop reading. The byte order mark is looked
    // for in the first piece only; left in place, it would become part of the first column's name.
    bool Feed(std::string_view bytes) {
        if (m_first) {
            m_first = false;
            if (bytes.starts_with("\xEF\xBB\xBF")) {
                bytes.remove_prefix(3);  // the byte order mark spreadsheets write
            }
        }
        // libcsv stops short of the full size when it meets a syntax error. Errors found by the
        // callbacks do not stop it, so m_error is checked afterwards.
        if (csv_parse(&m_parser, bytes.data(), bytes.size(), OnCell, OnRow, this) != bytes.size()) {
            return Malformed();
        }
        return m_error.empty();
    }

    Expected<Done, std::string> Finish() {
        // A last row without a newline is delivered only here, through the same callbacks, so
        // m_error can still be set by this call and is tested after it.
        if (m_error.empty() && csv_fini(&m_parser, OnCell, OnRow, this) != 0) {
            Malformed();
        }
        if (!m_error.empty()) {
            return Unexpected{m_error};
        }
        if (m_file.m_columns.empty()) {
            return Unexpected{m_name + " is empty: it needs a header row and at least one row"};
        }
        if (m_file.m_rows == 0) {
            return Unexpected{m_name + " has a header but no rows"};
        }
        return Done{};
    }

    std::string m_error;

  private:
    bool Malformed() {
        if (m_error.empty()) {
            m_error = m_name + ": row " + std::to_string(RowNumber()) +
                      " is not CSV: " + csv_strerror(csv_error(&m_parser)) +
                      " (a quote in a quoted field is written twice)";
        }
        return false;
    }

    // The header is row 1. While it is read there are no columns yet, giving 0 + 1; after three
    // complete data rows, the one under way is 3 + 2 = 5. A newline inside quotes does not count
    // as a row.
    std::size_t RowNumber() const { return m_file.m_rows + (m_file.m_columns.empty() ? 1 : 2); }

    static void OnCell(void* data, std::size_t size, void* self) {
        static_cast<Reader*>(self)->Cell(std::string_view(static_cast<const char*>(data), size));
    }
    static void OnRow(int, void* self) { static_cast<Reader*>(self)->Row(); }

    void Cell(std::string_view cell) {
        if (!m_error.empty()) {
            return;
        }
        if (cell.find('\0') != std::string_view::npos) {
            m_error = m_name + ": row " + std::to_string(RowNumber()) + " holds a zero byte";
            return;
        }
        ++m_cellsInRow;
        // The columns stay empty until EndHeader fills them, so the first row's cells all land
        // here; m_header tells Row which kind of row has ended.
        if (m_file.m_columns.empty() || m_header) {
            m_header = true;
            m_headerCells.emplace_back(cell);
            return;
        }
        m_file.m_bytes.append(cell);
        // The end is taken after the append. An empty cell therefore repeats the end before it and
        // reads back as an empty view.
        m_file.m_ends.push_back(static_cast<std::uint32_t>(m_file.m_bytes.size()));
    }

    void Row() {
        if (!m_error.empty()) {
            return;
        }
        if (m_header) {
            EndHeader();
        } else if (m_cellsInRow != m_file.m_columns.size()) {
            m_error = m_name + ": row " + std::to_string(RowNumber()) + " has " +
                      std::to_string(m_cellsInRow) + " fields, the header " +
                      std::to_string(m_file.m_columns.size());
        } else {
            ++m_file.m_rows;
        }
        m_cellsInRow = 0;
    }

    // Names must be present and unique so that Column has one answer for each. The search looks
    // only at the columns before this one, and the message counts columns from 1.
    void EndHeader() {
        m_header = false;
        for (std::size_t i = 0; i < m_headerCells.size(); ++i) {
            const std::string& name = m_headerCells[i];
            if (name.empty()) {
                m_error =
                    m_name + ": the header's column " + std::to_string(i + 1) + " has no name";
                return;
            }
            if (std::find(m_headerCells.begin(), m_headerCells.begin() + static_cast<long>(i),
                          name) != m_headerCells.begin() + static_cast<long>(i)) {
                m_error = m_name + ": the header names column \"" + name + "\" twice";
                return;
            }
        }
        m_file.m_columns = std::move(m_headerCells);
    }

    DataFile& m_file;
    const std::string m_name;
    csv_parser m_parser{};
    bool m_first = true;
    bool m_header = false;
    std::vector<std::string> m_headerCells;
    std::size_t m_cellsInRow = 0;
};

Expected<DataFile, std::string> DataFile::Parse(std::string_view text, const std::string& name) {
    DataFile file;
    Reader reader(file, name);
    // The result can be ignored: the Reader keeps the error and Finish returns it.
    reader.Feed(text);
    if (auto done = reader.Finish(); !done) {
        return Unexpected{done.error()};
    }
    return file;
}

Expected<DataFile, std::string> DataFile::Load(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the check for a regular
    // file then refuses it.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
        return Unexpected{"cannot read " + path + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(st.st_mode)) {
        return Unexpected{path + " is not a regular file"};
    }
    if (static_cast<std::size_t>(st.st_size) > kMostBytes) {
        return Unexpected{path + " is larger than " + std::to_string(kMostBytes) + " bytes"};
    }
    DataFile file;
    // Cell text is never longer than the CSV it came from, so reserving the file's size spares the
    // block from being copied as it grows.
    file.m_bytes.reserve(static_cast<std::size_t>(st.st_size));
    Reader reader(file, path);
    std::string chunk(std::size_t{1} << 16, '\0');
    for (std::size_t total = 0;;) {
        const ssize_t n = read(fd.Get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Unexpected{"cannot read " + path + ": " + std::strerror(errno)};
        }
        total += static_cast<std::size_t>(n);
        if (n == 0 || total > kMostBytes ||
            !reader.Feed({chunk.data(), static_cast<std::size_t>(n)})) {
            break;
        }
    }
    if (auto done = reader.Finish(); !done) {
        return Unexpected{done.error()};
    }
    // The number of cells was not known beforehand, so the vector grew with room to spare; this
    // asks for that room back.
    file.m_ends.shrink_to_fit();
    return file;
}

std::optional<std::size_t> DataFile::Column(std::string_view name) const {
    const auto it = std::find(m_columns.begin(), m_columns.end(), name);
    if (it == m_columns.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - m_columns.begin());
}

// Row 0 is the first row after the header. With 3 columns, row 1 and column 2 give i = 5, the
// bytes from m_ends[4] to m_ends[5]. Nothing checks the range, and the view is good only while
// this object keeps its bytes.
std::string_view DataFile::Cell(std::size_t row, std::size_t column) const {
    const std::size_t i = row * m_columns.size() + column;
    const std::uint32_t begin = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_bytes).substr(begin, m_ends[i] - begin);
}

// Capacities rather than sizes, so unused room counts as held; the column names are left out.
std::size_t DataFile::HeldBytes() const {
    return m_bytes.capacity() + m_ends.capacity() * sizeof(std::uint32_t);
}

}  // namespace zdv::tmpl
