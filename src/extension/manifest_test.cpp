/*
 * Checks how manifest documents are read, judged, normalised and flattened into views. A text
 * passes through two stages: reading problems (syntax, keys, nulls, depth, types) end the work
 * early, and a document that gets past them reaches the rules, whose issues come in a fixed order.
 * parseManifest hands back the issues together with an optional Manifest, while ParseManifest
 * returns the normalised Manifest or throws ValidationError, and it accepts some invisible
 * characters that parseManifest reports. Fixtures are built by laying a few members over a valid
 * identity, and results are turned into plain strings so that a whole list is compared at once.
 */
#include "extension/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/test_thread.hpp"
#include "extension/manifest_rules.hpp"

namespace qv::extension {
namespace {

namespace json = base::json;

// The count is in units, not bytes: Repeat("á", 501) is 501 characters but 1002 bytes in UTF-8.
// The limit cases rely on this, since 501 is one character over the 500 that a description admits.
// An n of 0 gives an empty string.
std::string Repeat(std::string_view unit, size_t n) {
    std::string out;
    // The unit is appended whole on each turn, so a multi-byte character is never split by the
    // repetition.
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// A valid manifest's identity with `members` (a JSON object's members) set over it.
std::string With(std::string_view members) {
    // These four members satisfy the rules by themselves, as the "valid" case proves. An issue
    // found in a document built here therefore comes from the members laid over it, and a case can
    // expect just the issues it provokes. The id matters too: "acme" is the extension's own name
    // in the self-listen, own-import and own-entity cases.
    json::Value base = json::Parse(R"({"sdk":1,"id":"acme","name":"Acme","version":"1.0.0"})");
    // The braces make an object of the bare members, so an empty argument becomes "{}" and the
    // result is the identity alone. The argument has to be well-formed JSON by itself. Cases about
    // broken syntax, a byte-order mark or trailing data write their document out in full instead
    // of coming through here.
    const json::Value extra = json::Parse("{" + std::string(members) + "}");
    // The overlay is shallow. A key that the identity already has takes the new value, which is
    // why "sdk":2 yields an unsupported-sdk issue and no duplicate-key one. A new key such as "ui"
    // is added with its whole value; nothing is merged below the top level.
    for (const json::Member& m : extra.AsObject()) base.Set(m.key, m.value);
    // The tests read this re-serialised text, not the literal that was passed in. What matters
    // only in the raw bytes, such as a repeated key or an escaped spelling of a key, has to be
    // tested with a document written by hand.
    return json::Marshal(base);
}

// Joins each issue's three fields into one string and keeps the order of the list. Comparing two
// vectors of strings then checks code, path, wording, count and order in a single assertion, and a
// failure prints the lines in readable form.
std::vector<std::string> Lines(const std::vector<Issue>& issues) {
    std::vector<std::string> out;
    // An empty path still leaves its two separators, so the position of the fields in the line
    // doesn't change.
    for (const Issue& i : issues) out.push_back(i.Code + " | " + i.Path + " | " + i.Message);
    return out;
}

// One row of the fixture table. The rows are aggregates filled in declaration order, so a change
// in the order of these fields means a change in each row.
struct Case {
    // Printed when the row fails, which makes it the way to find the row again. It points at a
    // string literal, so it outlives the table.
    const char* name;
    // The full text given to the parser, not just the members under test. It is a std::string and
    // not a pointer because many rows compute it with With or Repeat, and the row has to own that
    // result.
    std::string document;
    // The list is complete: a missing, additional or reordered issue fails the row. An empty list
    // means that the document must be accepted without remarks, as in the "valid" row.
    std::vector<std::string> issues;  // "code | path | message", in order
};

// The rows follow the stages of the parser. A reading problem hides the rules:
// {"Id":"a","ui":{"Admin":[]}} reports its two misspelt keys and says nothing of the absent sdk or
// name, while "{}" reads well and gets four rule issues. Type errors stop the work as well, and
// their paths look different: ui.admin.0.fns there, ui.admin[0].fns[2] in the rules. Objects with
// free keys are judged in byte order of the key, not in document order, so fields.Product comes
// before fields.acme.ticket.
std::vector<Case> Cases() {
    // Depth counts the root object as level one. Fifteen nested arrays under "z" make sixteen
    // levels and pass; with sixteen arrays the innermost one, at z followed by fifteen [0], is
    // level seventeen. That stops the scan, so the later "y" goes unreported. Limits on entries
    // differ: nine categories or eleven settings give the count issue alone, even though their
    // entries have faults too, while five dashboard widgets or six header actions give the count
    // issue first and are then still judged one by one.
    return {
        // ---- reading the document ----
        {"empty", "", {"invalid-json | manifest.json | manifest.json está vacío"}},
        {"blank", " \n\t", {"invalid-json | manifest.json | manifest.json está vacío"}},
        {"not an object", "[1]", {"invalid-json | manifest.json | el manifest debe ser un objeto JSON"}},
        {"byte-order mark",
         "\xEF\xBB\xBF{\"Id\":null}",
         {"bom-not-allowed | manifest.json | manifest.json no debe empezar con BOM (marca de orden de "
          "bytes): "
          "guárdalo como UTF-8 sin BOM"}},
        {"invalid utf-8",
         "{\"id\":\"\xFF\"}",
         {"invalid-utf8 | manifest.json | manifest.json no es UTF-8 válido"}},
        {"two objects",
         "{}{}",
         {"trailing-data | manifest.json | hay datos después del objeto del manifest"}},
        {"stray bytes",
         "{} x",
         {"trailing-data | manifest.json | hay datos después del objeto del manifest"}},
        {"wrong case",
         R"({"Id":"a","ui":{"Admin":[]}})",
         {"wrong-key-case | Id | la clave «Id» se escribe «id» (se distinguen mayúsculas y minúsculas)",
          "wrong-key-case | ui.Admin | la clave «Admin» se escribe «admin» (se distinguen mayúsculas y "
          "minúsculas)"}},
        {"unknown key, its value unexamined",
         R"({"foo":{"bar":1},"sdk":1})",
         {"unknown-key | foo | la clave «foo» no existe en el manifest"}},
        {"duplicates in any object",
         R"({"id":"a","id":"b","entities":[{"name":"t","fields":[{"name":"x","default":{"k":1,"k":2}}]}],)"
         R"("fields":{"product":[],"product":[]}})",
         {"duplicate-key | id | la clave «id» está repetida",
          "duplicate-key | entities[0].fields[0].default.k | la clave «k» está repetida",
          "duplicate-key | fields.product | la clave «product» está repetida"}},
        {"escaped keys compare unescaped",
         R"({"i\u0064":"a","id":"b"})",
         {"duplicate-key | id | la clave «id» está repetida"}},
        {"nulls",
         R"({"id":null,"categories":["a",null]})",
         {"null-not-allowed | id | no puede ser null: omite la clave",
          "null-not-allowed | categories[1] | no puede ser null: omite la clave"}},
        {"sixteen levels",
         R"({"z":)" + Repeat("[", 15) + Repeat("]", 15) + "}",
         {"unknown-key | z | la clave «z» no existe en el manifest"}},
        {"seventeen levels",
         R"({"z":)" + Repeat("[", 16) + Repeat("]", 16) + R"(,"y":1})",
         {"unknown-key | z | la clave «z» no existe en el manifest",
          "too-deep | z" + Repeat("[0]", 15) + " | el manifest está anidado a más de 16 niveles"}},
        {"long key stops the scan",
         R"({"ui":{")" + Repeat("k", 257) + R"(":1},"Id":1})",
         {"unknown-key | ui | hay una clave de más de 256 caracteres"}},
        {"long unknown key quoted short",
         "{\"" + Repeat("a", 60) + "\\u0001" + Repeat("b", 9) + "\":1}",
         {"unknown-key | " + Repeat("a", 60) + "\x01" + Repeat("b", 9) + " | la clave «" + Repeat("a", 57) +
          "...» no existe en el manifest"}},
        {"syntax error",
         R"({"id":"a",})",
         {"invalid-json | manifest.json | JSON inválido: invalid character '}' looking for beginning of "
          "object key "
          "string"}},
        {"integer expected",
         With(R"("sdk":"1")"),
         {"invalid-type | sdk | tiene el tipo incorrecto: se esperaba un número entero"}},
        {"list expected",
         With(R"("ui":{"admin":[{"fns":"a"}]})"),
         {"invalid-type | ui.admin.0.fns | tiene el tipo incorrecto: se esperaba una lista"}},
        {"domain record expected",
         With(R"("entities":["x"])"),
         {"invalid-type | entities.0 | tiene el tipo incorrecto: se esperaba EntitySchema"}},
        {"entity field type expected",
         With(R"("entities":[{"name":"t","label":"T","fields":[{"name":"x","label":"X","type":5}]}])"),
         {"invalid-type | entities.0.fields.0.type | tiene el tipo incorrecto: se esperaba EntityFieldType"}},
        {"export field type expected",
         With(R"("exports":[{"name":"f","fn":"f","input":[{"name":"x","type":5}]}])"),
         {"invalid-type | exports.0.input.0.type | tiene el tipo incorrecto: se esperaba ExportFieldType"}},
        {"a text where the name is only a text",
         With(R"("fields":{"product":[{"name":"x","label":"X","type":5}]})"),
         {"invalid-type | fields.product.0.type | tiene el tipo incorrecto: se esperaba un texto"}},
        {"a type error's path escapes its keys as a JSON pointer",
         With(R"("fields":{"a/b~c":5})"),
         {"invalid-type | fields.a~1b~0c | tiene el tipo incorrecto: se esperaba una lista"}},
        {"empty object reaches the rules",
         "{}",
         {"unsupported-sdk | sdk | la versión del contrato (sdk) debe ser una de [1]; la extensión declara 0",
          "invalid-id | id | el id debe tener de 1 a 64 caracteres entre a-z, 0-9 y guion, sin guion al "
          "inicio ni al "
          "final",
          "invalid-name | name | el nombre debe tener entre 1 y 64 caracteres",
          "invalid-version | version | la versión debe seguir SemVer (por ejemplo 1.0.0): la versión debe "
          "tener "
          "entre 1 y 64 caracteres"}},
        {"valid", With(""), {}},

        // ---- identity and metadata ----
        {"sdk 2",
         With(R"("sdk":2)"),
         {"unsupported-sdk | sdk | la versión del contrato (sdk) debe ser una de [1]; la extensión declara "
          "2"}},
        {"id core",
         With(R"("id":"core")"),
         {"reserved-id | id | el id «core» está reservado para los eventos del software",
          "reserved-extension-id | id | el id core está reservado"}},
        {"id of an action family",
         With(R"("id":"stock")"),
         {"reserved-extension-id | id | el id «stock» está reservado"}},
        {"id with underscore",
         With(R"("id":"a_b")"),
         {"invalid-id | id | el id debe tener de 1 a 64 caracteres entre a-z, 0-9 y guion, sin guion al "
          "inicio ni al "
          "final"}},
        {"texts",
         With(R"("name":"  ","description":")" + Repeat("á", 501) + R"(","onInstall":"1setup","onClose":"")"),
         {"invalid-name | name | el nombre debe tener entre 1 y 64 caracteres",
          "invalid-description | description | la descripción admite hasta 500 caracteres",
          "invalid-function-name | onInstall | «1setup» no es un nombre de función válido"}},
        {"control character",
         With(R"("name":"Ca\tja")"),
         {"invalid-name | name | el nombre no admite caracteres de control"}},
        {"nine categories",
         With(R"("categories":["a","a","","d","e","f","g","h","i"])"),
         {"invalid-categories | categories | admite hasta 8 categorías"}},
        {"repeated category",
         With(R"("categories":["Ventas"," ventas "])"),
         {"invalid-categories | categories[1] | las categorías no pueden repetirse"}},
        {"bad version",
         With(R"("version":"1.0")"),
         {"invalid-version | version | la versión debe seguir SemVer (por ejemplo 1.0.0): se espera "
          "MAYOR.MENOR.PARCHE"}},

        // ---- events ----
        {"emitted events",
         With(
             R"("events":{"emit":{"internal":["order.ready","order.ready","Order"],"ui":["order.ready","core.x","core.x"]}})"),
         {"duplicate-entry | events.emit.internal[1] | el evento «order.ready» está repetido",
          "invalid-event-name | events.emit.internal[2] | «Order» no es un nombre de evento válido: a-z y "
          "0-9 en "
          "segmentos separados por «.» o «-», hasta 64 caracteres",
          "event-level-conflict | events.emit.ui[0] | el evento «order.ready» ya se declara en el nivel "
          "internal: un "
          "evento existe en un solo nivel",
          "core-event-emit | events.emit.ui[1] | «core.x» usa el prefijo core., reservado para los eventos "
          "del software",
          "core-event-emit | events.emit.ui[2] | «core.x» usa el prefijo core., reservado para los eventos "
          "del software"}},
        {"listened events in key order",
         With(
             R"("events":{"listen":{"internal":{"core.sale.deleted":"f","acme.x":"f","core.sale.completed":"onSale",)"
             R"("billing.invoice.paid":"g","core":""}}})"),
         {"self-listen | events.listen.internal.acme.x | una extensión no escucha sus propios eventos",
          "invalid-event-name | events.listen.internal.core | «core» no es un nombre de evento válido: "
          "<origen>.<nombre>, con el nombre en a-z y 0-9",
          "invalid-function-name | events.listen.internal.core | «» no es un nombre de función válido",
          "unknown-event | events.listen.internal.core.sale.deleted | «core.sale.deleted» no es un evento "
          "del catálogo"}},
        {"view events",
         With(R"("events":{"emit":{"ui":["refresh"]}},"ui":{"admin":[{"menu":"M","view":"ui/m/",)"
              R"("events":["core.stock.low","acme.refresh","other.refresh","acme.refresh"]}]})"),
         {"event-not-declared | ui.admin[0].events[0] | «core.stock.low» no existe en el nivel ui",
          "event-not-declared | ui.admin[0].events[2] | «other.refresh» no está en events.emit.ui de esta "
          "extensión",
          "duplicate-entry | ui.admin[0].events[3] | el evento «acme.refresh» está repetido"}},

        // ---- permissions ----
        {"actions",
         With(R"("permissions":{"actions":["products.*","products.delete","sales.list","sales.list"]})"),
         {"wildcard-not-allowed | permissions.actions[0] | las acciones se declaran una por una: "
          "«products.*» no "
          "puede llevar comodines",
          "unknown-action | permissions.actions[1] | «products.delete» no es una acción del catálogo",
          "duplicate-entry | permissions.actions[3] | la acción «sales.list» está repetida"}},
        {"hosts",
         With(
             R"("permissions":{"hosts":["https://x.com","Api.com","printer.local","localhost","intranet","a..com",)"
             R"("192.168.1.10","x.0x1f","api.example.com","api.example.com","*.x.com"]})"),
         {"invalid-host | permissions.hosts[0] | «https://x.com» debe ser solo el dominio, sin esquema, "
          "puerto ni ruta",
          "invalid-host | permissions.hosts[1] | «Api.com» debe estar en minúsculas y usar solo a-z, 0-9, "
          "guion y punto",
          "host-not-public | permissions.hosts[2] | «printer.local» es un nombre local o de red privada",
          "host-not-public | permissions.hosts[3] | «localhost» es un nombre local o de red privada",
          "invalid-host | permissions.hosts[4] | «intranet» debe tener al menos dos etiquetas (por ejemplo "
          "api.ejemplo.com)",
          "invalid-host | permissions.hosts[5] | «a..com» tiene una etiqueta vacía, demasiado larga o con "
          "guion en un "
          "extremo",
          "host-not-public | permissions.hosts[6] | «192.168.1.10» parece una dirección IP: declara un "
          "nombre de dominio",
          "host-not-public | permissions.hosts[7] | «x.0x1f» parece una dirección IP: declara un nombre de "
          "dominio",
          "duplicate-entry | permissions.hosts[9] | el host «api.example.com» está repetido",
          "wildcard-not-allowed | permissions.hosts[10] | los hosts se declaran uno por uno: «*.x.com» no "
          "puede llevar "
          "comodines"}},
        {"sources",
         With(
             R"("permissions":{"sources":["feed","Feed"]},"events":{"listen":{"source":{"Feed":"x","ticker":"2go"}}})"),
         {"source-without-host | permissions.sources | las fuentes requieren al menos un host en "
          "permissions.hosts",
          "source-without-function | permissions.sources[0] | la fuente «feed» requiere una función en "
          "events.listen.source",
          "invalid-source-id | permissions.sources[1] | «Feed» no es un id de fuente válido: debe comenzar "
          "con a-z y "
          "tener hasta 32 caracteres entre a-z, 0-9 y guion",
          "invalid-source-id | events.listen.source.Feed | «Feed» no es un id de fuente válido",
          "source-not-declared | events.listen.source.ticker | la fuente «ticker» no está declarada en "
          "permissions.sources",
          "invalid-function-name | events.listen.source.ticker | «2go» no es un nombre de función válido"}},
        {"checkout and background",
         With(R"("permissions":{"checkout":["sale.write","sale.read","sale.read"],)"
              R"("background":["sales.list","sales.costs.list","stock.layers.list"]},)"
              R"("imports":[{"name":"core.stock.layers.list"}])"),
         {"unknown-checkout-permission | permissions.checkout[0] | «sale.write» no es un permiso de caja "
          "(sale.read o "
          "sale.modify)",
          "duplicate-entry | permissions.checkout[2] | el permiso «sale.read» está repetido",
          "background-not-supported | permissions.background[0] | «sales.list» no se puede pedir en segundo "
          "plano: "
          "solo lecturas sensibles admitidas",
          "background-without-action | permissions.background[1] | declara también «sales.costs.list» en "
          "permissions.actions"}},

        // ---- exports and imports ----
        {"exports",
         With(R"("exports":[{"name":"report","fn":"run-report"},{"name":"report","fn":""}])"),
         {"invalid-function-name | exports[0].fn | «run-report» no es un nombre de función válido",
          "duplicate-export | exports[1].name | función repetida: report",
          "invalid-export | exports[1] | Falta la función wasm de report"}},
        {"imports",
         With(R"("permissions":{"actions":["products.list"]},"optional":[{"id":"shop"}],"imports":[)"
              R"({"name":"core.products.list"},{"name":"core.products.delete"},{"name":"billing.invoice"},)"
              R"({"name":"acme.run"},{"name":"Billing.invoice"},{"name":"shop.get","min":"1.0"}])"),
         {"duplicate-import | imports[0].name | import repetido: core.products.list",
          "unknown-action | imports[1].name | acción desconocida: products.delete",
          "import-needs-requires | imports[2].name | la extensión «billing» debe estar en requires u "
          "optional",
          "own-import | imports[3].name | no se puede importar una función propia: acme.run",
          "import-needs-requires | imports[3].name | la extensión «acme» debe estar en requires u optional",
          "invalid-import | imports[4] | nombre o versión de import inválidos: Billing.invoice",
          "invalid-import | imports[5] | nombre o versión de import inválidos: shop.get"}},

        // ---- custom fields and entities ----
        {"field keys",
         With(
             R"("requires":[{"id":"shop","min":"1.0.0"}],"optional":[{"id":"billing"}],"fields":{)"
             R"("Product":[],"product":[],"core.product":[],"acme.ticket":[],"billing.invoice":[],"shop.order":[]})"),
         {"unknown-entity | fields.Product | «Product» no es una entidad con campos personalizados (product, "
          "customer, provider o <extensión>.<entidad>)",
          "own-entity-fields | fields.acme.ticket | usa columnas en el esquema de tu propia entidad",
          "entity-needs-requires | fields.billing.invoice | declara «billing» en requires",
          "duplicate-entry | fields.product | la entidad «product» está repetida"}},
        {"field shapes",
         With(
             R"("fields":{"customer":[{"name":"Color","label":" Color ","type":"select","options":[{"value":""}]},)"
             R"({"name":"color","label":"color","type":"text","multiple":true,"options":[{"value":"a","label":"A"}]},)"
             R"({"name":"color","label":"Sí","type":"two_options","options":[{"value":"Si","label":"x"},)"
             R"({"value":"si","label":"X"},{"value":"a b","label":" "}]}]})"),
         {"invalid-field-name | fields.customer[0].name | el nombre del campo debe tener de 1 a 32 "
          "caracteres entre "
          "a-z, 0-9 y guion bajo",
          "invalid-field-type | fields.customer[0].type | el tipo debe ser text, number, date, boolean, "
          "two_options o "
          "list",
          "duplicate-entry | fields.customer[1].label | la etiqueta «color» está repetida en la entidad",
          "invalid-field-options | fields.customer[1].multiple | multiple solo se usa con el tipo list",
          "invalid-field-options | fields.customer[1].options | el tipo text no lleva opciones",
          "duplicate-entry | fields.customer[2].name | el campo «color» está repetido",
          "invalid-field-options | fields.customer[2].options | un campo two_options lleva exactamente dos "
          "opciones",
          "duplicate-option-value | fields.customer[2].options[1].value | dos opciones tienen el mismo "
          "valor: «si»",
          "duplicate-option-label | fields.customer[2].options[1].label | dos opciones tienen la misma "
          "etiqueta: «X»",
          "invalid-option-value | fields.customer[2].options[2].value | el valor de la opción es obligatorio "
          "y solo "
          "lleva letras, números, punto, guion y guion bajo (hasta 32)",
          "invalid-field-options | fields.customer[2].options[2].label | la etiqueta de la opción debe tener "
          "entre 1 "
          "y 60 caracteres"}},
        {"entities",
         With(
             R"("entities":[{"name":"ticket","label":"T","fields":[{"name":"n","label":"N","type":"text"}]},)"
             R"({"name":"ticket","label":"T","fields":[{"name":"n","label":"N","type":"text"}]},{"name":"X"}])"),
         {"entities-need-on-install | entities | declarar entities requiere onInstall",
          "duplicate-entity | entities[1].name | la entidad «ticket» está repetida",
          "invalid-entity-schema | entities[2] | Nombre de entidad inválido: X"}},

        // ---- requirements ----
        {"requirements",
         With(
             R"("requires":[{"id":"acme","min":"1.0.0"},{"id":"inventario","min":"x","max":"1.0.0"},)"
             R"({"id":"-inv","min":"1.0.0"},{"id":"b","min":"2.0.0","max":"1.5.0"},{"id":"c","min":"1.0.0","max":"1.0.0"},)"
             R"({"id":"d","min":"1.0.0","max":"y"}],"optional":[{"id":"inventario"},{"id":"Inv"}])"),
         {"self-requirement | requires[0].id | una extensión no puede nombrarse a sí misma",
          "invalid-requirement-version | requires[1].min | min debe ser una versión SemVer (por ejemplo "
          "1.0.0): se "
          "espera MAYOR.MENOR.PARCHE",
          "invalid-requirement-id | requires[2].id | el id debe tener el formato de un id de extensión (a-z, "
          "0-9 y "
          "guion)",
          "invalid-requirement-range | requires[3].max | max debe ser mayor que min",
          "invalid-requirement-range | requires[4].max | max debe ser mayor que min",
          "invalid-requirement-version | requires[5].max | max debe ser una versión SemVer (por ejemplo "
          "1.0.0): se "
          "espera MAYOR.MENOR.PARCHE",
          "duplicate-entry | optional[0].id | «inventario» ya está en requires: cada extensión se nombra una "
          "sola vez",
          "invalid-requirement-id | optional[1].id | el id debe tener el formato de un id de extensión (a-z, "
          "0-9 y "
          "guion)"}},

        // ---- menus ----
        {"menu declarations and places",
         With(
             R"("menus":[{"id":"a/b/c"},{"id":"ventas","label":" Ventas","icon":")" + Repeat("á", 33) +
             R"(","weight":1001},{"id":"ventas","weight":-1},{"id":"ventas/extra","weight":0}],)"
             R"("ui":{"admin":[{"menu":"A","view":"ui/a/","place":{"in":"reportes","weight":1000}},)"
             R"({"menu":"B","view":"ui/b/","place":{"in":"reportes/diario"}},{"menu":"C","view":"ui/c/","place":{"in":""}},)"
             R"({"menu":"D","view":"ui/d/","place":{"in":"ventas/extra"}}],)"
             R"("checkout":[{"id":"c","label":"C","fn":"run","place":{"in":"Ventas"}}]})"),
         {"invalid-menu-id | menus[0].id | el id debe tener uno o dos segmentos de hasta 32 caracteres",
          "invalid-label | menus[1].label | la etiqueta no admite espacios sobrantes",
          "invalid-icon | menus[1].icon | el icono admite hasta 32 caracteres",
          "invalid-weight | menus[1].weight | el peso debe estar entre 0 y 1000",
          "duplicate-entry | menus[2].id | el menú está repetido",
          "invalid-weight | menus[2].weight | el peso debe estar entre 0 y 1000",
          "unknown-menu | ui.admin[1].place.in | el menú no existe o el submenú no pertenece a esta "
          "extensión",
          "unknown-menu | ui.admin[2].place.in | el menú no existe o el submenú no pertenece a esta "
          "extensión",
          "unknown-menu | ui.checkout[0].place.in | el menú no existe o el submenú no pertenece a esta "
          "extensión"}},

        // ---- administration views ----
        {"admin entries",
         With(
             R"("ui":{"admin":[{"menu":" Ventas ","view":"ui/a","icon":"Bad_icon","title":" ","fns":["_init","load2","1x","load2"],)"
             R"("accepts":["fecha","fecha","Fecha","fecha_fin"],"actions":[{"id":"Nuevo","label":"N"},{"id":"Nuevo","label":"N"},)"
             R"({"id":"nuevo","label":"N","appearance":"primary"},{"id":"nuevo","label":"N","appearance":"primary"},)"
             R"({"id":"b","label":"","appearance":"Primary"},{"id":"c","label":"C"}]},)"
             R"({"menu":"Ventas","view":"ui/./a/"},{"menu":"C","view":"ui/a\\b/"},{"menu":"D","view":""}]})"),
         {"invalid-title | ui.admin[0].title | el título debe tener entre 1 y 80 caracteres",
          "too-many-entries | ui.admin[0].actions | se admiten hasta 5 acciones de cabecera",
          "invalid-action | ui.admin[0].actions[0].id | el id debe empezar con a-z y tener hasta 32 "
          "caracteres entre "
          "a-z, 0-9, guion y guion bajo",
          "invalid-action | ui.admin[0].actions[1].id | el id debe empezar con a-z y tener hasta 32 "
          "caracteres entre "
          "a-z, 0-9, guion y guion bajo",
          "duplicate-entry | ui.admin[0].actions[3].id | la acción «nuevo» está repetida",
          "invalid-action | ui.admin[0].actions[3].appearance | se admite a lo sumo una acción primary por "
          "entrada",
          "invalid-label | ui.admin[0].actions[4].label | la etiqueta debe tener entre 1 y 40 caracteres",
          "invalid-action | ui.admin[0].actions[4].appearance | appearance debe ser primary, secondary o "
          "subtle",
          "invalid-icon | ui.admin[0].icon | el icono debe usar a-z, 0-9 y guion (hasta 40 caracteres)",
          "invalid-view | ui.admin[0].view | la vista debe ser un directorio dentro de ui/ y terminar en /",
          "invalid-function-name | ui.admin[0].fns[2] | «1x» no es un nombre de función válido",
          "duplicate-entry | ui.admin[0].fns[3] | la función «load2» está repetida",
          "duplicate-entry | ui.admin[0].accepts[1] | el parámetro «fecha» está repetido",
          "invalid-param | ui.admin[0].accepts[2] | «Fecha» no es un nombre de parámetro válido (camelCase, "
          "hasta 32 "
          "caracteres)",
          "invalid-param | ui.admin[0].accepts[3] | «fecha_fin» no es un nombre de parámetro válido "
          "(camelCase, hasta "
          "32 caracteres)",
          "duplicate-entry | ui.admin[1].menu | el menú «Ventas» está repetido",
          "invalid-view | ui.admin[1].view | la ruta de la vista no puede llevar segmentos vacíos, «.» ni "
          "«..»",
          "invalid-view | ui.admin[2].view | la ruta de la vista tiene caracteres no permitidos",
          "invalid-view | ui.admin[3].view | la vista es obligatoria"}},

        // ---- slot views ----
        {"slot entries",
         With(
             R"("ui":{"dashboard":[{"id":"ventas","title":"V","view":"ui/v/","height":"lg"},)"
             R"({"id":"ventas","title":"V","view":"ui/v/"},{"id":"Ventas","title":" ","view":"ui/v/"}],)"
             R"("products":[{"id":"ventas","label":"V"}],)"
             R"("providers":[{"id":"p","label":"P","view":"ui/p/","fns":["Total"],"column":{"label":"  ","fn":"total"}},)"
             R"({"id":"q","label":"Q","view":"ui/q/","column":{"label":"C","fn":"1total"}}],)"
             R"("links":[{"kind":"otro","view":"ui/l/"},{"kind":"otro","view":"ui/l/"},{"kind":"stock-move","view":"ui/l/"}]})"),
         {"invalid-size | ui.dashboard[0].height | height debe ser sm o md",
          "duplicate-entry | ui.dashboard[1].id | el widget «ventas» está repetido",
          "invalid-id | ui.dashboard[2].id | el id debe usar a-z, 0-9 y guion (hasta 40 caracteres)",
          "invalid-title | ui.dashboard[2].title | el título debe tener entre 1 y 64 caracteres",
          "invalid-view | ui.products[0].view | la vista es obligatoria",
          "invalid-label | ui.providers[0].column.label | la etiqueta de la columna debe tener entre 1 y 64 "
          "caracteres",
          "column-fn-not-declared | ui.providers[0].column.fn | la función de la columna debe estar en fns "
          "de la "
          "misma entrada",
          "invalid-function-name | ui.providers[1].column.fn | «1total» no es un nombre de función válido",
          "invalid-link-kind | ui.links[0].kind | kind debe ser «stock-move» o «restock-order»",
          "invalid-link-kind | ui.links[1].kind | kind debe ser «stock-move» o «restock-order»",
          "duplicate-entry | ui.links[1].kind | el tipo de enlace «otro» está repetido"}},
        {"too many slot entries come first",
         With(
             R"("ui":{"dashboard":[{"id":"a","title":"A","view":"ui/a/"},{"id":"b","title":"B","view":"ui/a/"},)"
             R"({"id":"c","title":"C","view":"ui/a/"},{"id":"d","title":"D","view":"ui/a/"},{"id":"e","title":"E","view":"x"}],)"
             R"("links":[{"kind":"stock-move","view":"ui/l/"},{"kind":"restock-order","view":"ui/l/"},)"
             R"({"kind":"a","view":"ui/l/"},{"kind":"b","view":"ui/l/"},{"kind":"c","view":"ui/l/"}]})"),
         {"too-many-entries | ui.dashboard | se admiten hasta 4 entradas",
          "too-many-entries | ui.links | se admiten hasta 4 entradas",
          "invalid-view | ui.dashboard[4].view | la vista debe ser un directorio dentro de ui/ y terminar en "
          "/",
          "invalid-link-kind | ui.links[2].kind | kind debe ser «stock-move» o «restock-order»",
          "invalid-link-kind | ui.links[3].kind | kind debe ser «stock-move» o «restock-order»",
          "invalid-link-kind | ui.links[4].kind | kind debe ser «stock-move» o «restock-order»"}},
        {"one menu too many",
         With(
             R"("menus":[{"id":"m1"},{"id":"m2"},{"id":"m3"},{"id":"m4"},{"id":"m5"},{"id":"m6"},{"id":"m7"},)"
             R"({"id":"m8"},{"id":"m9"}])"),
         {"too-many-entries | menus | se admiten hasta 8 menús"}},

        // ---- checkout commands ----
        {"checkout commands",
         With(
             R"("ui":{"checkout":[{"id":"-cobrar","label":"C","shortcut":"ctrl+W","fn":"cobrar","display":"panel","size":"lg"},)"
             R"({"id":"Cobrar","label":"C","shortcut":"Ctrl+Ctrl+W","view":"ui/c/","fn":"cobrar","fns":["a"],"events":["x"]},)"
             R"({"id":"Cobrar","label":"C","shortcut":"Ctrl+w"},)"
             R"({"id":"d","label":"D","shortcut":"W","view":"ui/d/","resident":true,"size":"xl","display":"side"},)"
             R"({"id":"e","label":"E","shortcut":"Ctrl+","view":"ui/e/"},{"id":"f","label":"F","shortcut":"Shift+F13","fn":"f"}]})"),
         {"invalid-id | ui.checkout[0].id | el id del comando debe tener de 1 a 64 caracteres entre a-z, 0-9 "
          "y guion",
          "invalid-shortcut | ui.checkout[0].shortcut | «ctrl» no es un modificador (Ctrl, Alt, Shift o "
          "Meta)",
          "invalid-size | ui.checkout[0].size | size solo se usa con view",
          "invalid-display | ui.checkout[0].display | display solo se usa con view",
          "invalid-id | ui.checkout[1].id | el id del comando debe tener de 1 a 64 caracteres entre a-z, 0-9 "
          "y guion",
          "invalid-shortcut | ui.checkout[1].shortcut | el modificador «Ctrl» está repetido",
          "view-or-fn | ui.checkout[1] | un comando declara view o fn, no los dos",
          "fns-without-view | ui.checkout[1].fns | fns solo se usa con view: un comando con fn no abre una "
          "vista",
          "events-without-view | ui.checkout[1].events | events solo se usa con view: un comando con fn no "
          "abre una "
          "vista",
          "invalid-id | ui.checkout[2].id | el id del comando debe tener de 1 a 64 caracteres entre a-z, 0-9 "
          "y guion",
          "duplicate-entry | ui.checkout[2].id | el id de comando «Cobrar» está repetido",
          "invalid-shortcut | ui.checkout[2].shortcut | «w» no es una tecla válida (una letra A-Z, un "
          "dígito, F1-F12 o "
          "una tecla con nombre)",
          "view-or-fn | ui.checkout[2] | un comando debe declarar view o fn",
          "invalid-shortcut | ui.checkout[3].shortcut | el atajo necesita al menos un modificador y una "
          "tecla (por "
          "ejemplo Ctrl+Alt+W)",
          "invalid-size | ui.checkout[3].size | size debe ser sm, md o lg",
          "invalid-resident | ui.checkout[3].resident | resident solo se usa con view y display panel",
          "invalid-display | ui.checkout[3].display | display debe ser modal o panel",
          "invalid-shortcut | ui.checkout[4].shortcut | «» no es una tecla válida (una letra A-Z, un dígito, "
          "F1-F12 o "
          "una tecla con nombre)",
          "invalid-shortcut | ui.checkout[5].shortcut | «F13» no es una tecla válida (una letra A-Z, un "
          "dígito, F1-F12 "
          "o una tecla con nombre)"}},

        // ---- dashboard widgets ----
        {"widget presentation",
         With(
             R"("ui":{"dashboard":[{"id":"a","title":"A","view":"ui/a/","icon":"x_y","height":"sm","sizes":["md","huge","md"],)"
             R"("defaultSize":"lg"},{"id":"b","title":"B","view":"ui/b/","sizes":[]}]})"),
         {"invalid-icon | ui.dashboard[0].icon | el icono debe usar a-z, 0-9 y guion (hasta 40 caracteres)",
          "invalid-size | ui.dashboard[0].height | height es el campo anterior: usa sizes y defaultSize, no "
          "los dos",
          "invalid-size | ui.dashboard[0].sizes[1] | el tamaño debe ser sm, md, lg, wide o xl",
          "invalid-size | ui.dashboard[0].sizes[2] | el tamaño «md» está repetido",
          "invalid-size | ui.dashboard[0].defaultSize | defaultSize debe ser uno de sus sizes",
          "invalid-size | ui.dashboard[1].sizes | sizes necesita al menos un tamaño"}},
        {"eleven settings",
         With(R"("ui":{"dashboard":[{"id":"a","title":"A","view":"ui/a/","settings":[)" +
              Repeat(R"({"key":"K"},)", 10) + R"({"key":"K"}]}]})"),
         {"invalid-settings | ui.dashboard[0].settings | se admiten hasta 10 ajustes"}},
        {"widget settings",
         With(
             R"("ui":{"dashboard":[{"id":"a","title":"A","view":"ui/a/","fns":["opts"],"settings":[)"
             R"({"key":"Texto","type":"text","label":"T"},)"
             R"({"key":"texto","type":"text","label":"T","maxLength":0,"default":")" +
             Repeat("x", 121) +
             R"("},)"
             R"({"key":"texto","type":"number","label":"N","min":0,"max":10,"step":0.5,"default":2.4},)"
             R"({"key":"n2","type":"number","label":"N","min":5,"max":5,"default":5},)"
             R"({"key":"n3","type":"number","label":"N","min":0,"max":10,"step":0,"default":1},)"
             R"({"key":"p","type":"period","label":"P","periods":["year","hour","year"],"default":"week"},)"
             R"({"key":"s","type":"select","label":"S","optionsFn":"other","options":[{"value":"a","label":"A"}],"default":1},)"
             R"({"key":"m","type":"multiselect","label":"M","options":[{"value":"a","label":"A"},{"value":"a","label":"B"}],)"
             R"("max":2.5,"default":["a"]},)"
             R"({"key":"b","type":"boolean","label":"B","hint":"h\u0001","default":"yes","when":{"key":"m","equals":"a"}},)"
             R"({"key":"c","type":"color","label":"C","optionsFn":"opts","when":{"key":"p","equals":"day"}}]}]})"),
         {"invalid-settings | ui.dashboard[0].settings[0].key | la clave debe empezar con minúscula y usar "
          "letras y "
          "números (camelCase, hasta 32)",
          "invalid-settings | ui.dashboard[0].settings[0].default | el valor por omisión debe ser un texto "
          "que quepa "
          "en maxLength",
          "invalid-settings | ui.dashboard[0].settings[1].default | el valor por omisión debe ser un texto "
          "que quepa "
          "en maxLength",
          "invalid-settings | ui.dashboard[0].settings[2].key | la clave «texto» está repetida",
          "invalid-settings | ui.dashboard[0].settings[2].default | el valor por omisión debe estar entre "
          "min y max, "
          "en pasos de step",
          "invalid-settings | ui.dashboard[0].settings[3].min | un number necesita min y max, con min menor "
          "que max",
          "invalid-settings | ui.dashboard[0].settings[4].step | step debe ser mayor que 0",
          "invalid-settings | ui.dashboard[0].settings[5].periods[1] | el periodo debe ser day, week, month, "
          "last7, "
          "last30, prevMonth, year",
          "invalid-settings | ui.dashboard[0].settings[5].periods[2] | el periodo «year» está repetido",
          "invalid-settings | ui.dashboard[0].settings[5].default | el valor por omisión debe ser uno de sus "
          "periodos "
          "(year, hour, year)",
          "invalid-settings | ui.dashboard[0].settings[6].optionsFn | optionsFn debe ser una función de fns "
          "de la "
          "misma entrada",
          "invalid-settings | ui.dashboard[0].settings[6].options | con optionsFn no se declaran options",
          "invalid-settings | ui.dashboard[0].settings[6].default | el valor por omisión debe ser un texto "
          "de hasta 40 "
          "caracteres (o vacío)",
          "invalid-settings | ui.dashboard[0].settings[7].options[1].value | el valor «a» está repetido",
          "invalid-settings | ui.dashboard[0].settings[7].max | max de un multiselect es un entero de 1 a 20",
          "invalid-settings | ui.dashboard[0].settings[8].hint | la ayuda no admite caracteres de control",
          "invalid-settings | ui.dashboard[0].settings[8].default | el valor por omisión debe ser true o "
          "false",
          "invalid-settings | ui.dashboard[0].settings[8].when | when no puede depender de un multiselect",
          "invalid-settings | ui.dashboard[0].settings[9].optionsFn | optionsFn solo va en un select o un "
          "multiselect",
          "invalid-settings | ui.dashboard[0].settings[9].type | el tipo debe ser select, multiselect, "
          "period, "
          "boolean, number o text",
          "invalid-settings | ui.dashboard[0].settings[9].when | when.equals debe ser un valor válido de "
          "«p»"}},
    };
}

// Runs each row through parseManifest, which hands its findings back instead of throwing. That is
// needed here because a row expects the whole list, while the message of the exception quotes just
// the first issue.
TEST(ManifestIssues, FixturesGiveTheirIssuesInOrder) {
    for (const Case& c : Cases()) {
        // Only the issues are compared in this loop. Whether a Manifest comes with them depends on
        // the stage that found the problem, and ListKeepsFiftyAndTheErrorCountsTheRest looks at
        // both outcomes.
        const ManifestReading r = parseManifest(c.document);
        // EXPECT and not ASSERT, so one failing row doesn't keep the later rows from running. The
        // name is streamed because the rows share this one assertion and its line number would not
        // tell them apart.
        EXPECT_EQ(Lines(r.Issues.Items()), c.issues) << c.name;
    }
}

}  // namespace
}  // namespace qv::extension

namespace qv::extension {
namespace {

// The limit of fifty holds in both stages. The first half overflows the list with unknown keys
// while reading, the second with unknown actions in the rules, and the two differ in whether a
// Manifest is still returned. The last lines check how the exception words an empty list and an
// issue without a path.
TEST(ManifestIssues, ListKeepsFiftyAndTheErrorCountsTheRest) {
    std::string doc = "{";
    // Writes k0 to k50, which is one unknown key more than the list holds. The comma goes before
    // each member except the first, so the object stays valid JSON and the unknown keys are its
    // sole problem.
    for (int i = 0; i < 51; ++i) doc += (i ? "," : "") + base::Format("\"k%d\":1", i);
    doc += "}";
    const ManifestReading r = parseManifest(doc);
    // ASSERT stops the test here if the size is wrong, since the message checked below is worked
    // out from exactly fifty kept issues.
    ASSERT_EQ(r.Issues.Size(), 50u);
    // An unknown key is a reading problem, so no Manifest is built. Callers must test this member
    // before they use it.
    EXPECT_FALSE(r.Manifest);
    // The same text goes through the throwing entry point. FAIL returns from the test when
    // ParseManifest comes back normally. An exception of another type isn't caught below and so
    // fails the test too.
    try {
        ParseManifest(doc);
        FAIL() << "accepted";
    } catch (const ValidationError& e) {
        // The message is the first issue as path, colon and text, followed by the number of the
        // others kept. Fifty are kept and one is quoted, which leaves 49. The 51st key was dropped
        // when the list was full, so it appears in neither figure.
        EXPECT_STREQ(e.what(), "k0: la clave «k0» no existe en el manifest (y 49 problemas más)");
        // Has searches by issue code, so a caller can react to a kind of problem without parsing
        // the Spanish text. The second check makes sure that it doesn't just answer yes whenever
        // there are issues.
        EXPECT_TRUE(e.Has("unknown-key"));
        EXPECT_FALSE(e.Has("duplicate-key"));
    }

    // The rules stop adding at fifty too, in rule order: the version comes before the actions.
    std::string actions;
    // The sixty names a0 to a59 are all different and none is in the catalogue. Each gives exactly
    // one unknown-action issue, with no duplicate-entry issue to disturb the arithmetic below.
    for (int i = 0; i < 60; ++i) actions += (i ? "," : "") + base::Format("\"a%d\"", i);
    const ManifestReading rules =
        parseManifest(With(R"("version":"x","permissions":{"actions":[)" + actions + "]}"));
    // ASSERT guards the indexing that follows: Items()[49] would read past the end of a shorter
    // list.
    ASSERT_EQ(rules.Issues.Size(), 50u);
    // The version takes the first slot although it is an identity rule among sixty faults in the
    // permissions. The order of the rules, and not the number of faults in a section, decides
    // which issues survive the limit.
    EXPECT_EQ(rules.Issues.Items()[0].Code, "invalid-version");
    // Slot 0 holds the version and slot 1 holds actions[0], so slot 49 holds actions[48]. The
    // issues for actions[49] to actions[59] no longer fit.
    EXPECT_EQ(rules.Issues.Items()[49].Path, "permissions.actions[48]");
    // Unlike a reading problem, a broken rule still leaves a Manifest in the reading. Its presence
    // alone therefore doesn't mean that the document was accepted; the issue list has to be empty
    // as well.
    ASSERT_TRUE(rules.Manifest);

    // With no issue to quote, the exception falls back to a fixed text, so what() has something to
    // say even for an empty list.
    EXPECT_STREQ(ValidationError({}).what(), "paquete inválido");
    // An empty path drops the "path: " prefix, and a single issue gets no count in parentheses, so
    // the message stands alone.
    EXPECT_STREQ(ValidationError({{"c", "", "sin ruta"}}).what(), "sin ruta");
}

// Pins the difference between the two entry points. parseManifest judges a new text and reports
// invisible characters, while ParseManifest reads a stored one and lets the same characters
// through, so that manifests kept earlier remain readable. Control characters such as U+001B are
// refused by both. The rest of the test marks the exceptions: joined emoji, and no-break spaces
// outside a name.
TEST(ManifestIssues, InvisibleCharactersAreRefusedInNewTextsAndKeptInStoredOnes) {
    // One spot in the manifest where a person's text can stand, with the issue expected when that
    // text is refused.
    struct Place {
        std::string members;  // %s stands for the text
        // Ends in a space because the last word is missing: each text brings its own, "invisibles"
        // or "de control", and the two are joined in the assertion.
        std::string issue;
    };
    // Each row is valid apart from the text put into it. The product field, for example, carries a
    // proper name and type, so the refused label is the only thing left to report.
    const std::vector<Place> places = {
        {R"("name":"%s")", "invalid-name | name | el nombre no admite caracteres "},
        {R"("description":"%s")", "invalid-description | description | la descripción no admite caracteres "},
        {R"("categories":["%s"])", "invalid-categories | categories[0] | la categoría no admite caracteres "},
        {R"("fields":{"product":[{"name":"x","label":"%s","type":"text"}]})",
         "invalid-field-label | fields.product[0].label | la etiqueta del campo no admite caracteres "},
    };
    // Written as JSON escapes, as a manifest may carry them; with the words of the refusal.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Caja\\u202e", "invisibles"}, {"Caja\\u200b", "invisibles"}, {"\\ufeffCaja", "invisibles"},
        {"Ca\\u2028ja", "de control"}, {"Caja\\uffff", "invisibles"}, {"\\u2066Caja\\u2069", "invisibles"},
        {"Caja\\u3164", "invisibles"}, {"Caja\\ufe00", "invisibles"},
    };
    // Four places times eight texts make 32 documents, which shows that the four kinds of text
    // share one treatment of these characters.
    for (const Place& place : places) {
        for (const auto& [text, words] : texts) {
            const std::string doc = With(base::Format(place.members, text));
            // The assertions below serve all the combinations, so the trace adds the document to a
            // failure to show which one broke.
            SCOPED_TRACE(doc);
            // Exactly one issue is expected for each text, even for the one wrapped in U+2066 and
            // U+2069, which holds two invisible characters. The check reports the text once and
            // doesn't list its characters.
            EXPECT_EQ(Lines(parseManifest(doc).Issues.Items()),
                      std::vector<std::string>{place.issue + words});
            // The very same document must be accepted as a stored manifest. This includes the
            // U+2028 text, whose issue says "de control": that wording doesn't put it in the group
            // which ParseManifest refuses.
            EXPECT_NO_THROW(ParseManifest(doc));
        }
    }
    // A stored manifest still answers for control characters.
    EXPECT_THROW(ParseManifest(With(R"("name":"Ca\u001bja")")), ValidationError);
    // The kept character doesn't stop the trimming around it. The text is a space, Caja, U+202E
    // and a space: both spaces go, and U+202E stays as the last character of the name. The input
    // is a raw string, so its escape is left to the JSON parser, while the expected literal
    // already holds the character.
    EXPECT_EQ(ParseManifest(With(R"("name":" Caja\u202e ")")).Name, "Caja\u202e");
    // A joined emoji is one picture; a no-break space is layout in a text,
    // and no space of a name.
    for (const std::string members : {R"("name":"Familia \ud83d\udc68\u200d\ud83d\udc69\u200d\ud83d\udc67")",
                                      R"("description":"Caja\u00a0uno")"}) {
        // The name holds three emoji, each written as a surrogate pair, with U+200D between them.
        // U+200D is invisible like the refused U+200B, but here it joins pictures into one, so it
        // has to pass.
        const std::string doc = With(members);
        // The strict entry point is used on purpose. ParseManifest lets invisible characters
        // through anyway, so its acceptance would prove nothing about these exceptions.
        EXPECT_TRUE(parseManifest(doc).Issues.Items().empty()) << doc;
    }
    // The same U+00A0 that a description may carry is refused in a name, with a wording of its own
    // that speaks of special spaces and not of invisible characters. Two names that look alike
    // could otherwise differ in their spaces.
    EXPECT_EQ(Lines(parseManifest(With(R"("name":"Caja\u00a0uno")")).Issues.Items()),
              std::vector<std::string>{
                  "invalid-name | name | el nombre no admite espacios especiales, solo el espacio común"});
}

// printable prepares foreign text for quoting in a message: control characters and broken bytes
// are replaced, and a long text is shortened to at most 60 bytes with its dots. The table shows it
// at work, where a key of 70 bytes is quoted as 57 letters and "...", while the path of the issue
// keeps the key whole.
TEST(ManifestIssues, PrintableCutsAtACharacterBoundary) {
    // The tab and the DEL byte each become one question mark, so the length of the text stays the
    // same.
    EXPECT_EQ(printable("a\tb\x7F"), "a?b?");
    // A lone 0xFF can't occur in UTF-8. It becomes U+FFFD, whose three bytes are written out here,
    // so the result is valid UTF-8 and may be longer than the input.
    EXPECT_EQ(printable("\xFF"), "\xEF\xBF\xBD");
    // 56 ASCII bytes then "ñ" (2 bytes) would end at byte 58: the cut keeps 56 bytes.
    const std::string text = Repeat("a", 56) + Repeat("ñ", 5);
    EXPECT_EQ(printable(text), Repeat("a", 56) + "...");
    // Exactly 60 bytes still fit and come back unchanged. The dots appear only beyond that, so a
    // text is not shortened just to make room for them.
    EXPECT_EQ(printable(Repeat("a", 60)), Repeat("a", 60));
}

// One accepted document carries everything that normalising changes: spaces around texts, core
// imports, core-prefixed entities and omitted defaults. Callers get the cleaned values from
// ParseManifest and needn't trim or fill in anything themselves. The values that were given
// explicitly are checked beside the defaults, to show that these don't overwrite them.
TEST(ManifestNormalising, TheReturnedManifestIsTheNormalisedOne) {
    const Manifest m = ParseManifest(With(
        R"("name":"  Caja  ","description":" d ","categories":[" Ventas "],)"
        R"("requires":[{"id":"shop","min":"1.0.0"}],"optional":[{"id":"billing"}],)"
        R"("permissions":{"actions":["sales.list"],"background":["sales.costs.list"]},)"
        R"("imports":[{"name":"core.sales.costs.list"},{"name":"billing.pay"},{"name":"core.products.list"},)"
        R"({"name":"shop.get","min":"2.0.0"}],)"
        R"("fields":{"core.product":[{"name":"color","label":" Color ","type":"list","options":[{"value":"r","label":" Rojo "}]}],)"
        R"("shop.order":[{"name":"n","label":"N","type":"text"}]},)"
        R"("exports":[{"name":"report","fn":"run"}],)"
        R"("ui":{"admin":[{"menu":" Ventas ","view":"ui/v/","title":" T "}],)"
        R"("checkout":[{"id":"a","label":" A ","view":"ui/a/"},{"id":"b","label":"B","fn":"run"},)"
        R"({"id":"c","label":"C","view":"ui/c/","size":"lg","display":"panel","resident":true}]})"));
    // Only the outer spaces are removed from a text. Trimming reaches nested texts too, so the
    // category, the field label, the option label, the menu, the title and the command label are
    // checked one by one further down.
    EXPECT_EQ(m.Name, "Caja");
    EXPECT_EQ(m.Description, "d");
    EXPECT_EQ(m.Categories, std::vector<std::string>{"Ventas"});
    // A core import is another way to ask for an action. The declared sales.list stays first, then
    // core.sales.costs.list and core.products.list are added in import order without their prefix.
    // This also satisfies the background entry, which needs sales.costs.list among the actions:
    // without that import the document would get the background-without-action issue seen in the
    // table.
    EXPECT_EQ(m.Permissions.Actions,
              (std::vector<std::string>{"sales.list", "sales.costs.list", "products.list"}));
    // Of the four imports, the two core ones have moved to the actions and the two from other
    // extensions remain in their order. ASSERT protects the indexing below.
    ASSERT_EQ(m.Imports.size(), 2u);
    EXPECT_EQ(m.Imports[0].Name, "billing.pay");
    // billing.pay gave no min and receives 1.0.0, while shop.get keeps the 2.0.0 that it asked
    // for.
    EXPECT_EQ(m.Imports[0].Min, "1.0.0");
    EXPECT_EQ(m.Imports[1].Min, "2.0.0");
    // Two keys remain, and core.product is now stored as product. Code that looks up an entity has
    // to use the short name. The size is asserted first because at() throws for an absent key,
    // which would end the test with a less telling failure.
    ASSERT_EQ(m.Fields.size(), 2u);
    ASSERT_EQ(m.Fields.at("product").size(), 1u);
    EXPECT_EQ(m.Fields.at("product")[0].Name, "color");
    EXPECT_EQ(m.Fields.at("product")[0].Label, "Color");
    EXPECT_EQ(m.Fields.at("product")[0].Options[0].Label, "Rojo");
    // The prefix of another extension is part of the entity's identity and is kept; just the core
    // prefix is dropped.
    EXPECT_TRUE(m.Fields.contains("shop.order"));
    // An export without a version gets 1.0.0, the same default as the min of an import, so an
    // import that names no version and an export that declares none meet at the same number.
    EXPECT_EQ(m.Exports[0].Version, "1.0.0");
    EXPECT_EQ(m.UI.Admin[0].Menu, "Ventas");
    EXPECT_EQ(m.UI.Admin[0].Title, "T");
    EXPECT_EQ(m.UI.Checkout[0].Label, "A");
    // The first command opens a view and gave neither size nor display, so it receives md and
    // modal.
    EXPECT_EQ(m.UI.Checkout[0].Size, "md");
    EXPECT_EQ(m.UI.Checkout[0].Display, "modal");
    // The second command runs a function and has no view. Its size and display stay empty, because
    // the rules admit both only with a view: filling in defaults here would make the written-back
    // manifest break the rules.
    EXPECT_EQ(m.UI.Checkout[1].Size, "");
    EXPECT_EQ(m.UI.Checkout[1].Display, "");
    // Declared values survive. This pair also belongs with resident, which the rules admit only
    // for a view shown as a panel.
    EXPECT_EQ(m.UI.Checkout[2].Size, "lg");
    EXPECT_EQ(m.UI.Checkout[2].Display, "panel");
    // Of two keys naming one entity, the first in byte order keeps it.
    const ManifestReading twice = parseManifest(With(
        R"("fields":{"product":[{"name":"b","label":"B","type":"text"}],"core.product":[{"name":"a","label":"A","type":"text"}]})"));
    // The repeated entity is a broken rule, so there are issues and a Manifest at once. That is
    // why this case goes through parseManifest, and why the Manifest is checked before it is
    // dereferenced.
    ASSERT_TRUE(twice.Manifest);
    // "core.product" sorts before "product" because c comes before p, so its field "a" wins
    // although it is written second in the document. The other list is dropped whole; the fields
    // of the two are not merged.
    EXPECT_EQ(twice.Manifest->Fields.at("product")[0].Name, "a");
    // A manifest written back reads again to the same.
    EXPECT_EQ(ParseManifest(json::Marshal(m)), m);
}

// Views gathers the entries of the different ui sections into one list of AdminEntry, so that a
// caller can treat them alike. The document writes its sections in another order on purpose: the
// result must follow the fixed order of the sections, and within a section the order of the
// entries.
TEST(ManifestViews, FlattenInSectionOrderWithSlotsAndParameters) {
    const Manifest m = ParseManifest(With(
        R"("ui":{"products":[{"id":"p","label":"P","view":"ui/p/"}],)"
        R"("links":[{"kind":"stock-move","view":"ui/l/"},{"kind":"restock-order","view":"ui/r/"}],)"
        R"("providers":[{"id":"v","label":"V","view":"ui/v/","fns":["col"],"column":{"label":"C","fn":"col"}}],)"
        R"("dashboard":[{"id":"w","title":"W","view":"ui/w/","height":"sm"},{"id":"x","title":"X","view":"ui/x/"},)"
        R"({"id":"y","title":"Y","view":"ui/y/"}],)"
        R"("admin":[{"menu":"A","view":"ui/a/","accepts":["fecha"]}],)"
        R"("checkout":[{"id":"c","label":"C","view":"ui/c/"}]})"));
    // Eight entries come out of nine declared ones. The checkout command is left out although it
    // has a view, because the checkout section isn't part of this list.
    const std::vector<AdminEntry> views = m.UI.Views();
    std::vector<std::string> got;
    for (const AdminEntry& v : views) {
        std::string accepts;
        // The comma after each name, the last one included, shows where the list ends and tells an
        // empty list from one with an empty name.
        for (const std::string& a : v.Accepts) accepts += a + ",";
        // The fields are joined by single spaces, so an empty field shows up as an additional
        // space. The admin row has neither slot nor slot id and thus has three spaces before its
        // menu.
        got.push_back(v.Path + " " + v.Slot + " " + v.SlotId + " " + v.Menu + " " + v.View + " " + accepts);
    }
    // Admin comes first, then dashboard, providers, links and products. A slot view takes its
    // label, title or kind as its menu, and its id or kind as the slot id. The parameters of a
    // slot come from the kind of slot and not from the manifest: providerId for a provider or a
    // restock-order link, moveKind and refId for a stock-move link, productId for a product, none
    // for a widget. The admin entry keeps the "fecha" that it declared itself.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "ui.admin[0]   A ui/a/ fecha,",
                       "ui.dashboard[0] dashboard w W ui/w/ ",
                       "ui.dashboard[1] dashboard x X ui/x/ ",
                       "ui.dashboard[2] dashboard y Y ui/y/ ",
                       "ui.providers[0] provider v V ui/v/ providerId,",
                       "ui.links[0] link stock-move stock-move ui/l/ moveKind,refId,",
                       "ui.links[1] link restock-order restock-order ui/r/ providerId,",
                       "ui.products[0] product p P ui/p/ productId,",
                   }));
    // Index 1 is the first dashboard widget, as listed above. These checks cover what the joined
    // rows leave out: the height, and the link from a view back to the declaration it came from.
    EXPECT_EQ(views[1].Height, "sm");
    // Widget and Column are present only where the section has them, so they are asserted before
    // use. A null one would otherwise be dereferenced on the next line.
    ASSERT_TRUE(views[1].Widget);
    EXPECT_EQ(views[1].Widget->Id, "w");
    // Index 4 is the provider entry, after one admin view and three widgets. Its column survives
    // the flattening with the function that fills it, and that function is also listed in the fns
    // of the entry, as the rules demand.
    ASSERT_TRUE(views[4].Column);
    EXPECT_EQ(views[4].Column->Fn, "col");
    // A manifest without a ui section gives an empty list, so callers can loop over the result
    // without a check of their own.
    EXPECT_TRUE(ParseManifest(With("")).UI.Views().empty());
}

}  // namespace
}  // namespace qv::extension

#include <fstream>
#include <sstream>
#include <thread>

namespace qv::extension {
namespace {

// Reads a complete manifest from disk, where the cases above try one rule at a time. It shows that
// the sections can stand together in one document without an issue. The counts at the end are tied
// to that file's contents, so a change to the file may need a change here.
TEST(ManifestIssues, FullFeaturedManifestIsAccepted) {
    // Binary mode keeps the bytes as they are on disk, with no translation of line ends, so the
    // parser sees what the file really holds.
    std::ifstream file(QV_FULL_MANIFEST, std::ios::binary);
    std::stringstream text;
    // Copies the whole file in one go. If it could not be opened, nothing is copied and the text
    // stays empty; the parser then reports "manifest.json está vacío", so a wrong path shows up as
    // that issue in the next assertion.
    text << file.rdbuf();
    const ManifestReading r = parseManifest(text.str());
    // Compared as lines and not with empty(), so that a failure prints which issues turned up.
    EXPECT_EQ(Lines(r.Issues.Items()), std::vector<std::string>{});
    // Needed before the reference below is bound, since dereferencing an absent Manifest would be
    // undefined behaviour and not a plain test failure.
    ASSERT_TRUE(r.Manifest);
    const Manifest& m = *r.Manifest;
    EXPECT_EQ(m.Permissions.Actions,
              (std::vector<std::string>{"products.list", "sales.list", "customers.get", "sales.costs.list"}));
    // The sum is 26, kept as separate terms so that a change in one group of calls is easy to
    // follow. Only the total is compared, so one group that grows while another shrinks by the
    // same number would go unnoticed. The 4u makes the sum unsigned, like the size it is compared
    // with.
    EXPECT_EQ(m.HostCalls().size(), 4u + 3 + 5 + 2 + 1 + 10 + 1);
    // Commands of the checkout section don't count here, even those with a view, as the flattening
    // test shows.
    EXPECT_EQ(m.UI.Views().size(), 5u);
}

// Parses the same document from four threads at once and compares each result with one made
// beforehand. A parser that kept its working state in something shared, such as a static buffer,
// could mix up the readings and lose equality. The threads share the text and the expected
// manifest and only read them.
TEST(ManifestIssues, ThreadsReadAtOnce) {
    std::ifstream file(QV_FULL_MANIFEST, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string doc = text.str();
    // Made before any thread starts, so the threads can read it without a lock. It must not be
    // changed until they have been joined.
    const Manifest want = ParseManifest(doc);
    // One counter for each thread. The vector has its full size from the start and never grows, so
    // the elements don't move while the threads write to them. The element type matters: in a
    // vector of bool neighbours can share a byte, and writes from different threads would then
    // collide.
    std::vector<int> same(4, 0);
    std::vector<base::testing::TestThread> threads;
    for (size_t t = 0; t < same.size(); ++t) {
        // The index is captured by value because the loop goes on changing t after the thread has
        // started; by reference, a thread could write to another one's counter. The rest is
        // captured by reference and has to outlive the threads, which the joins below ensure.
        threads.emplace_back([&, t] {
            // Counts the equal readings instead of asserting inside the thread. The verdict is
            // left to the main thread, and the number tells how many of the twenty readings went
            // wrong.
            for (int i = 0; i < 20; ++i) same[t] += ParseManifest(doc) == want ? 1 : 0;
        });
    }
    // The joins have to come before the counters are read: they make the threads' writes visible
    // here and guarantee that nobody is still writing.
    for (auto& t : threads) t.join();
    // Each thread must reach the full twenty. Comparing the whole vector shows at a glance whether
    // one thread failed or several did.
    EXPECT_EQ(same, std::vector<int>(4, 20));
}

}  // namespace
}  // namespace qv::extension
