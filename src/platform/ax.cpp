#include "platform/ax.hpp"

#include <utility>

#include "base/text_util.hpp"
#include "platform/backends.hpp"

namespace platform::ax {

// The AT-SPI backend (platform/linux/ax_atspi.cpp).
Ax& atspi_backend();

Ax& current() {
    [[maybe_unused]] static const bool once = Backends<Ax>::registered(
        "linux", []() -> Ax& { return atspi_backend(); }, true);
    return Backends<Ax>::current();
}

namespace {
template <class T>
std::optional<T> get(const std::optional<Value>& v) {
    if (!v) return std::nullopt;
    if (const T* p = std::get_if<T>(&*v)) return *p;
    return std::nullopt;
}
}  // namespace

std::optional<std::string> as_text(const std::optional<Value>& v) { return get<std::string>(v); }
std::optional<Range> as_range(const std::optional<Value>& v) { return get<Range>(v); }
std::optional<Point> as_point(const std::optional<Value>& v) { return get<Point>(v); }
std::optional<Size> as_size(const std::optional<Value>& v) { return get<Size>(v); }
ElementRef as_element(const std::optional<Value>& v) { return get<ElementRef>(v).value_or(nullptr); }
std::optional<std::vector<ElementRef>> as_elements(const std::optional<Value>& v) {
    return get<std::vector<ElementRef>>(v);
}

std::string role_name(std::string_view atspi_role) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"text", "AXTextArea"},
        {"document text", "AXTextArea"},
        {"terminal", "AXTextArea"},
        {"entry", "AXTextField"},
        {"password text", "AXSecureTextField"},
        {"label", "AXStaticText"},
        {"static", "AXStaticText"},
        {"frame", "AXWindow"},
        {"window", "AXWindow"},
        {"dialog", "AXWindow"},
        {"application", "AXApplication"},
        {"push button", "AXButton"},
        {"toggle button", "AXButton"},
        {"check box", "AXCheckBox"},
        {"radio button", "AXRadioButton"},
        {"slider", "AXSlider"},
        {"combo box", "AXComboBox"},
        {"panel", "AXGroup"},
        {"filler", "AXGroup"},
        {"section", "AXGroup"},
        {"document web", "AXWebArea"},
        {"link", "AXLink"},
        {"image", "AXImage"},
        {"menu item", "AXMenuItem"},
        {"scroll pane", "AXScrollArea"},
    };
    for (const auto& [from, to] : table)
        if (from == atspi_role) return std::string(to);
    std::string out = "AX";
    bool start = true;
    for (char c : atspi_role) {
        if (c == ' ' || c == '-' || c == '_') {
            start = true;
            continue;
        }
        out.push_back(start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        start = false;
    }
    return out == "AX" ? "AXUnknown" : out;
}

std::int64_t utf16_offset(std::string_view utf8, std::int64_t code_points) {
    std::int64_t units = 0;
    std::size_t i = 0;
    for (std::int64_t n = 0; n < code_points && i < utf8.size(); ++n) {
        const auto d = text_util::decode_utf8_lenient(utf8.substr(i));
        units += d.cp >= 0x10000 ? 2 : 1;
        i += d.len;
    }
    return units;
}

std::vector<std::string> split_classes(std::string_view class_attribute) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < class_attribute.size()) {
        const auto start = class_attribute.find_first_not_of(" \t\n\r\f", i);
        if (start == std::string_view::npos) break;
        auto end = class_attribute.find_first_of(" \t\n\r\f", start);
        if (end == std::string_view::npos) end = class_attribute.size();
        out.emplace_back(class_attribute.substr(start, end - start));
        i = end;
    }
    return out;
}

}  // namespace platform::ax
