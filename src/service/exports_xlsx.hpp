#pragma once

// The XLSX form of an export table: one sheet with typed cells and the shop's
// look. The header row is coloured, frozen and filtered; data rows are banded,
// numbers carry the format of their kind, and the rows of a voided sale (the
// "Anulada" column of the sales sheets) are grey and struck through.

#include <string>
#include <string_view>
#include <vector>

#include "service/export_cells.hpp"

namespace qv::service {

// The workbook's bytes. Cell texts turn back into values by their column's
// kind; an empty text is a styled cell without value. Column widths follow
// the longest text (in code points) of the header and the first 200 rows,
// between 8 and 50. Throws base::Error when the header is empty or does not
// match the kinds, a row has another number of cells than the header, a kind
// is unknown, a text does not read as its kind, or the writer fails (a sheet
// name it cannot take): faults of the caller, never shown as they are.
std::string encodeXLSX(std::string_view sheetName, const std::vector<std::string>& header,
                       const std::vector<colKind>& kinds, const std::vector<std::vector<std::string>>& rows);
// The same over rows handed out one at a time: only the first 200 are held
// at once, and the sheet is compressed as the rows come.
std::string encodeXLSXRows(std::string_view sheetName, const std::vector<std::string>& header,
                           const std::vector<colKind>& kinds, const rowSource& rows);

}  // namespace qv::service
