// corvolin_config_gen --app app.json --permissions permissions.json
//     --capability capabilities/default.json --endpoint URL --pubkey KEY --out DIR
//
// Compiles the application description into description.cpp and resolves the
// capability against the permission manifests into acl.cpp. The updater's
// endpoint and public key are deployment settings handed in by the build.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text_util.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw Failure("cannot read " + p.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

json read_json(const fs::path& p) {
    try {
        return json::parse(read_text(p));
    } catch (const json::exception& e) {
        throw Failure(p.string() + ": " + e.what());
    }
}

void write_text(const fs::path& p, const std::string& text) {
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw Failure("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
}

std::string num(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    std::string t = s.str();
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return t;
}

const char* boolean(bool b) { return b ? "true" : "false"; }

// ---- updater settings -------------------------------------------------------

void check_endpoint(const std::string& url) {
    const std::string scheme = "https://";
    if (!url.starts_with(scheme)) throw Failure("CORVOLIN_UPDATE_ENDPOINT must be an https:// address");
    const std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    if (host.empty() || host.find_first_of("@ \t") != std::string::npos)
        throw Failure("CORVOLIN_UPDATE_ENDPOINT has no usable host");
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    if (path != "/updater.json")
        throw Failure("CORVOLIN_UPDATE_ENDPOINT must have the path /updater.json (got \"" + path + "\")");
}

std::optional<std::string> base64_decode(std::string_view in) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (in.empty() || in.size() % 4 != 0) return std::nullopt;
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '=') {
            if (i + 2 < in.size()) return std::nullopt;
            ++pad;
            continue;
        }
        if (pad) return std::nullopt;
        const auto v = kAlphabet.find(c);
        if (v == std::string_view::npos) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

void check_pubkey(const std::string& key) {
    const auto file = base64_decode(key);
    if (!file) throw Failure("CORVOLIN_UPDATE_PUBKEY is not Base64 text");
    // A minisign public key file: a comment line, then the key line (Base64 of
    // "Ed", an 8-byte key id and the 32-byte Ed25519 key).
    const auto nl = file->find('\n');
    bool ok = nl != std::string::npos && file->starts_with("untrusted comment:");
    if (ok) {
        std::string line = file->substr(nl + 1);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const auto raw = base64_decode(line);
        ok = raw && raw->size() == 42 && raw->starts_with("Ed");
    }
    if (!ok)
        std::printf(
            "[appconfig] warning: CORVOLIN_UPDATE_PUBKEY is not a minisign public key file; "
            "update packages will not verify against it\n");
}

// ---- description ------------------------------------------------------------

const std::set<std::string> kWindowBools = {"create",
                                            "center",
                                            "resizable",
                                            "focus",
                                            "visible",
                                            "transparent",
                                            "decorations",
                                            "alwaysOnTop",
                                            "visibleOnAllWorkspaces",
                                            "skipTaskbar",
                                            "shadow",
                                            "maximizable",
                                            "minimizable",
                                            "closable",
                                            "focusable",
                                            "dragDropEnabled",
                                            "allowLinkPreview",
                                            "generalAutofillEnabled",
                                            "fullscreen",
                                            "maximized",
                                            "alwaysOnBottom",
                                            "contentProtected",
                                            "hiddenTitle",
                                            "acceptFirstMouse",
                                            "incognito",
                                            "zoomHotkeysEnabled",
                                            "browserExtensionsEnabled"};

std::string snake(const std::string& camel) {
    std::string out;
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

std::string window_code(const json& w, std::size_t i) {
    std::ostringstream s;
    const std::string v = "w[" + std::to_string(i) + "]";
    for (const auto& [k, val] : w.items()) {
        if (k == "label" || k == "title" || k == "url") {
            s << "    " << v << "." << k << " = " << text_util::c_literal(val.get<std::string>()) << ";\n";
        } else if (k == "width" || k == "height" || k == "minWidth" || k == "minHeight") {
            s << "    " << v << "." << snake(k) << " = " << num(val.get<double>()) << ";\n";
        } else if (k == "titleBarStyle") {
            const auto style = val.get<std::string>();
            if (style != "Overlay" && style != "Visible") throw Failure("unknown titleBarStyle " + style);
            s << "    " << v << ".title_bar_style = framework::TitleBarStyle::" << style << ";\n";
        } else if (kWindowBools.contains(k)) {
            s << "    " << v << "." << snake(k) << " = " << boolean(val.get<bool>()) << ";\n";
        } else {
            throw Failure("unknown window setting " + k);
        }
    }
    return s.str();
}

std::string description_cpp(const json& app, const fs::path& base, const std::string& endpoint,
                            const std::string& pubkey) {
    const json& windows = app.at("app").at("windows");
    const json& sec = app.at("app").at("security");
    const json& updater = app.at("plugins").at("updater");
    const json& pkg = app.at("package");
    const auto& icons = app.at("bundle").at("icon");

    for (const auto& icon : icons)
        if (!fs::is_regular_file(base / icon.get<std::string>()))
            throw Failure("missing bundle icon " + icon.get<std::string>());
    const std::string rgba = read_text(base / app.at("bundle").at("defaultWindowIcon").get<std::string>());
    if (rgba.size() != 32 * 32 * 4) throw Failure("the default window icon must be 32x32 RGBA (4096 bytes)");

    std::vector<std::string> endpoints;
    for (const auto& e : updater.at("endpoints")) {
        std::string v = e.get<std::string>();
        if (v == "${CORVOLIN_UPDATE_ENDPOINT}") v = endpoint;
        check_endpoint(v);
        endpoints.push_back(v);
    }
    if (endpoints.size() != 1) throw Failure("the updater has exactly one endpoint");
    std::string key = updater.at("pubkey").get<std::string>();
    if (key == "${CORVOLIN_UPDATE_PUBKEY}") key = pubkey;
    check_pubkey(key);

    const auto opt = [](const json& v) {
        return v.is_null() ? std::string("std::nullopt")
                           : "std::string_view(" + text_util::c_literal(v.get<std::string>()) + ")";
    };
    const std::string pattern = sec.at("pattern").get<std::string>();
    if (pattern != "plain") throw Failure("only the plain message pattern is supported");

    std::ostringstream s;
    s << "// Generated by corvolin_config_gen from appconfig/app.json. Do not edit.\n"
         "#include <array>\n#include <cstdint>\n#include <stdexcept>\n#include <string_view>\n\n"
         "#include \"framework/acl.hpp\"\n#include \"framework/assets.hpp\"\n"
         "#include \"framework/description.hpp\"\n\nnamespace {\n\n";
    s << "constexpr std::array<framework::WindowConfig, " << windows.size() << "> kWindows = [] {\n"
      << "    std::array<framework::WindowConfig, " << windows.size() << "> w{};\n";
    for (std::size_t i = 0; i < windows.size(); ++i) s << window_code(windows[i], i);
    s << "    return w;\n}();\n\n";
    s << "constexpr std::array<std::string_view, " << endpoints.size() << "> kEndpoints{{";
    for (const auto& e : endpoints) s << text_util::c_literal(e) << ", ";
    s << "}};\n\n";
    s << "constexpr std::array<std::string_view, " << icons.size() << "> kBundleIcons{{\n";
    for (const auto& i : icons) s << "    " << text_util::c_literal(i.get<std::string>()) << ",\n";
    s << "}};\n\n";
    s << "constexpr std::array<std::uint8_t, " << rgba.size() << "> kDefaultIcon{{";
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (i % 16 == 0) s << "\n   ";
        s << " " << static_cast<unsigned>(static_cast<unsigned char>(rgba[i])) << ",";
    }
    s << "\n}};\n\n";
    s << "framework::AppDescription build(const framework::AssetTable& assets) {\n"
      << "    framework::AppDescription d;\n"
      << "    d.product_name = " << text_util::c_literal(app.at("productName").get<std::string>()) << ";\n"
      << "    d.version = " << text_util::c_literal(app.at("version").get<std::string>()) << ";\n"
      << "    const auto semver = framework::parse_semver(d.version);\n"
      << "    if (!semver) throw std::runtime_error(\"invalid version in the application description\");\n"
      << "    d.semver = *semver;\n"
      << "    d.identifier = " << text_util::c_literal(app.at("identifier").get<std::string>()) << ";\n"
      << "    d.description = " << text_util::c_literal(pkg.at("description").get<std::string>()) << ";\n"
      << "    d.package_name = " << text_util::c_literal(pkg.at("packageName").get<std::string>()) << ";\n"
      << "    d.dev_url = " << text_util::c_literal(app.at("build").at("devUrl").get<std::string>()) << ";\n"
      << "    const auto dev = framework::parse_dev_url(d.dev_url);\n"
      << "    if (!dev) throw std::runtime_error(\"invalid development server address in the application "
         "description\");\n"
      << "    d.dev_server = *dev;\n"
      << "    d.frontend_dist = " << text_util::c_literal(app.at("build").at("frontendDist").get<std::string>())
      << ";\n"
      << "    d.windows = kWindows;\n"
      << "    d.updater.endpoints = kEndpoints;\n"
      << "    d.updater.pubkey = " << text_util::c_literal(key) << ";\n"
      << "    d.updater.windows_install_mode = "
      << text_util::c_literal(updater.at("windows").at("installMode").get<std::string>()) << ";\n"
      << "    d.default_icon_rgba = kDefaultIcon;\n"
      << "    d.default_icon_width = 32;\n"
      << "    d.default_icon_height = 32;\n"
      << "    d.bundle_icons = kBundleIcons;\n"
      << "    d.global_script_object = " << boolean(app.at("app").at("withGlobalScript").get<bool>()) << ";\n"
      << "    d.private_macos_api = " << boolean(app.at("app").at("macOSPrivateApi").get<bool>()) << ";\n"
      << "    d.tray_icon = " << boolean(app.at("app").at("trayIcon").get<bool>()) << ";\n"
      << "    d.security.csp = " << opt(sec.at("csp")) << ";\n"
      << "    d.security.dev_csp = " << opt(sec.at("devCsp")) << ";\n"
      << "    d.security.freeze_prototype = " << boolean(sec.at("freezePrototype").get<bool>()) << ";\n"
      << "    d.security.dangerous_disable_asset_csp_modification = "
      << boolean(sec.at("dangerousDisableAssetCspModification").get<bool>()) << ";\n"
      << "    d.security.pattern = framework::MessagePattern::Plain;\n"
      << "    d.freeze_prototype = d.security.freeze_prototype;\n"
      << "    d.assets = &assets;\n"
      << "    d.acl = &appconfig::acl();\n"
      << "    return d;\n}\n\n}  // namespace\n\n"
      << "namespace appconfig {\n\n"
      << "const framework::AppDescription& context(const framework::AssetTable& assets) {\n"
      << "    static const framework::AppDescription description = build(assets);\n"
      << "    return description;\n}\n\n}  // namespace appconfig\n";
    return s.str();
}

// ---- capability resolution ----------------------------------------------------

struct Permission {
    std::vector<std::string> allow, deny;
    std::vector<std::string> scope_allow, scope_deny;  // URL patterns
    bool has_scope = false;
};

struct Manifest {
    std::string plugin;  // "window" for "core:window"
    std::vector<std::string> default_set;
    std::map<std::string, Permission> permissions;
};

std::string kebab(std::string s) {
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

std::map<std::string, Manifest> load_manifests(const json& doc) {
    std::map<std::string, Manifest> out;
    for (const auto& [name, m] : doc.items()) {
        Manifest man;
        man.plugin = name.starts_with("core:") ? name.substr(5) : name;
        for (const auto& c : m.at("commands")) {
            const std::string cmd = c.get<std::string>();
            Permission a, d;
            a.allow.push_back(cmd);
            d.deny.push_back(cmd);
            if (!man.permissions.emplace("allow-" + kebab(cmd), a).second ||
                !man.permissions.emplace("deny-" + kebab(cmd), d).second)
                throw Failure("duplicate command " + name + ":" + cmd);
        }
        if (m.contains("permissions")) {
            for (const auto& p : m.at("permissions")) {
                Permission perm;
                if (p.contains("commands")) {
                    for (const auto& c : p.at("commands").value("allow", json::array())) perm.allow.push_back(c);
                    for (const auto& c : p.at("commands").value("deny", json::array())) perm.deny.push_back(c);
                }
                if (p.contains("scope")) {
                    perm.has_scope = true;
                    for (const auto& v : p.at("scope").value("allow", json::array()))
                        perm.scope_allow.push_back(v.at("url").get<std::string>());
                    for (const auto& v : p.at("scope").value("deny", json::array()))
                        perm.scope_deny.push_back(v.at("url").get<std::string>());
                }
                if (!man.permissions.emplace(p.at("identifier").get<std::string>(), perm).second)
                    throw Failure("duplicate permission " + name + ":" + p.at("identifier").get<std::string>());
            }
        }
        for (const auto& member : m.at("default")) man.default_set.push_back(member.get<std::string>());
        out.emplace(name, std::move(man));
    }
    return out;
}

struct Grant {
    std::vector<std::string> windows;
    bool local = true;
};

struct Resolved {
    std::map<std::string, std::vector<Grant>> allowed, denied;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> scopes;
};

void resolve(const std::map<std::string, Manifest>& manifests, const std::string& id, const Grant& grant, Resolved& out,
             int depth) {
    if (depth > 8) throw Failure("permission sets nest too deeply at " + id);
    const auto colon = id.rfind(':');
    if (colon == std::string::npos) throw Failure("permission " + id + " names no manifest");
    const std::string mname = id.substr(0, colon), pname = id.substr(colon + 1);
    const auto mit = manifests.find(mname);
    if (mit == manifests.end()) throw Failure("unknown permission manifest " + mname);
    const Manifest& man = mit->second;
    if (pname == "default") {
        for (const auto& member : man.default_set)
            resolve(manifests, member.find(':') != std::string::npos ? member : mname + ":" + member, grant, out,
                    depth + 1);
        return;
    }
    const auto pit = man.permissions.find(pname);
    if (pit == man.permissions.end()) throw Failure("unknown permission " + id);
    const Permission& p = pit->second;
    if (p.has_scope && (!p.allow.empty() || !p.deny.empty()))
        throw Failure("command scopes are not supported (" + id + ")");
    for (const auto& c : p.allow) out.allowed["plugin:" + man.plugin + "|" + c].push_back(grant);
    for (const auto& c : p.deny) out.denied["plugin:" + man.plugin + "|" + c].push_back(grant);
    if (p.has_scope) {
        auto& s = out.scopes[man.plugin];
        s.first.insert(s.first.end(), p.scope_allow.begin(), p.scope_allow.end());
        s.second.insert(s.second.end(), p.scope_deny.begin(), p.scope_deny.end());
    }
}

std::string acl_cpp(const Resolved& r) {
    std::ostringstream s;
    s << "// Generated by corvolin_config_gen from appconfig/capabilities and appconfig/permissions.json.\n"
         "// Do not edit.\n#include <array>\n#include <string_view>\n\n#include \"framework/acl.hpp\"\n"
         "#include \"framework/description.hpp\"\n\nnamespace {\n\n";
    // One array per distinct window list.
    std::map<std::vector<std::string>, std::string> window_lists;
    auto windows_name = [&](const std::vector<std::string>& w) {
        auto [it, fresh] = window_lists.emplace(w, "kWindows" + std::to_string(window_lists.size()));
        if (fresh) {
            s << "constexpr std::array<std::string_view, " << w.size() << "> " << it->second << "{{";
            for (const auto& l : w) s << text_util::c_literal(l) << ", ";
            s << "}};\n";
        }
        return it->second;
    };
    auto emit_map = [&](const std::map<std::string, std::vector<Grant>>& m, const std::string& prefix) {
        std::vector<std::string> names;
        std::size_t i = 0;
        for (const auto& [key, grants] : m) {
            std::vector<std::string> wnames;
            for (const auto& g : grants) wnames.push_back(windows_name(g.windows));
            const std::string name = prefix + std::to_string(i++);
            s << "constexpr std::array<framework::AclGrant, " << grants.size() << "> " << name << "{{";
            for (std::size_t j = 0; j < grants.size(); ++j)
                s << "{" << wnames[j] << ", " << boolean(grants[j].local) << "}, ";
            s << "}};\n";
            names.push_back(name);
        }
        return names;
    };
    const auto allowed = emit_map(r.allowed, "kAllowedGrants");
    const auto denied = emit_map(r.denied, "kDeniedGrants");
    auto entries = [&](const std::map<std::string, std::vector<Grant>>& m, const std::vector<std::string>& names,
                       const std::string& name) {
        s << "\nconstexpr std::array<framework::AclEntry, " << m.size() << "> " << name << "{{\n";
        std::size_t i = 0;
        for (const auto& [key, grants] : m) s << "    {" << text_util::c_literal(key) << ", " << names[i++] << "},\n";
        s << "}};\n";
    };
    entries(r.allowed, allowed, "kAllowed");
    entries(r.denied, denied, "kDenied");
    std::size_t i = 0;
    std::ostringstream scopes;
    for (const auto& [plugin, values] : r.scopes) {
        const std::string a = "kScopeAllow" + std::to_string(i), d = "kScopeDeny" + std::to_string(i);
        s << "constexpr std::array<std::string_view, " << values.first.size() << "> " << a << "{{";
        for (const auto& v : values.first) s << text_util::c_literal(v) << ", ";
        s << "}};\nconstexpr std::array<std::string_view, " << values.second.size() << "> " << d << "{{";
        for (const auto& v : values.second) s << text_util::c_literal(v) << ", ";
        s << "}};\n";
        scopes << "    {" << text_util::c_literal(plugin) << ", " << a << ", " << d << "},\n";
        ++i;
    }
    s << "\nconstexpr std::array<framework::AclScope, " << r.scopes.size() << "> kScopes{{\n"
      << scopes.str() << "}};\n\n"
      << "constexpr framework::Acl kAcl(kAllowed, kDenied, kScopes, false);\n\n}  // namespace\n\n"
      << "namespace appconfig {\nconst framework::Acl& acl() { return kAcl; }\n}  // namespace appconfig\n";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
    for (const char* k : {"--app", "--permissions", "--capability", "--endpoint", "--pubkey", "--out"}) {
        if (!opt.contains(k)) {
            std::fprintf(stderr,
                         "usage: corvolin_config_gen --app FILE --permissions FILE --capability FILE "
                         "--endpoint URL --pubkey KEY --out DIR\n");
            return 2;
        }
    }
    try {
        const fs::path app_path = opt["--app"];
        const json app = read_json(app_path);
        const fs::path out = opt["--out"];
        fs::create_directories(out);
        const std::string desc = description_cpp(app, app_path.parent_path(), opt["--endpoint"], opt["--pubkey"]);

        const auto manifests = load_manifests(read_json(opt["--permissions"]));
        const json cap = read_json(opt["--capability"]);
        Grant grant;
        for (const auto& w : cap.at("windows")) grant.windows.push_back(w.get<std::string>());
        grant.local = cap.value("local", true);
        Resolved resolved;
        for (const auto& p : cap.at("permissions")) resolve(manifests, p.get<std::string>(), grant, resolved, 0);

        write_text(out / "description.cpp", desc);
        write_text(out / "acl.cpp", acl_cpp(resolved));
        std::size_t grants = 0;
        for (const auto& [k, g] : resolved.allowed) grants += g.size();
        std::printf("[appconfig] capability resolved: %zu commands, %zu grants\n", resolved.allowed.size(), grants);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[appconfig] configuration failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
