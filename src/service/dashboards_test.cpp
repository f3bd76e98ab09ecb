/*
 * Checks the dashboard rules at two levels: the free functions that validate a layout or parse an
 * extension's options reply, and the module that stores a layout under a version. Small builders
 * compose JSON text from the inside out, a widget into a list into a layout, so that a case can
 * vary one detail. The table tests reduce each case to one string, either the error's code, status
 * and message or what success gives. The fixture tests also read and overwrite the stored row with
 * SQL, to see what a save wrote and to plant texts that the module does not read.
 */
#include "service/dashboards.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/prefs_test_util.hpp"

namespace qv::service {
namespace {

namespace json = base::json;
using testing::ErrorOf;

// Counts copies, not bytes: 60 copies of "ñ" are 60 characters but 120 bytes in UTF-8, so the
// length cases tell a limit in characters from one in bytes.
std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// n JSON texts of `s`, joined by commas.
std::string Texts(const std::string& s, size_t n) {
    // `s` is not escaped, so it must already be valid inside a JSON string. With n at 0 the result
    // is empty, which still makes a valid empty list between brackets.
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + s + "\"";
    return out;
}

// A widget placed as `instance`; `extra` is spliced after its size.
std::string Widget(const std::string& instance, const std::string& extra = "") {
    // `extra` has to bring its own leading comma, since it lands just before the closing brace.
    return R"({"instance":")" + instance + R"(","widget":"core:ventas","size":"md")" + extra + "}";
}

// Instances are numbered w0, w1 and so on because a repeated one is refused; the same `extra` goes
// into each widget.
std::string Widgets(size_t n, const std::string& extra = "") {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + Widget("w" + std::to_string(i), extra);
    return out;
}

// `widgets` is the inside of the list, so an empty text gives a layout with no widgets, which is
// accepted, unlike one whose list is missing or null.
std::string Layout(const std::string& widgets, const std::string& extra = "") {
    return R"({"v":1,"widgets":[)" + widgets + "]" + extra + "}";
}

// The widget around the settings is valid, so a refusal can only come from the settings.
std::string WithSettings(const std::string& settings) {
    return Layout(Widget("w1", R"(,"settings":)" + settings));
}

// Builds the same shape that ErrorOf gives: code, status and message, parted by spaces.
std::string Invalid(const std::string& message) {
    return "invalid-dashboard 400 " + message;
}

// An empty `want` means the layout must pass. Cases that break two rules pin the order of the
// checks: an empty instance with a bad widget id reports the instance, and a bad title beside a
// null setting reports the title.
TEST(ValidateDashboardLayout, RefusalsInCheckOrder) {
    struct Case {
        const char* name;
        std::string layout;
        std::string want;
    };
    // One message serves for a malformed, an overlong and a repeated instance.
    const std::string badInstance = Invalid("Cada widget necesita un identificador propio.");
    const std::string badWidget = Invalid("Un widget de Inicio no es válido.");
    const std::string badTitle = Invalid("El nombre de un widget admite hasta 60 caracteres.");
    const std::string badSetting = Invalid("Un ajuste de un widget no es válido.");
    // This message is for a text standing directly as a setting's value. The same 121 characters
    // inside a list give the general `badSetting` instead.
    const std::string longSetting = Invalid("Un ajuste de un widget es demasiado largo.");
    // Limits are tested from both sides, such as 30 and 31 widgets. In the two size cases, four
    // lists of 20 texts of 20 characters hold 1,600 characters: as "a" they stay well under
    // MaxWidgetSettingsBytes (8192), while as "<" at six bytes each they take 9,600, although
    // every list and text is within its own limit.
    const std::vector<Case> cases = {
        {"format version first", R"({"v":2})", Invalid("La versión del formato de Inicio no es válida.")},
        {"widgets missing", R"({"v":1})", Invalid("Faltan los widgets de Inicio.")},
        {"widgets null", R"({"v":1,"widgets":null})", Invalid("Faltan los widgets de Inicio.")},
        {"no widgets", Layout(""), ""},
        {"30 widgets", Layout(Widgets(30)), ""},
        {"31 widgets", Layout(Widgets(31)), Invalid("Inicio admite hasta 30 widgets.")},
        {"instance with capitals", Layout(Widget("Caja")), badInstance},
        {"instance of 33 characters", Layout(Widget(std::string(33, 'a'))), badInstance},
        {"repeated instance", Layout(Widget("w1") + "," + Widget("w1")), badInstance},
        {"instance before widget", Layout(R"({"instance":"","widget":"ventas","size":"md"})"), badInstance},
        {"widget without owner", Layout(R"({"instance":"w1","widget":"ventas","size":"md"})"), badWidget},
        {"widget with capitals", Layout(R"({"instance":"w1","widget":"core:Ventas","size":"md"})"),
         badWidget},
        {"size", Layout(R"({"instance":"w1","widget":"core:ventas","size":"XL"})"),
         Invalid("El tamaño de un widget no es válido.")},
        {"title of 60 characters", Layout(Widget("w1", R"(,"title":")" + Repeat("ñ", 60) + "\"")), ""},
        {"title of 61 characters", Layout(Widget("w1", R"(,"title":")" + Repeat("ñ", 61) + "\"")), badTitle},
        {"tab inside the title", Layout(Widget("w1", R"(,"title":"Ventas\tdel día")")), badTitle},
        {"title reading backwards", Layout(Widget("w1", R"(,"title":"Ventas\u202e")")), badTitle},
        {"title before settings", Layout(Widget("w1", R"(,"title":"a\tb","settings":{"x":null})")), badTitle},
        {"nested object", WithSettings(R"({"x":{"y":1}})"), badSetting},
        {"null value", WithSettings(R"({"x":null})"), badSetting},
        {"key not a name", WithSettings(R"({"1x":true})"), badSetting},
        {"key of 33 characters", WithSettings("{\"" + std::string(33, 'x') + "\":true}"), badSetting},
        {"text of 120 characters", WithSettings(R"({"x":")" + Repeat("é", 120) + "\"}"), ""},
        {"text of 121 characters", WithSettings(R"({"x":")" + Repeat("é", 121) + "\"}"), longSetting},
        {"list of 20 texts", WithSettings(R"({"x":[)" + Texts("a", 20) + "]}"), ""},
        {"list of 21 texts", WithSettings(R"({"x":[)" + Texts("a", 21) + "]}"),
         Invalid("Un ajuste de un widget tiene demasiados valores.")},
        {"list holding a number", WithSettings(R"({"x":["a",1]})"), badSetting},
        {"list holding a long text", WithSettings(R"({"x":[")" + Repeat("é", 121) + "\"]}"), badSetting},
        {"21 settings",
         WithSettings("{" +
                      [] {
                          // Builds k0 to k20, one more than MaxWidgetSettings, each with a valid
                          // name and value so that only the count can be refused.
                          std::string s;
                          for (int i = 0; i < 21; ++i)
                              s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":true";
                          return s;
                      }() +
                      "}"),
         Invalid("Un widget tiene demasiados ajustes.")},
        // The size limit is on the encoded form: "<" takes six bytes there.
        {"settings small as text",
         WithSettings(R"({"a":[)" + Texts(Repeat("a", 20), 20) + R"(],"b":[)" + Texts(Repeat("a", 20), 20) +
                      R"(],"c":[)" + Texts(Repeat("a", 20), 20) + R"(],"d":[)" + Texts(Repeat("a", 20), 20) +
                      "]}"),
         ""},
        {"settings large when encoded",
         WithSettings(R"({"a":[)" + Texts(Repeat("<", 20), 20) + R"(],"b":[)" + Texts(Repeat("<", 20), 20) +
                      R"(],"c":[)" + Texts(Repeat("<", 20), 20) + R"(],"d":[)" + Texts(Repeat("<", 20), 20) +
                      "]}"),
         Invalid("Los ajustes de un widget son demasiado grandes.")},
        {"200 seen, repeats included", Layout("", R"(,"seen":[)" + Texts("core:a", 200) + "]"), ""},
        {"201 seen", Layout("", R"(,"seen":[)" + Texts("core:a", 201) + "]"),
         Invalid("Hay demasiados widgets vistos.")},
        {"seen without owner", Layout("", R"(,"seen":["ventas"])"), Invalid("Un widget visto no es válido.")},
    };
    for (const Case& c : cases) {
        // Decoding stays outside ErrorOf, so the error compared is the validator's alone. Layouts
        // with null widgets or another format version must therefore get through Decode first.
        const auto layout = json::Decode<domain::DashboardLayout>(c.layout);
        EXPECT_EQ(ErrorOf([&] { validateDashboardLayout(layout); }), c.want) << c.name;
    }
}

TEST(ValidateDashboardLayout, Normalises) {
    // The first title has a tab and an ideographic space at its ends, and they are trimmed. A tab
    // inside a title is refused, so trimming has to come before the check for such characters.
    const auto layout = json::Decode<domain::DashboardLayout>(
        R"({"v":1,"legacyExtensions":true,"seen":["core:a","ext-1:b","core:a"],"widgets":[)"
        R"({"instance":"w1","widget":"core:ventas","size":"wide","title":" \t Ventas \u3000",)"
        R"("settings":{"n":1.50,"m":1e2,"on":false,"s":"<b>","l":[]}},)"
        R"({"instance":"w2","widget":"caja:saldo","size":"sm","title":"   "}]})");
    // Numbers are written from their values, 1.50 as 1.5 and 1e2 as 100, and setting keys come out
    // sorted because WidgetSettings is a std::map. A title of blanks disappears, absent settings
    // become an empty object, and the repeated "core:a" keeps its first place.
    EXPECT_EQ(
        json::Marshal(validateDashboardLayout(layout)),
        R"({"v":1,"widgets":[{"instance":"w1","widget":"core:ventas","size":"wide","title":"Ventas",)"
        R"("settings":{"l":[],"m":100,"n":1.5,"on":false,"s":"\u003cb\u003e"}},)"
        R"({"instance":"w2","widget":"caja:saldo","size":"sm","settings":{}}],"seen":["core:a","ext-1:b"]})");
}

// Saves and reads through the module but reaches the stored text around it, so a test can compare
// what is written with what is answered.
class DashboardTest : public testing::PrefsTest {
protected:
    // `layout` must decode, but it may break the validator's rules; those errors then come out of
    // the module's Put.
    domain::DashboardSaved Put(const std::string& layout, int64_t version) {
        return s_->Dashboard->Put(&user_, {json::Decode<domain::DashboardLayout>(layout), version});
    }

    std::string Get() { return json::Marshal(s_->Dashboard->Get(&user_)); }

    // Needs a row for the user, so it is for use after a save.
    std::string StoredLayout() const {
        return Rows("SELECT layout FROM dashboard_layouts WHERE user_id = ?", {user_.Id}).at(0);
    }

    // An UPDATE without a matching row changes nothing, so a save has to come first. The version
    // column is left alone, which is why Get goes on answering the same version.
    void SetStoredLayout(const std::string& layout) const {
        Exec("UPDATE dashboard_layouts SET layout = ? WHERE user_id = ?", {layout, user_.Id});
    }
};

// Versions run 0, 1, 2, 3, and after each of the first two saves a repeat of the version just used
// is refused.
TEST_F(DashboardTest, SavesAreGuardedByVersion) {
    const std::string conflict = "version-conflict 409 Inicio cambió en otra ventana. Vuelve a cargarlo.";
    // The title has blanks at its ends and markup inside, so the stored text shows both trimming
    // and escaping.
    const std::string one = Layout(Widget("w1", R"(,"title":" <b> & ")"));
    EXPECT_EQ(Get(), R"({"layout":null,"version":0})");

    EXPECT_EQ(Put(one, 0).Version, 1);
    // Stands for a second window that also loaded the dashboard before there was a layout.
    EXPECT_EQ(ErrorOf([&] { Put(one, 0); }), conflict);
    EXPECT_EQ(Put(Layout(""), 1).Version, 2);
    EXPECT_EQ(ErrorOf([&] { Put(one, 1); }), conflict);
    EXPECT_EQ(Put(one, 2).Version, 3);
    // Stored as the JSON layer writes it: keys in order, markup escaped.
    const std::string stored =
        R"({"v":1,"widgets":[{"instance":"w1","widget":"core:ventas","size":"md","title":"\u003cb\u003e \u0026",)"
        R"("settings":{}}],"seen":[]})";
    EXPECT_EQ(StoredLayout(), stored);
    EXPECT_EQ(Get(), R"({"layout":)" + stored + R"(,"version":3})");
    // Holds as long as the test clock gives the save and this check the same instant.
    EXPECT_EQ(Int("SELECT updated_at FROM dashboard_layouts"), clock_->Now());

    // Refusals change nothing; the version is checked before the layout.
    EXPECT_EQ(ErrorOf([&] { Put(R"({"v":2})", -1); }), Invalid("La versión de Inicio no es válida."));
    // This is one past the largest signed 32-bit value. It is refused as an invalid version, not
    // as a conflict with the stored 3.
    EXPECT_EQ(ErrorOf([&] { Put(one, 2'147'483'648); }), Invalid("La versión de Inicio no es válida."));
    // Version 3 is the stored one, so the call gets as far as the layout's own rules.
    EXPECT_EQ(ErrorOf([&] { Put(R"({"v":1})", 3); }), Invalid("Faltan los widgets de Inicio."));
    // 30 widgets of about 6 KB each.
    const std::string big = R"(,"settings":{"a":[)" + Texts(Repeat("a", 100), 20) + R"(],"b":[)" +
                            Texts(Repeat("a", 100), 20) + R"(],"c":[)" + Texts(Repeat("a", 100), 20) + "]}";
    // Each widget's 60 texts of 100 characters come to about 6,200 bytes, within the limit of 8192
    // for one widget. Together the 30 reach about 185 KB, so it is the limit on the whole layout
    // that refuses them.
    EXPECT_EQ(ErrorOf([&] { Put(Layout(Widgets(30, big)), 3); }), Invalid("Inicio es demasiado grande."));
    EXPECT_EQ(StoredLayout(), stored);

    s_->Dashboard->Delete(&user_);
    EXPECT_EQ(Get(), R"({"layout":null,"version":0})");
    // Deleting forgets the version too: the next save names 0 again and answers 1, not 4.
    EXPECT_EQ(Put(one, 0).Version, 1);
}

TEST_F(DashboardTest, StoredLayoutsThisBuildDoesNotRead) {
    // Creates the row, at version 1, that SetStoredLayout updates below.
    Put(Layout(""), 0);
    // Three ways to be unreadable: another format version, a version of the wrong type, and JSON
    // that is not an object.
    for (const char* unreadable : {R"({"v":2,"widgets":[]})", R"({"v":"1"})", "[]"}) {
        SetStoredLayout(unreadable);
        EXPECT_EQ(Get(), R"({"layout":null,"version":1})") << unreadable;
    }
    // An unreadable text does not block saving: naming the version that Get answered replaces it.
    EXPECT_EQ(Put(Layout(Widget("w1")), 1).Version, 2);

    // What the migration wrote for administrators is answered as it is, and
    // a save drops the legacy mark.
    SetStoredLayout(R"({"v":1,"widgets":null,"seen":[],"legacyExtensions":true})");
    EXPECT_EQ(Get(), R"({"layout":{"v":1,"widgets":null,"seen":[],"legacyExtensions":true},"version":2})");
    // The layout sent still carries the mark, so its absence from the stored text is the work of
    // the save.
    Put(R"({"v":1,"widgets":[],"legacyExtensions":true})", 2);
    EXPECT_EQ(StoredLayout(), R"({"v":1,"widgets":[],"seen":[]})");
}

TEST_F(DashboardTest, NoUserAndUserGone) {
    const std::string login = "required-login 401 Inicio de sesión requerido.";
    EXPECT_EQ(ErrorOf([&] { s_->Dashboard->Get(nullptr); }), login);
    // The put is empty, and the missing user is still what gets reported.
    EXPECT_EQ(ErrorOf([&] { s_->Dashboard->Put(nullptr, {}); }), login);
    EXPECT_EQ(ErrorOf([&] { s_->Dashboard->Delete(nullptr); }), login);
    RemoveUser();
    // user_ still holds the id of the removed user, so the request looks logged in and the failure
    // comes from saving. It is answered as an internal error, not as a conflict.
    EXPECT_EQ(ErrorOf([&] { Put(Layout(""), 0); }), "internal-error 500 No se pudo guardar Inicio.");
}

TEST(ParseWidgetOptions, Replies) {
    struct Case {
        const char* name;
        std::string reply;
        std::string want;  // the answer as JSON, or the error
    };
    const std::string malformed = "options-malformed 422 La extensión no devolvió una lista de opciones.";
    // The general message replaces the extension's own when that is blank or longer than 200
    // characters.
    const std::string rejected = "options-rejected 422 La extensión no pudo dar las opciones.";
    // In the long case, "a" is kept with its value as label because its own was blank, and the
    // later "a" labelled "Otra" is dropped as a repeat. A label with a tab also falls back to the
    // value. A value of 40 characters passes and one of 41 is skipped, while a label of 100 is cut
    // to 79 plus an ellipsis, 80 in all.
    const std::vector<Case> cases = {
        {"not JSON", "nope", malformed},
        {"not an object", "[]", malformed},
        {"null", "null", malformed},
        {"no options", "{}", malformed},
        {"options null", R"({"options":null})", malformed},
        {"options not a list", R"({"options":{}})", malformed},
        {"ok not a boolean", R"({"ok":"yes","options":[]})", malformed},
        {"data not an object", R"({"data":[]})", malformed},
        {"empty list", R"({"options":[]})", R"({"options":[],"truncated":false})"},
        {"keys in any case, inside data", R"({"OK":true,"Data":{"Options":[{"Value":"a","LABEL":"Uno"}]}})",
         R"({"options":[{"value":"a","label":"Uno"}],"truncated":false})"},
        {"refused with a blank message", R"({"ok":false,"message":"  ","options":[]})", rejected},
        {"refused with its message", R"({"ok":false,"code":"x","message":" Sin conexión "})",
         "options-rejected 422 Sin conexión"},
        {"message of 200 characters", R"({"ok":false,"message":")" + Repeat("é", 200) + "\"}",
         "options-rejected 422 " + Repeat("é", 200)},
        {"message of 201 characters", R"({"ok":false,"message":")" + Repeat("é", 201) + "\"}", rejected},
        {"bad elements skipped, labels cleaned",
         R"({"options":[1,"a",{"value":1},{"value":""},{"value":")" + Repeat("é", 41) +
             R"("},{"value":"a\u0007"},{"value":"a","label":"  "},{"value":"a","label":"Otra"},)"
             R"({"value":"b","label":"x\ty"},{"value":"c","label":" C "},{"value":")" +
             Repeat("é", 40) + R"("},{"value":"d","label":")" + Repeat("ü", 100) + "\"}]}",
         R"({"options":[{"value":"a","label":"a"},{"value":"b","label":"b"},{"value":"c","label":"C"},)"
         R"({"value":")" +
             Repeat("é", 40) + R"(","label":")" + Repeat("é", 40) +
             R"("},)"
             R"({"value":"d","label":")" +
             Repeat("ü", 79) + "…\"}],\"truncated\":false}"},
    };
    for (const Case& c : cases) {
        std::string got;
        // `got` is filled only when parsing succeeds, so exactly one of the two strings has
        // something to compare.
        const std::string err = ErrorOf([&] { got = json::Marshal(parseWidgetOptions(c.reply)); });
        EXPECT_EQ(err.empty() ? got : err, c.want) << c.name;
    }
}

TEST(ParseWidgetOptions, AtMost200) {
    // Gives distinct values v0, v1 and so on, without labels. `tail` goes in as it is and must
    // start with a comma.
    auto reply = [](int valid, const std::string& tail = "") {
        std::string list;
        for (int i = 0; i < valid; ++i)
            list += std::string(i ? "," : "") + R"({"value":"v)" + std::to_string(i) + "\"}";
        return R"({"options":[)" + list + tail + "]}";
    };
    // The two extra elements, a repeat and an empty value, are not usable choices, so passing over
    // them does not count as truncating.
    const domain::WidgetOptions all = parseWidgetOptions(reply(200, R"(,{"value":"v0"},{"value":""})"));
    EXPECT_EQ(all.Options.size(), 200u);
    EXPECT_FALSE(all.Truncated);

    // 201 is the first count that loses a choice. The last one kept is v199, so the choices
    // retained are the first 200 in the order of the reply.
    for (int valid : {201, 250}) {
        const domain::WidgetOptions cut = parseWidgetOptions(reply(valid));
        EXPECT_EQ(cut.Options.size(), 200u) << valid;
        EXPECT_EQ(cut.Options.back().Value, "v199") << valid;
        EXPECT_TRUE(cut.Truncated) << valid;
    }
}

}  // namespace
}  // namespace qv::service
