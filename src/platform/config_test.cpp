/*
 * Checks the INI parser, the file-backed controller and the binding of flags and variables to
 * records. The IniFile tests work on text in memory, while the PlatformTest ones write real files
 * below the fixture's dir_ and read them back through configController or loadConfig. The binding
 * tests go through bind, which loads a fresh settings record from given arguments and returns it
 * with the reported errors. Since variables override flags, tests about flags or default paths
 * first unset the variables involved.
 */
#include "platform/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/scope.hpp"
#include "platform/ini.hpp"
#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

using testing::EnvGuard;
using testing::PlatformTest;

// One text combines a byte order mark, Windows line endings, both separators, both quote styles
// and a repeated section, so the forms are also checked next to each other.
TEST(IniFile, ReadsSectionsKeysWithSpacesQuotesAndComments) {
    const auto file = IniFile::Parse(
        "\xEF\xBB\xBF; hecho a mano\r\n"
        "suelta = antes de toda sección\r\n"
        "[SQLite]\r\n"
        "name =\r\n"
        "path=datos # la carpeta\r\n"
        "\r\n"
        "[Server]\r\n"
        "  allow origins : http://a.local, http://b.local  \r\n"
        "quoted = \"con # y ; \"\r\n"
        "back = `dice \"hola\"`\r\n"
        "[SQLite]\r\n"
        "path = otra\r\n");
    EXPECT_TRUE(file.HasSection("SQLite"));
    EXPECT_TRUE(file.HasSection("Server"));
    // Keys written before the first section header are filed under DEFAULT.
    EXPECT_TRUE(file.HasSection("DEFAULT"));
    // Section names are matched by exact case.
    EXPECT_FALSE(file.HasSection("sqlite"));
    EXPECT_EQ(file.Get("DEFAULT", "suelta"), "antes de toda sección");
    // A key without a value is present and empty, unlike a key that does not exist, which gives
    // nullopt further down. GetData treats the two alike, but the parser keeps them apart.
    EXPECT_EQ(file.Get("SQLite", "name"), "");
    // A section given twice is one section, and the last value of a key wins.
    EXPECT_EQ(file.Get("SQLite", "path"), "otra");
    EXPECT_EQ(file.Get("Server", "allow origins"), "http://a.local, http://b.local");
    // Inside quotes the comment signs and the trailing blank belong to the value; in the unquoted
    // path line, "# la carpeta" would be cut off.
    EXPECT_EQ(file.Get("Server", "quoted"), "con # y ; ");
    EXPECT_EQ(file.Get("Server", "back"), "dice \"hola\"");
    EXPECT_EQ(file.Get("Server", "missing"), std::nullopt);
    EXPECT_EQ(file.Get("Nope", "name"), std::nullopt);
}

TEST(IniFile, MalformedLinesAreNamedByNumber) {
    struct Case {
        std::string text;
        int line;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"[SQLite]\nname = telk.db\n[Server\n", 3,
         "línea 3: falta el «]» que cierra el nombre de la sección"},
        {"; ok\n\n[ ]\n", 3, "línea 3: la sección no tiene nombre"},
        {"[Server]\nallow origins\n", 2,
         "línea 2: se esperaba «clave = valor» y se encontró \"allow origins\""},
        {"[Server]\n = x\n", 2, "línea 2: falta el nombre de la clave antes del «=»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            IniFile::Parse(c.text);
            // Reached only when Parse accepts the text, which would otherwise let the case pass
            // without a single check.
            ADD_FAILURE() << "parsed";
        } catch (const IniError& e) {
            EXPECT_EQ(e.Line, c.line);
            EXPECT_EQ(e.Text(), c.message);
        }
    }
}

TEST(IniFile, ChangesRewriteOnlyTheirLines) {
    const std::string text =
        "# configuración de la tienda\n"
        "[SQLite]\n"
        "; el nombre del archivo\n"
        "name=viejo.db   ; comentario\n"
        "\n"
        "[Server]\n"
        "allow origins = http://a.local\n";
    auto file = IniFile::Parse(text);
    // Replacing a value rewrites its whole line: the spacing becomes "name = telk.db" and the
    // trailing comment goes, while the comment line above stays.
    file.Set("SQLite", "name", "telk.db");
    // A new key goes after the section's last key and before the blank line, so the gap to the
    // next section is kept.
    file.Set("SQLite", "path", "");
    // A missing section is added at the end after a blank line, and a value with outer blanks is
    // quoted so that reading does not trim them.
    file.Set("Extra", "valor", " con espacios ");
    EXPECT_EQ(file.Text(),
              "# configuración de la tienda\n"
              "[SQLite]\n"
              "; el nombre del archivo\n"
              "name = telk.db\n"
              "path =\n"
              "\n"
              "[Server]\n"
              "allow origins = http://a.local\n"
              "\n"
              "[Extra]\n"
              "valor = \" con espacios \"\n");
    // What it wrote reads back the same.
    auto again = IniFile::Parse(file.Text());
    EXPECT_EQ(again.Get("SQLite", "name"), "telk.db");
    EXPECT_EQ(again.Get("SQLite", "path"), "");
    EXPECT_EQ(again.Get("Extra", "valor"), " con espacios ");
    // A value spanning two lines would be read back as a separate line, so it is refused.
    EXPECT_THROW(file.Set("Extra", "valor", "dos\nlíneas"), base::Error);
    // No quoting keeps both kinds of quote with a comment sign: refused, not written misread.
    EXPECT_THROW(file.Set("Extra", "valor", "dice \"hola\" `adiós` # fin"), base::Error);
    // The two refused calls above left the earlier value in place.
    EXPECT_EQ(IniFile::Parse(file.Text()).Get("Extra", "valor"), " con espacios ");
}

TEST(IniFile, KeepsWindowsLineEndingsAndTheByteOrderMark) {
    auto file = IniFile::Parse("\xEF\xBB\xBF[SQLite]\r\nname = a.db\r\n");
    // The added line must end in the file's own line ending, and the byte order mark must still
    // come first.
    file.Set("SQLite", "path", "datos");
    EXPECT_EQ(file.Text(), "\xEF\xBB\xBF[SQLite]\r\nname = a.db\r\npath = datos\r\n");
}

// The non-empty default for Name lets the tests tell a field left alone from one overwritten with
// an empty value.
struct sqliteRecord {
    std::string Name = "telk.db";
    std::string Path;
    std::vector<IniField> iniFields() { return {{"name", &Name}, {"path", &Path}}; }
};

TEST_F(PlatformTest, ConfigFileReadsAgainAtEveryCallAndKeepsCommentsWhenSaving) {
    const std::string path = (dir_ / "conf.ini").string();
    base::WriteFileAtomic(path, "# a mano\n[SQLite]\nname =\n");
    configController config(path);

    sqliteRecord rec;
    config.GetData("SQLite", rec);
    EXPECT_EQ(rec.Name, "telk.db");  // an empty value keeps the default

    // The file changes without the controller being told; the next GetData has to see it.
    base::WriteFileAtomic(path, "# a mano\n[SQLite]\nname = otra.db\n");
    config.GetData("SQLite", rec);
    EXPECT_EQ(rec.Name, "otra.db");

    // A fresh record is needed here, because rec now holds the name read from the file.
    sqliteRecord missing;
    config.GetData("Nope", missing);
    EXPECT_EQ(missing.Name, "telk.db");

    rec.Path = "carpeta";
    // Both keys are written: name already has this value and its line looks the same, while path
    // is added at the end of its section.
    config.PutData("SQLite", rec);
    EXPECT_EQ(base::ReadFile(path), "# a mano\n[SQLite]\nname = otra.db\npath = carpeta\n");
    // Compares the full permission set, so any access for group or others fails the test.
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PlatformTest, AnUnusableConfigFileGivesAClearError) {
    const std::string path = (dir_ / "conf.ini").string();
    base::WriteFileAtomic(path, "[SQLite]\nname telk.db\n");
    configController config(path);
    try {
        config.HasSection("SQLite");
        ADD_FAILURE() << "no error";
    } catch (const base::Error& e) {
        // The full text is compared because it is what a user sees: the file's path, then the
        // parser's message with the line.
        EXPECT_EQ(e.Text(), "el archivo de configuración " + path +
                                " tiene un error en la línea 2: se esperaba «clave = valor» y se encontró "
                                "\"name telk.db\"");
    }
    // This file was never written, so it takes the other failure path of readIni, where reading
    // itself fails.
    configController absent((dir_ / "nada.ini").string());
    EXPECT_THROW(absent.HasSection("SQLite"), base::Error);
}

TEST_F(PlatformTest, ConfigFileIsFoundAndCreated) {
    // Unset first, because a CONFIG_PATH in the environment of the test run would win over the
    // default location.
    env_.Set("CONFIG_PATH", std::nullopt);
    std::ostringstream out;
    auto inData = loadConfig({}, out);
    EXPECT_EQ(inData.Path(), (dir_ / "conf.ini").string());
    EXPECT_TRUE(std::filesystem::is_regular_file(inData.Path()));
    // The created file is empty; GetData on it finds no section and leaves records at their
    // defaults.
    EXPECT_EQ(std::filesystem::file_size(inData.Path()), 0u);
    EXPECT_EQ(out.str(), "Archivo de configuración cargado: " + inData.Path() + "\n");

    // A relative path given on the command line lies below the working
    // directory, as the system spells it (no symbolic link); its missing
    // folders are made.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // Puts the working directory back even if a later step throws. It uses the error_code form
    // because an exception leaving a cleanup step could end the program.
    base::Finally back([&] {
        std::error_code ec;
        std::filesystem::current_path(cwd, ec);
        EXPECT_FALSE(ec) << ec.message();
    });
    // The word "run" is no flag. Parse alone would stop at it, so the path is found only because
    // the arguments are filtered first.
    const std::vector<std::string> args = {"run", "-config", "otra/conf.ini"};
    auto fromFlag = loadConfig(args, out);
    EXPECT_EQ(fromFlag.Path(), (std::filesystem::current_path() / "otra/conf.ini").string());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "otra/conf.ini"));

    // The arguments still name otra/conf.ini, so this shows the variable taking precedence over
    // the flag.
    env_.Set("CONFIG_PATH", (dir_ / "env.ini").string());
    EXPECT_EQ(loadConfig(args, out).Path(), (dir_ / "env.ini").string());
}

TEST_F(PlatformTest, AllowedOriginsComeFromTheServerSection) {
    const std::string path = (dir_ / "conf.ini").string();
    // The file does not exist yet; constructing the controller only stores the path, and each case
    // below writes the file before reading.
    configController config(path);
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // The first case has a blank piece between two commas and a trailing comma; both vanish,
    // leaving two trimmed origins. The others cover an empty value, a missing section and an empty
    // file.
    const std::vector<Case> cases = {
        {"[Server]\nallow origins = http://a.local , ,https://b.local:8443,\n",
         {"http://a.local", "https://b.local:8443"}},
        {"[Server]\nallow origins =\n", {}},
        {"[SQLite]\nname = telk.db\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        base::WriteFileAtomic(path, c.text);
        EXPECT_EQ(CORSAllowOrigins(config), c.want);
    }
}

// A record of every kind of bindable field.
struct settings {
    bool On = false;
    int64_t Count = 7;
    std::string Name = "antes";
    std::vector<std::string> Items;
    // Has a variable but no flag, so only the environment can change it.
    std::string NoFlag = "igual";

    std::vector<FlagField> flagFields() {
        return {{"on", "QV_TEST_ON", "Encendido.", "", &On},
                {"count", "QV_TEST_COUNT", "Cuántos.", "", &Count},
                {"name", "QV_TEST_NAME", "Nombre.", "", &Name},
                {"item", "QV_TEST_ITEM", "Elemento (se repite).", "", &Items},
                {"", "QV_TEST_NOFLAG", "", "", &NoFlag}};
    }
};

// Starts from a new record on each call, so nothing carries over between cases. The field list
// points into s and is not used after the load.
settings bind(const std::vector<std::string>& args, std::string* errors = nullptr) {
    settings s;
    auto fields = s.flagFields();
    std::ostringstream err;
    LoadExternalConfig(fields, args, err);
    if (errors) *errors = err.str();
    return s;
}

TEST(LoadExternalConfig, FlagsInEveryWrittenForm) {
    struct Case {
        std::vector<std::string> args;
        bool on;
        int64_t count;
        std::string name;
        std::vector<std::string> items;
    };
    // The empty case matters too: each default goes from field to flag to text and back, and has
    // to arrive unchanged, for example 7 by way of "7".
    const std::vector<Case> cases = {
        {{}, false, 7, "antes", {}},
        {{"run", "-name", "x", "--count=3"}, false, 3, "x", {}},
        {{"--name=x", "-count", "3"}, false, 3, "x", {}},
        // On/off flags take no separate value: the word is a stray argument.
        {{"-on", "false", "-name", "y"}, true, 7, "y", {}},
        {{"-on=false"}, false, 7, "antes", {}},
        {{"-item", "a.telkext", "--item=b.telkext"}, false, 7, "antes", {"a.telkext", "b.telkext"}},
        // Flags of other groups and the command word never reach this one.
        {{"tray", "-open", "-quiet", "-path", "/d", "-name=z"}, false, 7, "z", {}},
    };
    EnvGuard env;
    for (const char* v : {"QV_TEST_ON", "QV_TEST_COUNT", "QV_TEST_NAME", "QV_TEST_ITEM"})
        env.Set(v, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // In the last case "tray", "-open", "-quiet", "-path" and "/d" are all dropped by the
        // filter, so Parse sees just "-name=z".
        auto s = bind(c.args);
        EXPECT_EQ(s.On, c.on);
        EXPECT_EQ(s.Count, c.count);
        EXPECT_EQ(s.Name, c.name);
        EXPECT_EQ(s.Items, c.items);
        EXPECT_EQ(s.NoFlag, "igual");
    }
}

TEST(LoadExternalConfig, TheEnvironmentWinsWhenSetAndValid) {
    const std::vector<std::string> args = {"-on", "-count", "3", "-name", "flag", "-item", "a", "-item", "b"};
    struct Case {
        std::string var;
        std::string value;
    };
    EnvGuard env;
    // Valid values win over the flags.
    env.Set("QV_TEST_ON", "FALSE");
    env.Set("QV_TEST_COUNT", "-12");
    env.Set("QV_TEST_NAME", "env");
    // The semicolon inside quotes stays in its item and the two at the end add nothing, giving c;d
    // and e. These replace the flag's a and b; the lists are not merged.
    env.Set("QV_TEST_ITEM", "\"c;d\";e;;");
    env.Set("QV_TEST_NOFLAG", "de la variable");
    auto s = bind(args);
    EXPECT_FALSE(s.On);
    EXPECT_EQ(s.Count, -12);
    EXPECT_EQ(s.Name, "env");
    EXPECT_EQ(s.Items, (std::vector<std::string>{"c;d", "e"}));
    EXPECT_EQ(s.NoFlag, "de la variable");

    // Empty or unusable values are ignored: the flags apply.
    env.Set("QV_TEST_ON", "yes");
    env.Set("QV_TEST_COUNT", "tres");
    env.Set("QV_TEST_NAME", "");
    // Not an empty variable, but it splits into no items, so setFieldValue refuses it and the list
    // from the flags is used.
    env.Set("QV_TEST_ITEM", ";");
    s = bind(args);
    EXPECT_TRUE(s.On);
    EXPECT_EQ(s.Count, 3);
    EXPECT_EQ(s.Name, "flag");
    EXPECT_EQ(s.Items, (std::vector<std::string>{"a", "b"}));
}

TEST(LoadExternalConfig, AMalformedFlagIsReportedAndTheRestKeepTheirDefaults) {
    EnvGuard env;
    for (const char* v : {"QV_TEST_ON", "QV_TEST_COUNT", "QV_TEST_NAME", "QV_TEST_ITEM"})
        env.Set(v, std::nullopt);
    env.Set("QV_TEST_NAME", "env");
    std::string errors;
    // Parsing goes left to right: -on is applied, -count fails and keeps 7, and -name is not
    // reached, so the name can only come from the variable.
    auto s = bind({"-on", "-count", "tres", "-name", "flag"}, &errors);
    EXPECT_TRUE(s.On);
    EXPECT_EQ(s.Count, 7);
    EXPECT_EQ(s.Name, "env");  // the environment still applies
    EXPECT_EQ(errors.substr(0, errors.find('\n')), "valor inválido \"tres\" para el flag -count");
    // The message is followed by the help of the whole group, with each flag's type and usage
    // text.
    EXPECT_NE(errors.find("  -count int\n    \tCuántos.\n"), std::string::npos);
}

TEST(SetFieldValue, ConvertsOrRefuses) {
    bool on = false;
    int small = 0;
    int64_t big = 0;
    std::vector<std::string> list;
    setFieldValue(&on, "True");
    EXPECT_TRUE(on);
    setFieldValue(&on, "0");
    EXPECT_FALSE(on);
    // The largest int64_t must pass, which pins the upper edge of the range.
    setFieldValue(&big, "9223372036854775807");
    EXPECT_EQ(big, INT64_MAX);
    struct Case {
        FieldRef field;
        std::string text;
        std::string message;
    };
    // The two out-of-range cases fail at different steps: the twenty-digit number overflows while
    // being parsed, whereas 3000000000 fits int64_t and is stopped by the limit of int.
    const std::vector<Case> cases = {
        {&on, "yes", "error al convertir yes a booleano"},
        {&big, "1.5", "error al convertir 1.5 a entero: no es un número"},
        {&big, "99999999999999999999", "error al convertir 99999999999999999999 a entero: fuera de rango"},
        {&small, "3000000000", "error al convertir 3000000000 a entero: fuera de rango"},
        {&list, ";;", "la lista \";;\" no tiene elementos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            setFieldValue(c.field, c.text);
            ADD_FAILURE() << "accepted";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.Text(), c.message);
        }
    }
    // After the refusals the earlier values are still there, so a failed conversion does not touch
    // its field.
    EXPECT_FALSE(on);
    EXPECT_EQ(big, INT64_MAX);
}

}  // namespace
}  // namespace qv::platform
