/*
 * Checks the JSON form of a print request and the rules of PrintDocument::Validate. Ticket builds
 * a valid document with one row of each kind; each case edits a fresh copy and gives the message
 * it expects, or nullptr when the document must pass. Since the starting point is valid, a refusal
 * comes from the edit. The edits rely on the row positions: 0 is a text, 1 a pair and 2 a
 * separator.
 */
#include "domain/print_document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "domain/errors.hpp"
#include "domain/test_util.hpp"

namespace qv::domain {
namespace {

namespace json = base::json;
using testing::Repeat;

PrintDocument Ticket() {
    // The row members are set by position: text, left, right, align, bold, double, separator.
    // Reordering them in PrintRow would change what these rows mean.
    return PrintDocument{"Corte de caja",
                         {PrintRow{"Sucursal centro", "", "", "center", true, true, false},
                          PrintRow{"", "Efectivo", "$1,200.00", "", true, false, false},
                          PrintRow{"", "", "", "", false, false, true}}};
}

TEST(PrintDocument, JsonLeavesOutEmptyMembers) {
    // Empty texts and false flags vanish from the rows, so the separator shrinks to its one flag.
    EXPECT_EQ(json::Marshal(PrintDocumentRequest{"p1", Ticket()}),
              R"({"printerId":"p1","document":{"title":"Corte de caja","rows":[)"
              R"({"text":"Sucursal centro","align":"center","bold":true,"double":true},)"
              R"({"left":"Efectivo","right":"$1,200.00","bold":true},{"separator":true}]}})");
}

TEST(PrintDocument, ValidateRulesInOrder) {
    // The messages are written out again instead of shared with the checked code, so a change of
    // wording there shows up as a failure.
    const char* kTitle = "El título es obligatorio, de hasta 120 caracteres y sin saltos de línea.";
    const char* kRows = "El documento lleva de 1 a 1000 renglones.";
    const char* kKinds = "Cada renglón es un texto, un par izquierda/derecha o un separador.";
    const char* kText = "Un renglón pasa de 300 caracteres o trae caracteres de control.";
    const char* kAlign = "La alineación es left, center o right.";
    const char* kSeparator = "Un separador no lleva énfasis ni alineación.";
    const char* kPair = "Un par izquierda/derecha solo admite negritas.";
    struct Case {
        const char* name;
        std::function<void(PrintDocument&)> edit;
        const char* message;  // nullptr: accepted
    };
    // Accented letters take two bytes each, so 120 of them pass only if characters are counted,
    // not their 240 bytes. The title of 119 letters and two blanks reaches 121 and is refused, and
    // a title made only of common and no-break spaces counts as blank.
    const Case cases[] = {
        {"valid", [](PrintDocument&) {}, nullptr},
        {"blank title", [](PrintDocument& d) { d.Title = " \u00a0 "; }, kTitle},
        {"title of 120 accented", [](PrintDocument& d) { d.Title = Repeat("ñ", 120); }, nullptr},
        {"title of 121", [](PrintDocument& d) { d.Title = Repeat("ñ", 121); }, kTitle},
        // Surrounding blanks count, and the title is not trimmed.
        {"title of 119 and two blanks", [](PrintDocument& d) { d.Title = " " + Repeat("a", 119) + " "; },
         kTitle},
        {"title with tab", [](PrintDocument& d) { d.Title = "a\tb"; }, kTitle},
        {"title with line feed", [](PrintDocument& d) { d.Title = "a\nb"; }, kTitle},
        {"title with an invalid byte", [](PrintDocument& d) { d.Title = "caja \x9f"; }, nullptr},
        {"no rows", [](PrintDocument& d) { d.Rows.clear(); }, kRows},
        {"1000 rows", [](PrintDocument& d) { d.Rows.resize(1000, d.Rows[0]); }, nullptr},
        {"1001 rows", [](PrintDocument& d) { d.Rows.resize(1001, d.Rows[0]); }, kRows},
        {"empty row", [](PrintDocument& d) { d.Rows[0] = PrintRow{}; }, kKinds},
        {"text and left", [](PrintDocument& d) { d.Rows[0].Left = "x"; }, kKinds},
        {"separator and right", [](PrintDocument& d) { d.Rows[2].Right = "x"; }, kKinds},
        {"pair with right only", [](PrintDocument& d) { d.Rows[1].Left.clear(); }, nullptr},
        {"text of 300", [](PrintDocument& d) { d.Rows[0].Text = Repeat("é", 300); }, nullptr},
        {"text of 301", [](PrintDocument& d) { d.Rows[0].Text = Repeat("é", 301); }, kText},
        {"text with line feed", [](PrintDocument& d) { d.Rows[0].Text = "a\nb"; }, kText},
        {"right with DEL", [](PrintDocument& d) { d.Rows[1].Right = "a\x7f"; }, kText},
        {"align Center", [](PrintDocument& d) { d.Rows[0].Align = "Center"; }, kAlign},
        {"align justify", [](PrintDocument& d) { d.Rows[0].Align = "justify"; }, kAlign},
        {"separator bold", [](PrintDocument& d) { d.Rows[2].Bold = true; }, kSeparator},
        {"separator aligned", [](PrintDocument& d) { d.Rows[2].Align = "left"; }, kSeparator},
        {"pair aligned right", [](PrintDocument& d) { d.Rows[1].Align = "right"; }, kPair},
        {"pair double", [](PrintDocument& d) { d.Rows[1].Double = true; }, kPair},
        // The first bad row decides, whatever later rows break.
        {"first bad row decides",
         [](PrintDocument& d) {
             // Row 1 breaks the pair rule and row 2 the kind rule, which comes earlier within a
             // row. The pair message still wins, because a row is judged completely before the
             // next one.
             d.Rows[1].Align = "right";
             d.Rows[2].Text = "x";
         },
         kPair},
    };
    for (const Case& c : cases) {
        PrintDocument doc = Ticket();
        c.edit(doc);
        // Taken after the edit, so the comparison below shows only what Validate itself changes,
        // also when it throws.
        const PrintDocument before = doc;
        // Carries the error out of the catch block, so that accepted and refused documents are
        // checked in one place.
        std::optional<Error> err;
        try {
            doc.Validate();
        } catch (const Error& e) {
            err = e;
        }
        EXPECT_EQ(doc, before) << c.name;
        if (c.message == nullptr) {
            EXPECT_FALSE(err) << c.name << ": " << (err ? err->Message : "");
            // An accepted document has no error, and the checks below read through the optional.
            continue;
        }
        ASSERT_TRUE(err) << c.name;
        // Code and status are the same for each rule, so only the message tells which one was
        // broken.
        EXPECT_EQ(err->Code, "invalid-document") << c.name;
        EXPECT_EQ(err->Status, 400) << c.name;
        EXPECT_EQ(err->Message, c.message) << c.name;
    }
}

}  // namespace
}  // namespace qv::domain
