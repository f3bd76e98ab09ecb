#pragma once

// The fixed exports of a period: the sales ("sales", a row per sale), their
// lines ("sale-items", a row per line) and the stock moves ("stock-moves", a
// row per move), as CSV or XLSX, with fixed Spanish columns. They only read.

#include <string_view>

#include "domain/errors.hpp"
#include "service/export_cells.hpp"
#include "service/module.hpp"

namespace qv::service {

inline const domain::Error ErrExportNotFound = domain::NotFound("export-not-found", "La exportación no existe.");

class ExportsModule final {
public:
    explicit ExportsModule(const Deps& deps) : st_(*deps.st) {}

    // The export `name` of the days `from` to `to` ("YYYY-MM-DD", both
    // included) in `format` ("csv" or "xlsx"), named
    // "<prefix>_<from>_<to>.<format>". Every read runs in one read
    // transaction of its own context, so the file shows one state of the data
    // and a caller that goes away does not cut it short. Records are read a
    // day at a time and turned into the file as they come, so memory follows
    // the file rather than the period's records.
    ExportFile Export(std::string_view name, std::string_view format, std::string_view from, std::string_view to);

private:
    store::Store& st_;
};

}  // namespace qv::service
