#pragma once

// The CSV form of an export table: UTF-8 with a byte-order mark (so
// spreadsheets read the accents), comma separated, CRLF after every record,
// and text cells guarded against formulas.

#include <string>
#include <vector>

#include "service/export_cells.hpp"

namespace qv::service {

// The header record unchanged, then each row; a cell of a text column goes
// through neutralizeFormula, cells of other kinds and beyond the kinds as
// they are. Rows are written with the cells they have. A cell is quoted when
// it holds a comma, a quote, CR or LF, starts with Unicode white space, or is
// exactly "\."; inside quotes a quote doubles, LF becomes CRLF and CR is
// dropped.
std::string encodeCSV(const std::vector<std::string>& header, const std::vector<colKind>& kinds,
                      const std::vector<std::vector<std::string>>& rows);
// The same over rows handed out one at a time, so no table of every row is kept.
std::string encodeCSVRows(const std::vector<std::string>& header, const std::vector<colKind>& kinds,
                          const rowSource& rows);

}  // namespace qv::service
