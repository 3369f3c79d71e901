#include "store/languages.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/text_util.hpp"

namespace languages {
namespace {

constexpr std::array<Language, 105> kTable{{
    {"en", "English (American)"},
    {"en-GB", "English (British)"},
    {"en-CA", "English (Canadian)"},
    {"fo", "Faroese"},
    {"oc", "Occitan"},
    {"br", "Breton"},
    {"cy", "Welsh"},
    {"mt", "Maltese"},
    {"es", "Spanish"},
    {"fr", "French"},
    {"de", "German"},
    {"de-CH", "German (Swiss)"},
    {"it", "Italian"},
    {"pt", "Portuguese"},
    {"nl", "Dutch"},
    {"ca", "Catalan"},
    {"gl", "Galician"},
    {"eu", "Basque"},
    {"sv", "Swedish"},
    {"no", "Norwegian"},
    {"nn", "Nynorsk"},
    {"da", "Danish"},
    {"fi", "Finnish"},
    {"is", "Icelandic"},
    {"lb", "Luxembourgish"},
    {"sq", "Albanian"},
    {"la", "Latin"},
    {"ht", "Haitian Creole"},
    {"bs", "Bosnian"},
    {"pl", "Polish"},
    {"cs", "Czech"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"hr", "Croatian"},
    {"hu", "Hungarian"},
    {"ro", "Romanian"},
    {"et", "Estonian"},
    {"lv", "Latvian"},
    {"lt", "Lithuanian"},
    {"tr", "Turkish"},
    {"kk", "Kazakh"},
    {"tg", "Tajik"},
    {"tt", "Tatar"},
    {"ba", "Bashkir"},
    {"uz", "Uzbek"},
    {"tk", "Turkmen"},
    {"ru", "Russian"},
    {"uk", "Ukrainian"},
    {"be", "Belarusian"},
    {"bg", "Bulgarian"},
    {"mk", "Macedonian"},
    {"sr", "Serbian"},
    {"mn", "Mongolian"},
    {"az", "Azerbaijani"},
    {"el", "Greek"},
    {"hy", "Armenian"},
    {"ka", "Georgian"},
    {"yi", "Yiddish"},
    {"ar", "Arabic"},
    {"fa", "Persian (Farsi)"},
    {"he", "Hebrew"},
    {"ur", "Urdu"},
    {"ps", "Pashto"},
    {"sd", "Sindhi"},
    {"as", "Assamese"},
    {"sa", "Sanskrit"},
    {"bo", "Tibetan"},
    {"hi", "Hindi"},
    {"hi-Latn", "Hinglish"},
    {"bn", "Bengali"},
    {"mr", "Marathi"},
    {"ta", "Tamil"},
    {"te", "Telugu"},
    {"ml", "Malayalam"},
    {"kn", "Kannada"},
    {"gu", "Gujarati"},
    {"pa", "Punjabi"},
    {"ne", "Nepali"},
    {"si", "Sinhala"},
    {"km", "Khmer"},
    {"su", "Sundanese"},
    {"th", "Thai"},
    {"vi", "Vietnamese"},
    {"id", "Indonesian"},
    {"ms", "Malay"},
    {"tl", "Tagalog"},
    {"jv", "Javanese"},
    {"lo", "Lao"},
    {"my", "Myanmar (Burmese)"},
    {"zh-Hans", "Chinese (Simplified)"},
    {"zh-Hant", "Chinese (Traditional)"},
    {"yue", "Cantonese"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"sn", "Shona"},
    {"yo", "Yoruba"},
    {"so", "Somali"},
    {"ha", "Hausa"},
    {"ln", "Lingala"},
    {"af", "Afrikaans"},
    {"sw", "Swahili"},
    {"am", "Amharic"},
    {"mg", "Malagasy"},
    {"mi", "Maori"},
    {"haw", "Hawaiian"},
}};

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (text_util::ascii_lower(a[i]) != text_util::ascii_lower(b[i])) return false;
    return true;
}

std::optional<std::string> table_code_ignoring_case(std::string_view s) {
    for (const auto& row : kTable)
        if (iequals(row.code, s)) return std::string(row.code);
    return std::nullopt;
}

}  // namespace

std::span<const Language> table() { return kTable; }

std::string primary_subtag(std::string_view code) {
    return text_util::ascii_lower(text_util::trim_ascii_space(code.substr(0, code.find_first_of("_-"))));
}

std::optional<std::string_view> name(std::string_view code) {
    for (const auto& row : kTable)
        if (row.code == code) return row.name;
    return std::nullopt;
}

std::string language_display_name(std::string_view code) {
    if (auto n = name(code)) return std::string(*n);
    std::string base = primary_subtag(code);
    for (const auto& row : kTable)
        if (primary_subtag(row.code) == base) return std::string(row.name);
    std::string upper;
    for (char c : code) upper.push_back(ascii_upper(c));
    return upper;
}

std::optional<std::string> normalise(std::string_view value) {
    std::string_view trimmed = text_util::trim_white_space(value);
    if (trimmed.empty()) return std::nullopt;
    std::string v(trimmed);
    for (char& c : v)
        if (c == '_') c = '-';
    if (auto exact = table_code_ignoring_case(v)) return exact;

    std::string lower = text_util::ascii_lower(v);
    auto dash = lower.find('-');
    std::string p = lower.substr(0, dash);
    std::string r = dash == std::string::npos ? std::string() : lower.substr(dash + 1);
    auto has = [&](std::string_view needle) { return r.find(needle) != std::string::npos; };
    auto two_letters = [&] {
        return r.size() == 2 && std::isalpha(static_cast<unsigned char>(r[0])) &&
               std::isalpha(static_cast<unsigned char>(r[1]));
    };

    std::string candidate;
    if (p == "fil") {
        candidate = "tl";
    } else if (p == "en") {
        candidate = "en";
        if (two_letters()) {
            if (r == "ca")
                candidate = "en-CA";
            else if (r == "gb" || r == "au" || r == "nz" || r == "ie" || r == "za")
                candidate = "en-GB";
        }
    } else if (p == "de") {
        candidate = (r == "ch" || r == "li") ? "de-CH" : "de";
    } else if (p == "zh") {
        if (has("cn") || has("sg") || has("my") || has("hans"))
            candidate = "zh-Hans";
        else if (has("tw") || has("hk") || has("mo") || has("hant"))
            candidate = "zh-Hant";
        else
            candidate = "zh-Hans";
    } else if (p == "hi") {
        candidate = (has("latn") || has("en") || has("rom")) ? "hi-Latn" : "hi";
    } else if (p == "nb") {
        candidate = "no";
    } else if (p == "iw") {
        candidate = "he";
    } else if (p == "ji") {
        candidate = "yi";
    } else if (p == "in") {
        candidate = "id";
    } else {
        candidate = p;
    }
    return table_code_ignoring_case(candidate);
}

std::vector<std::string> resolve_set(std::span<const std::string> values) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        auto code = normalise(v);
        if (!code) continue;
        if (std::find(out.begin(), out.end(), *code) == out.end()) out.push_back(std::move(*code));
    }
    auto pos = [&](std::string_view c) { return std::find(out.begin(), out.end(), c); };
    auto has = [&](std::string_view c) { return pos(c) != out.end(); };
    auto drop = [&](std::string_view c) {
        if (auto it = pos(c); it != out.end()) out.erase(it);
    };
    if (has("en")) {
        drop("en-GB");
        drop("en-CA");
    }
    if (has("de")) drop("de-CH");
    if (has("hi")) drop("hi-Latn");
    if (has("zh-Hans") && has("zh-Hant")) drop(pos("zh-Hans") < pos("zh-Hant") ? "zh-Hant" : "zh-Hans");
    return out;
}

std::string describe_set(std::span<const std::string> codes) {
    if (codes.empty()) return "auto (open-set detection)";
    std::string out;
    for (const auto& c : codes) {
        if (!out.empty()) out += ", ";
        if (auto n = name(c))
            out += *n;
        else
            out += c;
    }
    return out;
}

std::string directive(std::string_view code) {
    auto n = name(code);
    if (!n) return {};  // also "" and "auto", which are not table codes
    const std::string N(*n);
    return " Write the final output in " + N +
           ", translating from the spoken language if it differs. Any personal names or proper nouns spoken in a "
           "different script MUST be transliterated into the " +
           N + " alphabet — spell them out phonetically in " + N +
           " letters, never leave them in their original script (e.g. a Tamil or Hindi name becomes its " + N +
           "-letter spelling). Leave code identifiers, @handles, and URLs unchanged.";
}

nlohmann::json get_languages() {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : kTable)
        rows.push_back(nlohmann::json::array({std::string(row.code), std::string(row.name)}));
    return rows;
}

}  // namespace languages
