#include "platform/fake/ax_fake.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

namespace platform::ax {

std::optional<Value> FakeElement::attr(std::string_view name) {
    if (reads) ++*reads;
    auto it = attrs.find(name);
    if (it == attrs.end()) return std::nullopt;
    return it->second;
}

bool FakeElement::set_attr(std::string_view name, bool value) {
    std::lock_guard lock(mu_);
    sets_.push_back(std::string(name) + (value ? "=true" : "=false"));
    return true;
}

std::vector<std::string> FakeElement::sets() const {
    std::lock_guard lock(mu_);
    return sets_;
}

namespace {

using nlohmann::json;

struct Builder {
    std::map<std::string, std::shared_ptr<FakeElement>>& ids;
    std::atomic<int>* reads;

    void collect_ids(const json& j) {
        if (j.is_object()) {
            if (auto it = j.find("id"); it != j.end() && it->is_string())
                ids.emplace(it->get<std::string>(), std::make_shared<FakeElement>());
            for (const auto& [k, v] : j.items()) collect_ids(v);
        } else if (j.is_array()) {
            for (const auto& v : j) collect_ids(v);
        }
    }

    std::shared_ptr<FakeElement> element(const json& j) {
        if (!j.is_object()) throw std::runtime_error("an element must be an object");
        if (auto r = j.find("ref"); r != j.end()) {
            auto it = ids.find(r->get<std::string>());
            if (it == ids.end()) throw std::runtime_error("no element has the id " + r->dump());
            return it->second;
        }
        std::shared_ptr<FakeElement> e;
        if (auto id = j.find("id"); id != j.end())
            e = ids.at(id->get<std::string>());
        else
            e = std::make_shared<FakeElement>();
        e->reads = reads;
        for (const auto& [name, v] : j.items()) {
            if (name == "id") continue;
            e->attrs[name] = value(name, v);
        }
        return e;
    }

    std::optional<Value> value(const std::string& name, const json& v) {
        if (v.is_string()) return Value{v.get<std::string>()};
        if (v.is_boolean()) return Value{v.get<bool>()};
        if (v.is_number()) return Value{v.get<double>()};
        if (v.is_array()) {
            if (name == "AXDOMClassList") return Value{v.get<std::vector<std::string>>()};
            std::vector<ElementRef> list;
            for (const auto& item : v) list.push_back(item.is_null() ? nullptr : element(item));
            return Value{std::move(list)};
        }
        if (v.is_object()) {
            if (v.contains("unreadable")) return std::nullopt;
            if (auto r = v.find("range"); r != v.end())
                return Value{Range{r->at(0).get<std::int64_t>(), r->at(1).get<std::int64_t>()}};
            if (auto p = v.find("point"); p != v.end())
                return Value{Point{p->at(0).get<double>(), p->at(1).get<double>()}};
            if (auto s = v.find("size"); s != v.end())
                return Value{Size{s->at(0).get<double>(), s->at(1).get<double>()}};
            return Value{ElementRef(element(v))};
        }
        throw std::runtime_error("attribute " + name + " has no value");
    }
};

}  // namespace

std::expected<std::unique_ptr<FakeAx>, std::string> FakeAx::from_json(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(std::string("fixture is not JSON"));
    return from_json(j);
}

std::expected<std::unique_ptr<FakeAx>, std::string> FakeAx::from_json(const nlohmann::json& j) {
    auto ax = std::make_unique<FakeAx>();
    try {
        Builder b{ax->ids_, &ax->reads_};
        b.collect_ids(j);
        ax->trusted_ = j.value("trusted", true);
        if (auto f = j.find("frontmost"); f != j.end() && !f->is_null()) {
            AppInfo info;
            if (f->contains("pid") && !f->at("pid").is_null()) info.pid = f->at("pid").get<int>();
            info.bundle_id = f->value("bundle_id", "");
            info.name = f->value("name", "");
            ax->frontmost_ = info;
        }
        if (auto a = j.find("applications"); a != j.end())
            for (const auto& [pid, el] : a->items()) ax->apps_[std::stoi(pid)] = b.element(el);
        if (auto s = j.find("system"); s != j.end()) ax->system_ = b.element(*s);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("bad fixture: ") + e.what());
    }
    return ax;
}

bool FakeAx::trusted(bool prompt) {
    if (prompt) ++prompts_;
    return trusted_;
}

std::optional<AppInfo> FakeAx::frontmost() { return frontmost_; }

ElementRef FakeAx::application(int pid) {
    auto it = apps_.find(pid);
    return it == apps_.end() ? nullptr : it->second;
}

ElementRef FakeAx::system_wide() {
    if (system_) return system_;
    auto sys = std::make_shared<FakeElement>();
    sys->reads = &reads_;
    if (frontmost_ && frontmost_->pid)
        if (auto app = application(*frontmost_->pid)) sys->attrs["AXFocusedApplication"] = Value{app};
    return sys;
}

std::shared_ptr<FakeElement> FakeAx::by_id(const std::string& name) const {
    auto it = ids_.find(name);
    return it == ids_.end() ? nullptr : it->second;
}

}  // namespace platform::ax
