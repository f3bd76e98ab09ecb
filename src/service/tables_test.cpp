/*
 * Pins the shared tables from outside: which texts the patterns accept, how a shortcut action
 * splits, what the numbered errors say and which names the lookups know. Expected values are
 * written as literals, so changing a limit or a pattern shows up here.
 */
#include "service/tables.hpp"

#include <gtest/gtest.h>

namespace qv::service {
namespace {

TEST(PatternsTest, MatchTheWholeText) {
    struct Case {
        Pattern pattern;
        std::string text;
        bool want;
    };
    // Most refusals sit just past a rule. "ÑAÑAÑ" has five letters where an RFC takes three or
    // four, and "AB" has two; 129 characters is one over the RefId limit; "1." lacks the digit its
    // point requires; in "acme--tools" the first hyphen has no letter or digit after it. "F12"
    // matches although ReservedCombos lists it, since the pattern judges only the form. "Plus" is
    // accepted alone but not after a modifier.
    const std::vector<Case> cases = {
        {Pattern::RFC, "ÑAÑ850101AB1", true},  // "Ñ" is one character, not two bytes
        {Pattern::RFC, "&ÑAB850101AB1", true},
        {Pattern::RFC, "ÑAÑAÑ850101AB1", false},
        {Pattern::RFC, "AB850101AB1", false},
        {Pattern::RFC, "abc850101AB1", false},
        {Pattern::LowerUUID, "0190aaaa-0000-7000-8000-000000000000", true},
        {Pattern::LowerUUID, "0190AAAA-0000-7000-8000-000000000000", false},
        {Pattern::LowerUUID, "0190aaaa-0000-7000-8000-000000000000\n", false},
        {Pattern::RefId, "", true},
        {Pattern::RefId, std::string(129, 'a'), false},
        {Pattern::StorageKey, "", false},
        {Pattern::StoragePrefix, "", true},
        {Pattern::NumberFieldText, "-12.50", true},
        {Pattern::NumberFieldText, "1.", false},
        {Pattern::NumberFieldText, "٣", false},  // only ASCII digits
        {Pattern::CalledExtensionId, "acme-tools2", true},
        {Pattern::CalledExtensionId, "acme--tools", false},
        {Pattern::ExtensionWidgetId, "acme:ventas-hoy", true},
        {Pattern::ExtensionWidgetId, "ventas-hoy", false},
        {Pattern::ShortcutCombo, "Ctrl+Alt+KeyA", true},
        {Pattern::ShortcutCombo, "F12", true},
        {Pattern::ShortcutCombo, "F13", false},
        {Pattern::ShortcutCombo, "Shift+KeyA", false},
        {Pattern::ShortcutCombo, "Ctrl+Plus", false},
    };
    for (const Case& c : cases) {
        // The pattern number and text are printed on failure, because the cases share one
        // assertion.
        EXPECT_EQ(Matches(c.pattern, c.text), c.want) << static_cast<int>(c.pattern) << " " << c.text;
    }

    std::optional<ExtensionShortcutIds> ids = MatchExtensionShortcut("ext:acme:open-drawer");
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->ExtensionId, "acme");
    EXPECT_EQ(ids->CommandId, "open-drawer");
    // Without the second colon and a command id the action is refused as a whole, not half filled.
    EXPECT_FALSE(MatchExtensionShortcut("ext:acme").has_value());
}

TEST(TablesTest, NumberedErrorsAndExports) {
    EXPECT_EQ(ErrTooManyExports.Message,
              "Ya hay 4 exportaciones esperando a descargarse. Descárgalas o espera a que venzan (un minuto) "
              "antes de "
              "pedir otra.");
    EXPECT_EQ(ErrTooManyExports.Status, 429);
    EXPECT_EQ(ErrInvalidAudience.Message,
              "Un evento ui lleva users (de 1 a 100 ids) o all: true, y no los dos.");
    EXPECT_EQ(ErrDataTooLarge.Message, "«data» pesa más de 262144 bytes.");

    EXPECT_EQ(ColKindByName("datetime"), ColKind::Datetime);
    // Names are compared exactly, so the enumerator's spelling with a capital is unknown.
    EXPECT_EQ(ColKindByName("Date"), std::nullopt);
    const ExportTable* items = FindExportTable("sale-items");
    // Stops the test here on a null pointer, before the lines below dereference it.
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->FileName, "ventas-renglones");
    EXPECT_EQ(items->Columns.size(), 16u);
    EXPECT_EQ(FindExportTable("stock-moves")->Columns.size(), 11u);
    EXPECT_EQ(FindExportTable("ventas"), nullptr);
}

}  // namespace
}  // namespace qv::service
