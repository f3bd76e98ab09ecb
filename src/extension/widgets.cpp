/*
 * Checks the settings that a dashboard widget declares and cleans the values stored for them.
 * validateDashboardWidget looks at the entry itself and hands its settings to
 * validateWidgetSettings, which checks each one by type; faults go to the IssueList, while labels,
 * hints and descriptions are replaced in place by their cleaned text. CleanWidgetSettings judges
 * stored values with the same tests of text, number, period and option, and puts the default in
 * place of what doesn't fit. It doesn't check that default, so the declarations should have gone
 * through validation first.
 */
#include "extension/widgets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/manifest_rules.hpp"

namespace qv::extension {

namespace json = base::json;
using domain::WidgetSetting;

namespace {

constexpr std::array<std::string_view, 5> kSizes = {"sm", "md", "lg", "wide", "xl"};
constexpr std::array<std::string_view, 7> kPeriods = {"day",    "week",      "month", "last7",
                                                      "last30", "prevMonth", "year"};
// What a period setting allows when it declares no periods; the others, such as last30 or year,
// have to be declared.
constexpr std::array<std::string_view, 3> kDefaultPeriods = {"day", "week", "month"};
constexpr double kNumberLimit = 1e9;
// Both the length a text gets when maxLength is 0 and the highest maxLength a declaration may ask
// for.
constexpr size_t kDefaultTextLength = 120;
constexpr size_t kMaxChoices = 20;
constexpr std::string_view kCode = "invalid-settings";

template <class List>
bool Has(const List& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

template <class List>
std::string Joined(const List& list) {
    std::string out;
    for (const auto& item : list) {
        if (!out.empty()) out += ", ";
        out.append(item);
    }
    return out;
}

bool ValidKey(std::string_view key) {
    return base::StartsLower(key) && base::OnlyOf(key, {.lower = true, .upper = true, .digits = true}, 1, 32);
}

std::optional<double> NumberOf(const json::Value& v) {
    if (!v.IsNumber()) return std::nullopt;
    return v.AsNumber().Float64();
}

bool Bounded(double v) {
    return std::isfinite(v) && std::fabs(v) <= kNumberLimit;
}

// Values are counted in steps from Min, not from 0: with Min 1, Max 10 and Step 2, 5 is two steps
// away and fits, while 4 gives q = 1.5 and doesn't. Max fits only when a step lands on it, so 10
// is refused here. Without both Min and Max nothing fits.
bool numberFits(double v, const WidgetSetting& s) {
    if (!Bounded(v) || !s.Min || !s.Max || v < *s.Min || v > *s.Max) return false;
    const double step = s.Step.value_or(1);
    const double q = (v - *s.Min) / step;
    // Division leaves rounding noise: 0.3 in steps of 0.1 from 0 gives 2.9999999999999996, so q
    // may be off a whole number by 1e-9. A step of 0, or one so small that q overflows, leaves no
    // finite q and the value is refused.
    return std::isfinite(q) && std::fabs(q - std::round(q)) <= 1e-9;
}

bool textFits(std::string_view v, const WidgetSetting& s) {
    // A negative MaxLength becomes 0 before the cast, which would otherwise turn it into a huge
    // size_t. The length is compared in characters, not bytes.
    const size_t max =
        s.MaxLength == 0 ? kDefaultTextLength : static_cast<size_t>(std::max<int64_t>(s.MaxLength, 0));
    return base::ValidUTF8(v) && base::CountRunes(v) <= max && !base::HasControl(v);
}

bool optionKnown(std::string_view v, const WidgetSetting& s) {
    // With OptionsFn the choices come from a function that isn't called here, so only the form of
    // the value is judged.
    if (!s.OptionsFn.empty()) return OptionValueValid(v);
    return std::any_of(s.Options.begin(), s.Options.end(), [&](const auto& o) { return o.Value == v; });
}

bool PeriodAllowed(std::string_view v, const WidgetSetting& s) {
    // An empty list counts as none and falls back to the default periods; validateByType reports
    // the empty list itself.
    if (s.Periods && !s.Periods->empty()) return Has(*s.Periods, v);
    return Has(kDefaultPeriods, v);
}

// The most choices a multiselect keeps.
size_t Choices(const WidgetSetting& s) {
    // A Max outside 1 to 20 is ignored, not clamped, and a fraction is cut: 2.5 gives 2. With no
    // usable Max the declared options decide, so 8 options allow 8 choices and 30 allow 20.
    if (s.Max && *s.Max >= 1 && *s.Max <= static_cast<double>(kMaxChoices))
        return static_cast<size_t>(*s.Max);
    if (!s.OptionsFn.empty()) return kMaxChoices;
    return std::min(s.Options.size(), kMaxChoices);
}

// No max is accepted. A fraction such as 2.5 is refused, since Choices would silently cut it to 2.
bool WholeChoiceCount(const std::optional<double>& max) {
    return !max || (*max >= 1 && *max <= static_cast<double>(kMaxChoices) && std::floor(*max) == *max);
}

// A list of distinct texts, at most `limit`, each accepted by `ok`.
template <class Ok>
bool ListOfTexts(const json::Value& v, size_t limit, Ok ok) {
    if (!v.IsArray() || v.AsArray().size() > limit) return false;
    // The set holds views, not copies, so the array's texts must outlive it. An empty list never
    // enters the loop and is accepted.
    std::unordered_set<std::string_view> seen;
    for (const json::Value& item : v.AsArray()) {
        if (!item.IsString() || !ok(item.AsString()) || !seen.insert(item.AsString()).second) return false;
    }
    return true;
}

// Returns the declared values so that the caller can check the default against them.
std::unordered_set<std::string> validateOptions(WidgetSetting& s, const std::string& sp, IssueList& issues) {
    // A wrong count is reported but the loop still runs, so each option gets its own issues too.
    if (s.Options.empty() || s.Options.size() > kMaxWidgetOptions) {
        issues.Addf(kCode, sp + ".options", "un %s necesita de 1 a %d opciones", s.Type, kMaxWidgetOptions);
    }
    std::unordered_set<std::string> values;
    for (size_t k = 0; k < s.Options.size(); ++k) {
        domain::WidgetSettingOption& o = s.Options[k];
        const std::string op = base::Format("%s.options[%d]", sp, k);
        if (o.Value.empty() || base::CountRunes(o.Value) > kMaxOptionValue || base::HasControl(o.Value)) {
            issues.Addf(kCode, op + ".value", "el valor debe tener de 1 a %d caracteres", kMaxOptionValue);
        } else if (values.contains(o.Value)) {
            issues.Addf(kCode, op + ".value", "el valor «%s» está repetido", printable(o.Value));
        }
        // Values with a fault go in as well, so a default that names one isn't reported as unknown
        // on top of it.
        values.insert(o.Value);
        o.Label = cleanText(o.Label, 1, 40, op + ".label", kCode, issues, "la etiqueta");
    }
    return values;
}

void validateOptionsFn(const WidgetSetting& s, const std::vector<std::string>& fns, const std::string& sp,
                       IssueList& issues) {
    if (!Has(fns, s.OptionsFn)) {
        issues.Add(kCode, sp + ".optionsFn", "optionsFn debe ser una función de fns de la misma entrada");
    }
    if (!s.Options.empty()) issues.Add(kCode, sp + ".options", "con optionsFn no se declaran options");
    // The options aren't known at this point, so the default is judged by its form. An empty text
    // is allowed as a default, though OptionValueValid refuses it as a value.
    if (s.Type == domain::WidgetSettingSelect) {
        if (!s.Default.IsString() ||
            (!s.Default.AsString().empty() && !OptionValueValid(s.Default.AsString()))) {
            issues.Addf(kCode, sp + ".default",
                        "el valor por omisión debe ser un texto de hasta %d caracteres (o vacío)",
                        kMaxOptionValue);
        }
        return;
    }
    // max comes first because Choices ignores one out of range, and the issue on the default would
    // then quote a limit that nobody declared.
    if (!WholeChoiceCount(s.Max)) {
        issues.Addf(kCode, sp + ".max", "max de un multiselect es un entero de 1 a %d", kMaxChoices);
    } else if (const size_t e = Choices(s); !ListOfTexts(s.Default, e, OptionValueValid)) {
        issues.Addf(kCode, sp + ".default",
                    "el valor por omisión debe ser una lista de textos de hasta %d caracteres, sin repetir y "
                    "con %d a lo "
                    "más",
                    kMaxOptionValue, e);
    }
}

// For a text, a number or a multiselect, one fault hides the next: the default is tested only
// after the limits it is tested against have passed.
void validateByType(WidgetSetting& s, const std::vector<std::string>& fns, const std::string& sp,
                    IssueList& issues) {
    const std::string& type = s.Type;
    if (type == domain::WidgetSettingText) {
        // A maxLength of 0 passes, as textFits takes it for the default length.
        if (s.MaxLength > static_cast<int64_t>(kDefaultTextLength) || s.MaxLength < 0) {
            issues.Addf(kCode, sp + ".maxLength", "maxLength admite hasta %d", kDefaultTextLength);
        } else if (!s.Default.IsString() || !textFits(s.Default.AsString(), s)) {
            issues.Add(kCode, sp + ".default",
                       "el valor por omisión debe ser un texto que quepa en maxLength");
        }
    } else if (type == domain::WidgetSettingNumber) {
        // Both ends are required. The step may be left out and then counts as 1 in numberFits.
        if (!s.Min || !s.Max || !Bounded(*s.Min) || !Bounded(*s.Max) || !(*s.Min < *s.Max)) {
            issues.Add(kCode, sp + ".min", "un number necesita min y max, con min menor que max");
        } else if (s.Step && (!Bounded(*s.Step) || !(*s.Step > 0))) {
            issues.Add(kCode, sp + ".step", "step debe ser mayor que 0");
        } else if (std::optional<double> v = NumberOf(s.Default); !v || !numberFits(*v, s)) {
            issues.Add(kCode, sp + ".default",
                       "el valor por omisión debe estar entre min y max, en pasos de step");
        }
    } else if (type == domain::WidgetSettingBoolean) {
        if (!s.Default.IsBool())
            issues.Add(kCode, sp + ".default", "el valor por omisión debe ser true o false");
    } else if (type == domain::WidgetSettingPeriod) {
        // After this issue the default is still tested, against day, week and month.
        if (s.Periods && s.Periods->empty()) {
            issues.Add(kCode, sp + ".periods", "periods necesita al menos un periodo");
        }
        if (s.Periods) {
            std::unordered_set<std::string_view> seen;
            for (size_t j = 0; j < s.Periods->size(); ++j) {
                const std::string& p = (*s.Periods)[j];
                // This test comes before the one for repeats, so an unknown period is reported as
                // unknown each time it appears.
                if (!Has(kPeriods, p)) {
                    issues.Addf(kCode, base::Format("%s.periods[%d]", sp, j), "el periodo debe ser %s",
                                Joined(kPeriods));
                } else if (seen.contains(p)) {
                    issues.Addf(kCode, base::Format("%s.periods[%d]", sp, j), "el periodo «%s» está repetido",
                                p);
                }
                seen.insert(p);
            }
        }
        // The default is compared with the periods as declared, so one that matches an unknown
        // period gets no second issue here.
        if (!s.Default.IsString() || !PeriodAllowed(s.Default.AsString(), s)) {
            const std::string allowed =
                s.Periods && !s.Periods->empty() ? Joined(*s.Periods) : Joined(kDefaultPeriods);
            issues.Addf(kCode, sp + ".default", "el valor por omisión debe ser uno de sus periodos (%s)",
                        allowed);
        }
    } else if (type == domain::WidgetSettingSelect || type == domain::WidgetSettingMultiselect) {
        if (!s.OptionsFn.empty()) {
            validateOptionsFn(s, fns, sp, issues);
            return;
        }
        // Has to run before the checks of the default, which need the values it returns.
        const std::unordered_set<std::string> values = validateOptions(s, sp, issues);
        if (type == domain::WidgetSettingSelect) {
            // The set is keyed by std::string and offers no lookup by view, so the text is copied
            // for the search.
            if (!s.Default.IsString() || !values.contains(std::string(s.Default.AsString()))) {
                issues.Add(kCode, sp + ".default", "el valor por omisión debe ser una de sus opciones");
            }
        } else if (!WholeChoiceCount(s.Max)) {
            issues.Addf(kCode, sp + ".max", "max de un multiselect es un entero de 1 a %d", kMaxChoices);
        } else if (const size_t e = Choices(s); !ListOfTexts(
                       s.Default, e, [&](std::string_view v) { return values.contains(std::string(v)); })) {
            issues.Addf(
                kCode, sp + ".default",
                "el valor por omisión debe ser una lista de sus opciones, sin repetir y con %d a lo más", e);
        }
    } else {
        issues.Add(kCode, sp + ".type",
                   "el tipo debe ser select, multiselect, period, boolean, number o text");
    }
}

}  // namespace

// Refuses the empty text, so callers that allow one, such as the default of a select with
// optionsFn, test for it themselves.
bool OptionValueValid(std::string_view value) {
    return !value.empty() && base::ValidUTF8(value) && base::CountRunes(value) <= kMaxOptionValue &&
           !base::HasControl(value);
}

void validateWidgetSettings(std::vector<WidgetSetting>& settings, const std::vector<std::string>& fns,
                            const std::string& path, IssueList& issues) {
    // Past the limit no setting is looked at: there is one issue, and no label is cleaned.
    if (settings.size() > kMaxWidgetSettings) {
        issues.Addf(kCode, path, "se admiten hasta %d ajustes", kMaxWidgetSettings);
        return;
    }
    // Points into settings, which must not grow or shrink during the loop. It holds only the
    // settings already passed, the ones that a when may name.
    std::unordered_map<std::string, const WidgetSetting*> earlier;
    std::unordered_set<std::string> keys;
    for (size_t i = 0; i < settings.size(); ++i) {
        // A full list ends the work, so the settings from here on keep their labels and hints as
        // they came.
        if (issues.Full()) return;
        WidgetSetting& s = settings[i];
        const std::string sp = base::Format("%s[%d]", path, i);
        if (!ValidKey(s.Key)) {
            issues.Add(kCode, sp + ".key",
                       "la clave debe empezar con minúscula y usar letras y números (camelCase, hasta 32)");
        } else if (!keys.insert(s.Key).second) {
            issues.Addf(kCode, sp + ".key", "la clave «%s» está repetida", s.Key);
        }
        s.Label = cleanText(s.Label, 1, 40, sp + ".label", kCode, issues, "la etiqueta");
        s.Hint = cleanText(s.Hint, 0, 120, sp + ".hint", kCode, issues, "la ayuda");
        // validateByType ignores optionsFn for the other types, so it has to be reported here.
        if (!s.OptionsFn.empty() && s.Type != domain::WidgetSettingSelect &&
            s.Type != domain::WidgetSettingMultiselect) {
            issues.Add(kCode, sp + ".optionsFn", "optionsFn solo va en un select o un multiselect");
        }
        validateByType(s, fns, sp, issues);
        if (s.When) {
            // The current setting isn't in the map yet, so a when that names its own setting is
            // refused like one that names a later setting.
            auto it = earlier.find(s.When->Key);
            if (it == earlier.end()) {
                issues.Add(kCode, sp + ".when", "when debe nombrar un ajuste anterior");
            } else if (it->second->Type == domain::WidgetSettingMultiselect) {
                issues.Add(kCode, sp + ".when", "when no puede depender de un multiselect");
            } else {
                const json::Value& eq = s.When->Equals;
                const bool scalar = eq.IsString() || eq.IsNumber() || eq.IsBool();
                // CleanWidgetSetting returns a fitting value unchanged and the default for the
                // rest. For a number from 0 to 10 with default 5, an equals of 12 comes back as 5,
                // differs and is reported. Lists and null are refused before the comparison.
                if (!scalar || !(CleanWidgetSetting(eq, *it->second) == eq)) {
                    issues.Addf(kCode, sp + ".when", "when.equals debe ser un valor válido de «%s»",
                                s.When->Key);
                }
            }
        }
        // With a repeated key the latest setting replaces the earlier one, and the conditions that
        // follow are tested against it.
        earlier.insert_or_assign(s.Key, &s);
    }
}

void validateDashboardWidget(DashboardEntry& entry, const std::string& path, IssueList& issues) {
    entry.Description = cleanText(entry.Description, 0, 120, path + ".description", "invalid-description",
                                  issues, "la descripción");
    if (!entry.Icon.empty() &&
        (base::CountRunes(entry.Icon) > 40 || !std::all_of(entry.Icon.begin(), entry.Icon.end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         }))) {
        issues.Addf("invalid-icon", path + ".icon",
                    "el icono debe usar a-z, 0-9 y guion (hasta %d caracteres)", 40);
    }
    // False for a missing list and for an empty one, so an empty sizes next to height gets only
    // the issue about being empty.
    const bool hasSizes = entry.Sizes && !entry.Sizes->empty();
    if (!entry.Height.empty() && (hasSizes || !entry.DefaultSize.empty())) {
        issues.Add("invalid-size", path + ".height",
                   "height es el campo anterior: usa sizes y defaultSize, no los dos");
    }
    if (entry.Sizes && entry.Sizes->empty()) {
        issues.Add("invalid-size", path + ".sizes", "sizes necesita al menos un tamaño");
    }
    if (entry.Sizes) {
        std::unordered_set<std::string_view> seen;
        for (size_t i = 0; i < entry.Sizes->size(); ++i) {
            const std::string& size = (*entry.Sizes)[i];
            if (!Has(kSizes, size)) {
                issues.Add("invalid-size", base::Format("%s.sizes[%d]", path, i),
                           "el tamaño debe ser sm, md, lg, wide o xl");
            } else if (seen.contains(size)) {
                issues.Addf("invalid-size", base::Format("%s.sizes[%d]", path, i),
                            "el tamaño «%s» está repetido", size);
            }
            seen.insert(size);
        }
    }
    // hasSizes is tested first because entry.Sizes can only be read when it holds a list. Sizes
    // without a defaultSize are accepted.
    if (!entry.DefaultSize.empty() && (!hasSizes || !Has(*entry.Sizes, entry.DefaultSize))) {
        issues.Add("invalid-size", path + ".defaultSize", "defaultSize debe ser uno de sus sizes");
    }
    // An optionsFn may name only the functions of this same entry, so its fns go along.
    validateWidgetSettings(entry.Settings, entry.Fns, path + ".settings", issues);
}

// Except for a multiselect, a stored value is returned untouched when it fits. What fails its
// test, or has an unknown type, ends at the default.
json::Value CleanWidgetSetting(const json::Value& stored, const WidgetSetting& s) {
    const std::string& type = s.Type;
    if (type == domain::WidgetSettingText) {
        if (stored.IsString() && textFits(stored.AsString(), s)) return stored;
    } else if (type == domain::WidgetSettingNumber) {
        if (std::optional<double> v = NumberOf(stored); v && numberFits(*v, s)) return stored;
    } else if (type == domain::WidgetSettingBoolean) {
        if (stored.IsBool()) return stored;
    } else if (type == domain::WidgetSettingPeriod) {
        if (stored.IsString() && PeriodAllowed(stored.AsString(), s)) return stored;
    } else if (type == domain::WidgetSettingSelect) {
        if (stored.IsString() && optionKnown(stored.AsString(), s)) return stored;
    } else if (type == domain::WidgetSettingMultiselect) {
        if (!stored.IsArray()) return s.Default;
        const auto& items = stored.AsArray();
        // One item that isn't a text sends the whole list to the default, so AsString below is
        // only called on texts.
        if (!std::all_of(items.begin(), items.end(), [](const json::Value& v) { return v.IsString(); })) {
            return s.Default;
        }
        json::Value::Array kept;
        std::unordered_set<std::string_view> seen;
        // Unknown and repeated texts are dropped one by one and the order is kept: with options a,
        // b and c, the stored list a, x, a, c becomes a, c. When no item is known the result is an
        // empty list, not the default.
        for (const json::Value& item : items) {
            if (optionKnown(item.AsString(), s) && seen.insert(item.AsString()).second) kept.push_back(item);
        }
        // A list still too long after the cleaning isn't cut: with a Max of 1, the list a, c gives
        // way to the default.
        if (kept.size() <= Choices(s)) return json::Value(std::move(kept));
    }
    return s.Default;
}

std::map<std::string, json::Value> CleanWidgetSettings(
    const std::vector<WidgetSetting>& settings,
    const std::optional<std::map<std::string, json::Value>>& stored) {
    // Gets an entry for each declared key; stored keys that no setting declares are left out.
    std::map<std::string, json::Value> out;
    for (const WidgetSetting& s : settings) {
        // Stays null when nothing is stored under the key, and a default-built json::Value then
        // goes through the same cleaning as a stored one.
        const json::Value* value = nullptr;
        if (stored) {
            auto it = stored->find(s.Key);
            if (it != stored->end()) value = &it->second;
        }
        out.insert_or_assign(s.Key, CleanWidgetSetting(value ? *value : json::Value(), s));
    }
    return out;
}

}  // namespace qv::extension
