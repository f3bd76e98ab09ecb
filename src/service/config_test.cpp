/*
 * Tests the settings from the module's public calls down to the settings table, and cleanText by
 * itself. The fixture supplies the services, the store and a context; Int and Exec reach the table
 * directly, to count rows or to plant values that a save would refuse. Saves start from Valid(), a
 * record that passes the checks, and change just the fields under test.
 */
#include "service/config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "service/test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class ConfigTest : public testing::ServiceTest {
protected:
    // The defaults with a name of its own, so that a saved record can be told from the defaults,
    // whose name is "Mi Tienda".
    static domain::ConfigData Valid() {
        domain::ConfigData c = domain::DefaultConfig();
        c.Name = "Abarrotes Lupita";
        return c;
    }
};

// Covers the path where the store reports no settings: GetConfig, location and SettingsGet must
// agree on the same defaults.
TEST_F(ConfigTest, DefaultsWhileNothingIsSaved) {
    const domain::ConfigData got = s_->Config->GetConfig();
    EXPECT_EQ(got, domain::DefaultConfig());
    EXPECT_EQ(got.Name, "Mi Tienda");
    EXPECT_EQ(got.Timezone, "America/Mexico_City");
    EXPECT_EQ(got.MinMarginPct, 10);
    EXPECT_EQ(got.DefaultCreditLimitCents, 50000);
    EXPECT_EQ(location(*store_).Name(), "America/Mexico_City");
    EXPECT_EQ(s_->Config->SettingsGet(ctx_, *store_),
              (domain::ActionSettings{"Mi Tienda", "America/Mexico_City"}));
    // Reading the defaults must not store them, so the table is still empty after the calls above.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM settings"), 0);
}

// Pins the order of the checks. Many cases break two fields at once, and the expected error is
// that of the field judged first, so moving a check in the code makes its case fail.
TEST_F(ConfigTest, SaveRefusalsInCheckOrder) {
    struct Case {
        const char* name;
        std::function<void(domain::ConfigData&)> change;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"blank name, long address",
         [](auto& c) {
             // White space alone is not a name. The address is too long as well, but the name is
             // judged before it.
             c.Name = " \t ";
             c.Address = repeat("a", 201);
         },
         "fields-required 400 Falta el nombre de la tienda."},
        {"address of 201 characters, long footer",
         [](auto& c) {
             // One character over the limit of 200. The footer of 301 is also too long and must
             // not be the one reported.
             c.Address = repeat("é", 201);
             c.ReceiptFooter = repeat("a", 301);
         },
         "address-too-long 400 La dirección es demasiado larga."},
        {"footer of 301 characters, bad phone",
         [](auto& c) {
             c.ReceiptFooter = repeat("ñ", 301);
             c.Phone = "abc";
         },
         "footer-too-long 400 El pie del ticket es demasiado largo."},
        {"phone without digits, bad RFC",
         [](auto& c) {
             // Not blank, so it does not count as an absent phone; it reaches the phone rule and
             // fails there for having no digits.
             c.Phone = "tel. -";
             c.Rfc = "X";
         },
         "missing-phone 400 Falta el número de teléfono."},
        {"phone of 9 digits", [](auto& c) { c.Phone = "55 1234 567"; },
         "invalid-phone 400 El teléfono debe tener 10 dígitos, o empezar con + si es internacional."},
        {"international phone of 7 digits", [](auto& c) { c.Phone = "+52 12345"; },
         "invalid-phone 400 El teléfono debe tener 10 dígitos, o empezar con + si es internacional."},
        {"second plus", [](auto& c) { c.Phone = "+52 55+12345678"; },
         "invalid-phone 400 El teléfono debe tener 10 dígitos, o empezar con + si es internacional."},
        {"RFC too short, bad margin",
         [](auto& c) {
             // Eleven characters, one fewer than the twelve of "&AB010101XY9", which a later test
             // saves. The margin of 100 is wrong too but is judged after the RFC.
             c.Rfc = "ABC010101AB";
             c.MinMarginPct = 100;
         },
         "invalid-rfc 400 El RFC no es válido."},
        {"RFC of five letters", [](auto& c) { c.Rfc = "ÑAÑAÑ010101AB1"; },
         "invalid-rfc 400 El RFC no es válido."},
        {"margin 100, negative limit",
         [](auto& c) {
             // Just past the upper end of 0 to 99; the negative limit beside it is judged later.
             c.MinMarginPct = 100;
             c.DefaultCreditLimitCents = -1;
         },
         "invalid-min-margin 400 El margen mínimo debe estar entre 0 y 99 %."},
        {"margin -1", [](auto& c) { c.MinMarginPct = -1; },
         "invalid-min-margin 400 El margen mínimo debe estar entre 0 y 99 %."},
        {"negative limit, bad zone",
         [](auto& c) {
             c.DefaultCreditLimitCents = -1;
             c.Timezone = "Mars/Base";
         },
         "invalid-credit-limit 400 El límite de crédito no puede ser negativo."},
        {"limit above the bound", [](auto& c) { c.DefaultCreditLimitCents = 10'000'000'001; },
         "invalid-credit-limit 400 El límite de crédito no puede ser negativo."},
        {"unknown zone", [](auto& c) { c.Timezone = "Mars/Base"; },
         "invalid-timezone 400 La zona horaria Mars/Base no es válida."},
        {"zone with blanks is not trimmed", [](auto& c) { c.Timezone = " America/Mexico_City"; },
         "invalid-timezone 400 La zona horaria  America/Mexico_City no es válida."},
        {"the machine's own zone", [](auto& c) { c.Timezone = "Local"; },
         "invalid-timezone 400 La zona horaria Local no es válida."},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so that one case's faults do not carry over into the next.
        domain::ConfigData config = Valid();
        c.change(config);
        EXPECT_EQ(ErrorOf([&] { s_->Config->SaveConfig(config); }), c.want) << c.name;
    }
    // None of the refused saves may have left a row behind.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM settings"), 0);
}

// Saves untidy but valid values and compares the whole record read back, then repeats with the
// opposite extremes: margin 0 and then 99, the highest limit and then none.
TEST_F(ConfigTest, SaveNormalisesAndKeepsTheLogoVersion) {
    domain::ConfigData in = Valid();
    in.Name = "  Abarrotes Lupita \n";
    in.Timezone = "";
    // 202 characters as typed and 200 once trimmed, which is exactly the limit, so this passes
    // only if trimming comes before counting.
    in.Address = " " + repeat("é", 200) + " ";
    in.Phone = " (55) 1234-5678 ";
    in.Rfc = " ñaña010101ab1 ";
    in.ReceiptFooter = "\tGracias ";
    in.MinMarginPct = 0;
    in.DefaultCreditLimitCents = 10'000'000'000;
    in.BackupDir = "  /respaldos  ";
    // A version passed in by the caller must not be stored: 77 goes in and 0 is expected back.
    in.LogoVersion = 77;
    in.ShowCustomFields = true;
    s_->Config->SaveConfig(in);

    // Starts from the input so that fields not overwritten below, such as the margin and
    // ShowCustomFields, are expected to come back unchanged.
    domain::ConfigData want = in;
    want.Name = "Abarrotes Lupita";
    want.Timezone = "America/Mexico_City";
    want.Address = repeat("é", 200);
    want.Phone = "5512345678";
    want.Rfc = "ÑAÑA010101AB1";  // "Ñ" is one character of the pattern
    want.ReceiptFooter = "Gracias";
    want.BackupDir = "/respaldos";
    want.LogoVersion = 0;
    EXPECT_EQ(s_->Config->GetConfig(), want);

    domain::ConfigData again = Valid();
    again.Timezone = "Europe/Madrid";
    // A phone of white space is accepted and stored as empty, unlike "tel. -" in the refusals.
    again.Phone = "  \t ";
    again.MinMarginPct = 99;
    // No limit at all is different from a limit of zero and must survive the round trip as absent.
    again.DefaultCreditLimitCents = std::nullopt;
    again.Rfc = "&AB010101XY9";
    s_->Config->SaveConfig(again);
    const domain::ConfigData got = s_->Config->GetConfig();
    EXPECT_EQ(got.Phone, "");
    EXPECT_EQ(got.MinMarginPct, 99);
    EXPECT_EQ(got.DefaultCreditLimitCents, std::nullopt);
    EXPECT_EQ(got.Rfc, "&AB010101XY9");
    EXPECT_EQ(location(*store_).Name(), "Europe/Madrid");
    EXPECT_EQ(s_->Config->SettingsGet(ctx_, *store_),
              (domain::ActionSettings{"Abarrotes Lupita", "Europe/Madrid"}));

    again.Phone = "+52 1 55 1234 5678 90";  // 15 digits after the plus
    s_->Config->SaveConfig(again);
    EXPECT_EQ(s_->Config->GetConfig().Phone, "+521551234567890");
}

TEST_F(ConfigTest, StoredZoneIsReadByOneRule) {
    // Creates the row that the UPDATE statements below change; without it they would match
    // nothing.
    s_->Config->SaveConfig(Valid());
    // Written by other means: an empty zone is the default zone, as saving one stores it.
    Exec("UPDATE settings SET timezone = ''");
    EXPECT_EQ(location(*store_).Name(), "America/Mexico_City");
    EXPECT_EQ(s_->Config->GetConfig().Timezone, "America/Mexico_City");
    EXPECT_EQ(s_->Config->SettingsGet(ctx_, *store_).Timezone, "America/Mexico_City");

    // A save refuses both names, so they are written by SQL. "Local" must fail on reading too,
    // although a zone library may know it.
    for (const char* zone : {"Mars/Base", "Local"}) {
        Exec("UPDATE settings SET timezone = ?", {std::string(zone)});
        EXPECT_EQ(ErrorOf([&] { location(*store_); }),
                  "internal-error 500 Zona horaria inválida en la configuración.")
            << zone;
    }
}

TEST(CleanText, JoinsWordsWithSingleBlanks) {
    // The second case uses a no-break space and an em space, so trimming and joining must
    // recognise Unicode white space, not just ASCII.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Pago \t de\n\nmarzo  ", "Pago de marzo"},
        {"\u00a0uno\u2003dos\u00a0", "uno dos"},
        {" \t\r\n ", ""},
        {"", ""},
        {"ya limpio", "ya limpio"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(cleanText(in), want) << in;
}

}  // namespace
}  // namespace qv::service
