#pragma once

// The read-only values the modules share: patterns of keys, codes and
// identifiers, small sets and maps, and the domain errors whose messages carry
// a number. Built once, never changed afterwards, so any thread reads them
// without a lock. A module that checks one of these reads it from here, so two
// modules never disagree about the same value.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "domain/errors.hpp"

namespace qv::service {

// Anchored patterns: a text is valid when the whole of it matches.
enum class Pattern {
    RefId,               // reference id of a cash-movement write; text fields of a stock receipt
    CoreWidgetId,        // id of a core dashboard widget
    ExtensionWidgetId,   // "extension:widget", id of an extension dashboard widget
    WidgetSettingKey,    // key of a widget setting
    ExportFileName,      // file name of a table export
    IdempotencyKey,      // also the id of a cash movement to delete and the name of an internal event
    CalledExtensionId,   // id of an extension called by another extension
    EntityName,          // name of an extension entity
    StorageKey,          // key of an extension's private storage
    StoragePrefix,       // prefix and after-key of a storage listing
    WidgetInstanceId,    // instance id of an extension widget
    NumberFieldText,     // text of a number custom field
    OptionValue,         // value of a list option of a custom field
    NumericOptionValue,  // a numeric option value, which pushes the next automatic value
    RFC,                 // tax id; "Ñ" counts as one character
    ExtensionShortcut,   // "ext:" extension id ":" command id, the action of an extension shortcut
    LowerUUID,           // lower-case UUID text: page cursors and ids of the extension reads
    ShortcutCombo,       // a keyboard-shortcut combination
};

// Whether the whole of `text` matches the pattern.
bool Matches(Pattern pattern, std::string_view text);

// The two ids of an extension shortcut's action; nothing when it is not one.
struct ExtensionShortcutIds {
    std::string ExtensionId;
    std::string CommandId;
};
std::optional<ExtensionShortcutIds> MatchExtensionShortcut(std::string_view action);

inline constexpr std::array<std::string_view, 5> WidgetSizes = {"sm", "md", "lg", "wide", "xl"};

inline constexpr std::array<std::string_view, 4> TourIds = {"admin-intro", "cashier-intro", "getting-started",
                                                            "welcome"};

struct DefaultShortcut {
    std::string_view Action;
    std::string_view Combo;
};
inline constexpr std::array<DefaultShortcut, 16> DefaultShortcuts = {{
    {"focus-search", "F2"},
    {"pay", "F5"},
    {"pay-share", "F3"},
    {"cycle-payment", "F6"},
    {"focus-paid", "F7"},
    {"customer-payment", "F8"},
    {"statement", "F4"},
    {"history", "F9"},
    {"cash-menu", "F10"},
    {"remove-line", "Delete"},
    {"qty-up", "Plus"},
    {"qty-down", "Minus"},
    {"line-prev", "ArrowUp"},
    {"line-next", "ArrowDown"},
    {"videos", "F1"},
    {"help", "Question"},
}};

// Default shortcuts that count towards clashes only when the person assigned them.
inline constexpr std::array<std::string_view, 1> ShortcutsCountedOnlyWhenAssigned = {"videos"};

// Combinations the browser or the system keeps for itself.
inline constexpr std::array<std::string_view, 12> ReservedCombos = {
    "F11",       "F12",       "Ctrl+KeyW", "Ctrl+KeyT", "Ctrl+KeyN", "Ctrl+KeyR",
    "Ctrl+KeyP", "Ctrl+KeyQ", "Ctrl+KeyL", "Ctrl+F4",   "Alt+F4",    "Ctrl+Alt+Delete",
};

// Whether `value` is one of `set`.
template <size_t N>
constexpr bool Among(const std::array<std::string_view, N>& set, std::string_view value) {
    for (std::string_view member : set) {
        if (member == value) return true;
    }
    return false;
}

// Kinds of export columns; the values are fixed.
enum class ColKind { Text = 0, Integer = 1, Money = 2, Quantity = 3, Datetime = 4, Date = 5 };

// The kind named "text", "integer", "money", "quantity", "datetime" or "date".
std::optional<ColKind> ColKindByName(std::string_view name);

// One of the fixed exports: its file name, sheet title and column kinds.
struct ExportTable {
    std::string_view Name;
    std::string_view FileName;
    std::string_view SheetTitle;
    std::span<const ColKind> Columns;
};

// "sales", "sale-items" and "stock-moves"; nothing for another name.
const ExportTable* FindExportTable(std::string_view name);

// Exports of one person waiting to be downloaded at a time.
inline constexpr int MaxWaitingExports = 4;
// Users a UI event may be addressed to.
inline constexpr int MaxUIEventUsers = 100;
// Bytes of the "data" of a checkout command or a view.
inline constexpr int MaxCommandDataBytes = 262'144;

extern const domain::Error ErrTooManyExports;
extern const domain::Error ErrInvalidAudience;
extern const domain::Error ErrDataTooLarge;

}  // namespace qv::service
