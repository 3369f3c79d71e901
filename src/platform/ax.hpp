// The accessibility interface: the elements of other applications' windows
// and their attributes, by the names the program reads them with ("AXRole",
// "AXValue", "AXSelectedTextRange", "AXChildren", "AXFocusedWindow"...).
//
// Attributes an element may answer:
//   "AXRole"                text: "AXTextArea", "AXTextField", "AXStaticText",
//                           "AXWindow", "AXButton"... (see role_name)
//   "AXTitle", "AXDescription", "AXDocument"   text
//   "AXValue"               text (a text element's whole content), or a number
//                           (sliders, progress bars); never read for a
//                           password field, whose value stays absent
//   "AXSelectedTextRange"   range in UTF-16 code units: the selection, or the
//                           caret as an empty range
//   "AXChildren", "AXWindows"                  list of elements
//   "AXFocusedUIElement", "AXFocusedWindow", "AXFocusedApplication"  element
//   "AXPosition"            point (screen coordinates, top-left origin)
//   "AXSize"                size
//   "AXDOMClassList"        list of texts (a web page element's classes)
// An attribute the element does not have, or that cannot be read, is absent.
//
// The Linux backend reads AT-SPI 2 (platform/linux/ax_atspi.cpp), through the
// reader program in a process with GTK's bridge (ax_reader.cpp), and the
// focused application from the X11 workspace; tests run on a fixture backend
// whose element tree is read from JSON (platform/fake/ax_fake.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::ax {

class Element;
using ElementRef = std::shared_ptr<Element>;

// A text range (location and length in UTF-16 code units), as reported:
// the location may be negative or lie past the end of the value.
struct Range {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const Range&) const = default;
};
struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

using Value = std::variant<std::string, bool, double, Range, Point, Size, ElementRef, std::vector<ElementRef>,
                           std::vector<std::string>>;

class Element {
public:
    virtual ~Element() = default;
    // The attribute's value; none when the element has no such attribute or
    // it cannot be read.
    virtual std::optional<Value> attr(std::string_view name) = 0;
    // Sets a Boolean attribute; false when the element refuses it.
    virtual bool set_attr(std::string_view name, bool value) = 0;
};

// The frontmost application as the window system reports it.
struct AppInfo {
    std::optional<int> pid;
    std::string bundle_id;  // empty when it has none
    std::string name;
};

class Ax {
public:
    virtual ~Ax() = default;
    // Whether this process may read other applications through the
    // interface; `prompt` asks the user where the system can.
    virtual bool trusted(bool prompt) = 0;
    // The application in front; none when there is none.
    virtual std::optional<AppInfo> frontmost() = 0;
    // The application element of a process; none when it cannot be made.
    virtual ElementRef application(int pid) = 0;
    // The system-wide element ("AXFocusedApplication").
    virtual ElementRef system_wide() = 0;
};

// The installed backend: AT-SPI on this platform unless a test installed
// another (platform::Backends<Ax>::Use).
Ax& current();

// The reader program (helpers/ax-reader) through which a process that hosts
// GTK's accessibility bridge reads other applications; without one such a
// process sees only the frontmost window, as the window system describes it.
// The reader is started on first use and kept running.
void use_reader(std::filesystem::path program);
// The reader's side: answers the requests read from `in_fd` on `out_fd`
// until `in_fd` ends; the exit status of the reader program.
int serve_reader(int in_fd, int out_fd);

// ---- Value helpers.

// The text of a value that holds one; none otherwise.
std::optional<std::string> as_text(const std::optional<Value>& v);
std::optional<Range> as_range(const std::optional<Value>& v);
std::optional<Point> as_point(const std::optional<Value>& v);
std::optional<Size> as_size(const std::optional<Value>& v);
ElementRef as_element(const std::optional<Value>& v);
// The elements of a list value; none when the value is no list.
std::optional<std::vector<ElementRef>> as_elements(const std::optional<Value>& v);

// ---- Mapping helpers the backends share.

// The role name for an AT-SPI role name ("text" -> "AXTextArea", "entry" ->
// "AXTextField", "label" -> "AXStaticText", "frame" -> "AXWindow"...). Roles
// without an equivalent become "AX" and the words capitalised ("tool bar" ->
// "AXToolBar").
std::string role_name(std::string_view atspi_role);

// UTF-16 length of the first `code_points` code points of `utf8` (all of it
// when there are fewer); a stray byte counts as one code point of one unit.
std::int64_t utf16_offset(std::string_view utf8, std::int64_t code_points);

// An element's class list as a web page's "class" attribute writes it.
std::vector<std::string> split_classes(std::string_view class_attribute);

}  // namespace platform::ax
