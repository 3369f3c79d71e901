// An accessibility backend whose elements come from a JSON fixture, for
// tests. The fixture:
//   {
//     "trusted": true,                                  (default true)
//     "frontmost": {"pid": 7, "bundle_id": "org.example.editor", "name": "Editor"} | null,
//     "applications": {"7": ELEMENT, ...},              application elements by pid
//     "system": ELEMENT                                 (default: its "AXFocusedApplication"
//                                                       is the frontmost pid's application)
//   }
// An ELEMENT is an object of attributes by name. Values: a string (text), a
// Boolean, a number, {"range": [location, length]}, {"point": [x, y]},
// {"size": [w, h]}, an element object (for "AXFocused..." attributes), an
// array of elements or nulls (for "AXChildren", "AXWindows"), an array of
// strings ("AXDOMClassList"), or {"unreadable": true} (the read fails). An
// element may carry "id": NAME, and {"ref": NAME} stands for that element
// anywhere in the fixture.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.hpp"

namespace platform::ax {

class FakeElement final : public Element {
public:
    std::optional<Value> attr(std::string_view name) override;
    bool set_attr(std::string_view name, bool value) override;

    // Attributes set through set_attr, in order ("AXManualAccessibility=true").
    std::vector<std::string> sets() const;

    std::map<std::string, std::optional<Value>, std::less<>> attrs;  // nullopt: unreadable
    std::atomic<int>* reads = nullptr;                               // shared read counter

private:
    mutable std::mutex mu_;
    std::vector<std::string> sets_;
};

class FakeAx final : public Ax {
public:
    // The fixture's element tree; the error names what is wrong with it.
    static std::expected<std::unique_ptr<FakeAx>, std::string> from_json(std::string_view text);
    static std::expected<std::unique_ptr<FakeAx>, std::string> from_json(const nlohmann::json& fixture);

    bool trusted(bool prompt) override;
    std::optional<AppInfo> frontmost() override;
    ElementRef application(int pid) override;
    ElementRef system_wide() override;

    void set_trusted(bool yes) { trusted_ = yes; }
    // How often trust was asked with a prompt.
    int prompts() const { return prompts_; }
    // Attribute reads over all elements.
    int reads() const { return reads_; }
    // The element of the fixture that carries "id": name.
    std::shared_ptr<FakeElement> by_id(const std::string& name) const;

private:
    std::atomic<bool> trusted_{true};
    std::atomic<int> prompts_{0};
    std::atomic<int> reads_{0};
    std::optional<AppInfo> frontmost_;
    std::map<int, std::shared_ptr<FakeElement>> apps_;
    std::shared_ptr<FakeElement> system_;
    std::map<std::string, std::shared_ptr<FakeElement>> ids_;
};

}  // namespace platform::ax
