/*
 * Holds the pattern texts, export tables and numbered errors behind the lookups declared in the
 * header. A pattern check turns the enum value into an index, takes the expression compiled on
 * first use and matches the whole text against it. Names of column kinds and exports are found by
 * a linear scan over small constant arrays.
 */
#include "service/tables.hpp"

#include <re2/re2.h>

#include <memory>

namespace qv::service {

// The number comes from the same constant the limit is declared with, so message and limit change
// together.
const domain::Error ErrTooManyExports = domain::NewError(
    429, "too-many-exports",
    base::Format(
        "Ya hay %d exportaciones esperando a descargarse. Descárgalas o espera a que venzan (un minuto) "
        "antes de pedir otra.",
        MaxWaitingExports));
const domain::Error ErrInvalidAudience = domain::NewError(
    400, "invalid-audience",
    base::Format("Un evento ui lleva users (de 1 a %d ids) o all: true, y no los dos.", MaxUIEventUsers));
const domain::Error ErrDataTooLarge = domain::NewError(
    400, "data-too-large", base::Format("«data» pesa más de %d bytes.", MaxCommandDataBytes));

namespace {

// The texts of the patterns, in the order of Pattern.
constexpr std::array<std::string_view, 18> kPatterns = {
    R"(^[A-Za-z0-9._:/-]{0,128}$)",
    R"(^[a-z0-9-]{1,32}$)",
    R"(^[a-z0-9-]{1,64}:[a-z0-9-]{1,40}$)",
    R"(^[A-Za-z][A-Za-z0-9_-]{0,31}$)",
    R"(^[A-Za-z0-9_-]{1,64}$)",
    R"(^[A-Za-z0-9._:-]{1,64}$)",
    R"(^[a-z][a-z0-9]*(?:-[a-z0-9]+)*$)",
    R"(^[a-z][a-z0-9_]{0,31}$)",
    R"(^[A-Za-z0-9._:/-]{1,256}$)",
    R"(^[A-Za-z0-9._:/-]{0,256}$)",
    R"(^[a-z0-9-]{1,32}$)",
    R"(^-?\d+(\.\d+)?$)",
    R"(^[A-Za-z0-9._-]{1,32}$)",
    R"(^[0-9]{1,9}$)",
    R"(^[A-ZÑ&]{3,4}\d{6}[A-Z0-9]{3}$)",
    R"(^ext:([a-z0-9-]{1,64}):([a-z0-9-]{1,64})$)",
    R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)",
    R"(^(F([1-9]|1[0-2])|Delete|ArrowUp|ArrowDown|Plus|Minus|Question|(Ctrl\+Alt\+|Ctrl\+|Alt\+))"
    R"((Key[A-Z]|Digit[0-9]|F([1-9]|1[0-2])|Delete|ArrowUp|ArrowDown|Enter|Space|Comma|Period|Slash))$)",
};
// Fails the build when the enum grows without the array, as long as ShortcutCombo stays the last
// enumerator: its value 17 plus 1 gives the 18 texts. Only the count is compared; the order has to
// be kept by hand.
static_assert(kPatterns.size() == static_cast<size_t>(Pattern::ShortcutCombo) + 1);

// Compiled once, on first use, for the life of the program.
const re2::RE2& compiled(Pattern pattern) {
    // The first call compiles all the patterns, whichever one it asks for. Initialisation of a
    // static local runs once even when threads race to it, and afterwards the array is only read.
    // The pointers are there because an RE2 object can be neither copied nor moved.
    static const auto all = [] {
        std::array<std::unique_ptr<re2::RE2>, kPatterns.size()> out;
        for (size_t i = 0; i < kPatterns.size(); ++i) {
            out[i] = std::make_unique<re2::RE2>(re2::StringPiece(kPatterns[i].data(), kPatterns[i].size()));
        }
        return out;
    }();
    return *all[static_cast<size_t>(pattern)];
}

// Nothing is copied: the piece is valid only while the caller's text is.
re2::StringPiece re2Text(std::string_view text) {
    return {text.data(), text.size()};
}

// In the order of ColKind's values, since ColKindByName casts the index: "datetime" sits at 4,
// which is ColKind::Datetime.
constexpr std::array<std::string_view, 6> kColKindNames = {"text",     "integer",  "money",
                                                           "quantity", "datetime", "date"};

using K = ColKind;
constexpr std::array<ColKind, 16> kSalesColumns = {
    K::Integer, K::Datetime, K::Text,  K::Text,    K::Text, K::Integer,  K::Money, K::Money,
    K::Money,   K::Money,    K::Money, K::Integer, K::Text, K::Datetime, K::Money, K::Money};
constexpr std::array<ColKind, 16> kSaleItemsColumns = {
    K::Integer, K::Datetime, K::Integer, K::Text,  K::Text,  K::Integer, K::Quantity, K::Text,
    K::Money,   K::Money,    K::Money,   K::Money, K::Money, K::Text,    K::Quantity, K::Money};
constexpr std::array<ColKind, 11> kStockMovesColumns = {K::Datetime, K::Text,    K::Text,  K::Quantity,
                                                        K::Text,     K::Money,   K::Money, K::Quantity,
                                                        K::Text,     K::Integer, K::Text};

// Columns is a span over the arrays above. They have static storage, so the pointers
// FindExportTable returns stay valid for the whole run.
constexpr std::array<ExportTable, 3> kExports = {{
    {"sales", "ventas", "Ventas", kSalesColumns},
    {"sale-items", "ventas-renglones", "Renglones de ventas", kSaleItemsColumns},
    {"stock-moves", "movimientos-inventario", "Movimientos de inventario", kStockMovesColumns},
}};

}  // namespace

bool Matches(Pattern pattern, std::string_view text) {
    return re2::RE2::FullMatch(re2Text(text), compiled(pattern));
}

std::optional<ExtensionShortcutIds> MatchExtensionShortcut(std::string_view action) {
    ExtensionShortcutIds ids;
    // The two groups are written straight into the ids. Neither group admits ":", so the split has
    // one reading: "ext:acme:open-drawer" gives "acme" and "open-drawer".
    if (!re2::RE2::FullMatch(re2Text(action), compiled(Pattern::ExtensionShortcut), &ids.ExtensionId,
                             &ids.CommandId)) {
        return std::nullopt;
    }
    return ids;
}

std::optional<ColKind> ColKindByName(std::string_view name) {
    for (size_t i = 0; i < kColKindNames.size(); ++i) {
        if (kColKindNames[i] == name) return static_cast<ColKind>(i);
    }
    return std::nullopt;
}

const ExportTable* FindExportTable(std::string_view name) {
    for (const ExportTable& t : kExports) {
        // Compares the lookup name, not the file name: "sales" is found and "ventas" is not.
        if (t.Name == name) return &t;
    }
    return nullptr;
}

}  // namespace qv::service
