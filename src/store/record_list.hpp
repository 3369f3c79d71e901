// The record lists kept as JSON files (history, dictionary, snippets; later the
// meeting and connector kinds): each kind declares its fields once, in file
// order, with what each field is for beside the file, and `Kind` makes every
// form of the record from that one declaration: the list file and the command
// forms (read strictly, with the reader's error texts; keys in field order),
// the sync payload (the fields marked `synced()`, keys in byte order), the
// lenient reading of a pulled payload (a missing or mistyped key leaves the
// field empty), and the fields a sync pass keeps from the file (`local()`).
// The sync stamp every syncable kind carries ("updated_at", "rev", "deleted",
// "dirty") is one declaration, `stamp<T>()`, read and written here only.
//
//   const record_list::Kind<Row> KIND{
//       {.type_name = "struct Row", .file_name = "rows.json", .label = "rows", .sync_type = "ROWS"},
//       record_list::text<&Row::id>("id"),
//       record_list::text<&Row::word>("word").synced(),
//       record_list::flag<&Row::shared>("shared").synced().team(),
//       record_list::stamp<Row>(),
//       record_list::count<&Row::uses>("uses").local()};
//
// A field of another shape is a `Part` of its own (or a plain `Field`, read
// and written through its JSON value). Nested records are declared the same
// way: a field holding one record of type U, an optional one, a list of them
// or a map of text keys to them (`record`, `optional_record`, `records`,
// `record_map`) reads and writes each element through U's codec, found from
// the type alone (`record_codec(const U*)`, beside U; a Part's functions
// capture nothing), and leaves `append` and `take` empty, so that lists of
// such records are read and written by the general reader and writer. A
// field may be left out of the written forms where it has nothing to say
// (`set_flag`, `present_text`).
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "base/json_util.hpp"
#include "store/profile.hpp"
#include "store/store.hpp"

namespace framework {
class App;
}

namespace record_list {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One field of a record: its key, how it is read from a record being read
// and how it is written into the record being written.
template <class T>
struct Field {
    const char* name;
    void (*read)(const json_util::ObjectReader& r, const char* name, T& into);
    void (*write)(OrderedJson& out, const char* name, const T& from);
    // When given and true for a record, the key is left out of every form
    // written of it (a flag written only when set, an optional text only
    // when present).
    bool (*absent)(const T& from) = nullptr;
};

// What a field is for beside its key in the list file, which every field has.
enum Role : unsigned {
    SYNCED = 1u << 0,  // in the sync payload: pushed, and read from pulled payloads
    PULLED = 1u << 1,  // read from a pulled payload that has it, never pushed
    LOCAL = 1u << 2,   // never leaves the machine: a sync pass keeps what was saved meanwhile
    TEAM = 1u << 3,    // (a flag) the record travels in the current team's namespace
};

// A field as the builders below make it: with a writer of its value straight
// into the text of a list (and of a payload), so that writing a list builds
// no JSON value, and a reader of its value as a scalar (nullptr: the key is
// absent) that answers false where `read` would fail or needs the value
// whole. For a pulled payload, `lenient` reads the key from the payload's
// value and `take_lenient` from a scalar of its text (nullptr: an array or
// object, false where only `lenient` can read it); neither fails: a key
// of another type leaves the field as it is.
template <class T>
struct Part : Field<T> {
    void (*append)(std::string& out, const T& from);
    bool (*take)(json_util::Scalar* v, T& into);
    void (*lenient)(const Json& payload, const char* name, T& into) = nullptr;
    bool (*take_lenient)(json_util::Scalar* v, T& into) = nullptr;
    void (*copy)(T& into, const T& from) = nullptr;
    bool T::*flag = nullptr;  // a boolean field's member
    unsigned roles = 0;

    Part synced() const { return with(SYNCED); }
    Part pulled() const { return with(PULLED); }
    Part local() const { return with(LOCAL); }
    Part team() const { return with(TEAM); }

private:
    Part with(unsigned role) const {
        Part p = *this;
        p.roles |= role;
        return p;
    }
};

namespace detail {
using Kind = json_util::Scalar::Kind;
}  // namespace detail

namespace detail {
template <auto M>
struct member;
template <class T, class V, V T::*M>
struct member<M> {
    using record = T;
    using value = V;
};
template <auto M>
using record_of = typename member<M>::record;
template <auto M>
using value_of = typename member<M>::value;
}  // namespace detail

namespace detail {
template <class V>
constexpr bool fits(std::uint64_t v) {
    if constexpr (sizeof(V) >= sizeof(std::uint64_t))
        return true;
    else
        return v <= std::numeric_limits<V>::max();
}

// The parts every builder fills the same way for a member: the copy, and the
// lenient readers of a pulled payload for a value of type V.
template <auto M, class V>
Part<record_of<M>> lenient_part(Part<record_of<M>> p) {
    using T = record_of<M>;
    p.copy = [](T& into, const T& from) { into.*M = from.*M; };
    if constexpr (std::is_same_v<V, std::string>) {
        p.lenient = [](const Json& payload, const char* n, T& e) {
            if (auto v = json_util::lenient_string(payload, n)) e.*M = std::move(*v);
        };
        p.take_lenient = [](json_util::Scalar* v, T& e) {
            if (v && v->kind == Kind::string) e.*M = std::move(v->text);
            return true;
        };
    } else if constexpr (std::is_same_v<V, bool>) {
        p.lenient = [](const Json& payload, const char* n, T& e) {
            if (auto v = json_util::lenient_bool(payload, n)) e.*M = *v;
        };
        p.take_lenient = [](json_util::Scalar* v, T& e) {
            if (v && v->kind == Kind::boolean) e.*M = v->boolean;
            return true;
        };
    } else {
        // A number its field cannot hold counts as one of another type.
        static_assert(std::is_unsigned_v<V>);
        p.lenient = [](const Json& payload, const char* n, T& e) {
            if (auto v = json_util::lenient_u64(payload, n); v && fits<V>(*v)) e.*M = static_cast<V>(*v);
        };
        p.take_lenient = [](json_util::Scalar* v, T& e) {
            if (v && v->kind == Kind::unsigned_integer && fits<V>(v->u)) e.*M = static_cast<V>(v->u);
            return true;
        };
    }
    return p;
}
}  // namespace detail

// A required text ("missing field `name`" when absent).
template <auto M>
Part<detail::record_of<M>> text(const char* name) {
    using T = detail::record_of<M>;
    return detail::lenient_part<M, std::string>(
        {{name, [](const json_util::ObjectReader& r, const char* n, T& e) { e.*M = r.req_str(n); },
          [](OrderedJson& o, const char* n, const T& e) { o[n] = e.*M; }},
         [](std::string& out, const T& e) { json_util::append_string(out, e.*M); },
         [](json_util::Scalar* v, T& e) {
             if (!v || v->kind != detail::Kind::string) return false;
             e.*M = std::move(v->text);
             return true;
         }});
}

// A text that may be absent or null (written as null when there is none).
template <auto M>
Part<detail::record_of<M>> optional_text(const char* name) {
    using T = detail::record_of<M>;
    return detail::lenient_part<M, std::string>(
        {{name,
          [](const json_util::ObjectReader& r, const char* n, T& e) {
              if (const Json* v = r.get(n); v && !v->is_null()) e.*M = json_util::as_string(*v, r.where(n));
          },
          [](OrderedJson& o, const char* n, const T& e) { o[n] = e.*M ? OrderedJson(*(e.*M)) : OrderedJson(nullptr); }},
         [](std::string& out, const T& e) {
             if (e.*M)
                 json_util::append_string(out, *(e.*M));
             else
                 out += "null";
         },
         [](json_util::Scalar* v, T& e) {
             if (!v || v->kind == detail::Kind::null) return true;
             if (v->kind != detail::Kind::string) return false;
             e.*M = std::move(v->text);
             return true;
         }});
}

// A boolean, false when absent.
template <auto M>
Part<detail::record_of<M>> flag(const char* name) {
    using T = detail::record_of<M>;
    Part<T> p = detail::lenient_part<M, bool>(
        {{name, [](const json_util::ObjectReader& r, const char* n, T& e) { e.*M = r.boolean(n).value_or(false); },
          [](OrderedJson& o, const char* n, const T& e) { o[n] = e.*M; }},
         [](std::string& out, const T& e) { out += e.*M ? "true" : "false"; },
         [](json_util::Scalar* v, T& e) {
             if (v && v->kind != detail::Kind::boolean) return false;
             e.*M = v && v->boolean;
             return true;
         }});
    p.flag = M;
    return p;
}

// A text, empty when absent.
template <auto M>
Part<detail::record_of<M>> text_or_empty(const char* name) {
    using T = detail::record_of<M>;
    return detail::lenient_part<M, std::string>(
        {{name,
          [](const json_util::ObjectReader& r, const char* n, T& e) {
              if (auto v = r.str(n)) e.*M = std::move(*v);
          },
          [](OrderedJson& o, const char* n, const T& e) { o[n] = e.*M; }},
         [](std::string& out, const T& e) { json_util::append_string(out, e.*M); },
         [](json_util::Scalar* v, T& e) {
             if (v && v->kind != detail::Kind::string) return false;
             if (v) e.*M = std::move(v->text);
             return true;
         }});
}

// A boolean, false when absent, written only when true.
template <auto M>
Part<detail::record_of<M>> set_flag(const char* name) {
    Part<detail::record_of<M>> p = flag<M>(name);
    p.absent = [](const detail::record_of<M>& e) { return !(e.*M); };
    return p;
}

// A text that may be absent (null reads as absent too), written only when
// present.
template <auto M>
Part<detail::record_of<M>> present_text(const char* name) {
    Part<detail::record_of<M>> p = optional_text<M>(name);
    p.absent = [](const detail::record_of<M>& e) { return !(e.*M).has_value(); };
    return p;
}

// A list of texts, empty when absent.
template <auto M>
Part<detail::record_of<M>> texts(const char* name) {
    using T = detail::record_of<M>;
    Part<T> p{{name,
               [](const json_util::ObjectReader& r, const char* n, T& e) {
                   if (auto v = r.str_list(n)) e.*M = std::move(*v);
               },
               [](OrderedJson& o, const char* n, const T& e) { o[n] = e.*M; }},
              nullptr,
              nullptr};
    p.copy = [](T& into, const T& from) { into.*M = from.*M; };
    return p;
}

// An unsigned 64-bit number, 0 when absent.
template <auto M>
Part<detail::record_of<M>> count(const char* name) {
    using T = detail::record_of<M>;
    return detail::lenient_part<M, std::uint64_t>(
        {{name, [](const json_util::ObjectReader& r, const char* n, T& e) { e.*M = r.u64(n).value_or(0); },
          [](OrderedJson& o, const char* n, const T& e) { o[n] = e.*M; }},
         [](std::string& out, const T& e) { json_util::append_u64(out, e.*M); },
         [](json_util::Scalar* v, T& e) {
             if (v && v->kind != detail::Kind::unsigned_integer) return false;
             e.*M = v ? v->u : 0;
             return true;
         }});
}

// An unsigned 64-bit number that must be there.
template <auto M>
Part<detail::record_of<M>> required_count(const char* name) {
    using T = detail::record_of<M>;
    return detail::lenient_part<M, std::uint64_t>(
        {{name, [](const json_util::ObjectReader& r, const char* n, T& e) { e.*M = r.req_u64(n); },
          [](OrderedJson& o, const char* n, const T& e) { o[n] = e.*M; }},
         [](std::string& out, const T& e) { json_util::append_u64(out, e.*M); },
         [](json_util::Scalar* v, T& e) {
             if (!v || v->kind != detail::Kind::unsigned_integer) return false;
             e.*M = v->u;
             return true;
         }});
}

// An unsigned 32-bit number, 0 when absent.
template <auto M>
Part<detail::record_of<M>> count32(const char* name) {
    using T = detail::record_of<M>;
    return detail::lenient_part<M, std::uint32_t>(
        {{name, [](const json_util::ObjectReader& r, const char* n, T& e) { e.*M = r.u32(n).value_or(0); },
          [](OrderedJson& o, const char* n, const T& e) { o[n] = e.*M; }},
         [](std::string& out, const T& e) { json_util::append_u64(out, e.*M); },
         [](json_util::Scalar* v, T& e) {
             if (v && (v->kind != detail::Kind::unsigned_integer || v->u > std::numeric_limits<std::uint32_t>::max()))
                 return false;
             e.*M = v ? static_cast<std::uint32_t>(v->u) : 0;
             return true;
         }});
}

// The sync stamp, in this order: "updated_at" and "rev" (0 when absent),
// "deleted" and "dirty" (false when absent).
template <class T>
std::vector<Part<T>> stamp() {
    return {count<&T::updated_at>("updated_at"), count<&T::rev>("rev"), flag<&T::deleted>("deleted"),
            flag<&T::dirty>("dirty")};
}

// The reader and writer of one kind, from its fields in order.
template <class T>
class Codec {
public:
    // `type_name` is the reader's name of the record ("struct DictEntry");
    // each part is a Field or a group of them (`stamp<T>()`).
    template <class... Parts>
    explicit Codec(const char* type_name, Parts&&... parts) : type_name_(type_name) {
        (add(std::forward<Parts>(parts)), ...);
    }

    // Throws json_util::ReadError, as the row readers of json_util expect.
    T read(const Json& v, const json_util::Where& where) const {
        if (array_form_ && v.is_array()) return read(object_of_array(v, where), where);
        json_util::ObjectReader r(v, type_name_, where);
        T e;
        for (const auto& f : fields_) f.field.read(r, f.field.name, e);
        return e;
    }

    OrderedJson write(const T& e) const {
        OrderedJson o = OrderedJson::object();
        for (const auto& f : fields_)
            if (!f.field.absent || !f.field.absent(e)) f.field.write(o, f.field.name, e);
        return o;
    }

    // Also takes an array of the values in field order in place of the
    // object: missing trailing values read as absent keys, surplus ones are
    // an error.
    void accept_array_form() { array_form_ = true; }

    std::expected<T, std::string> from_value(const Json& value) const {
        return json_util::read_one(value, [this](const Json& v, const json_util::Where& w) { return read(v, w); });
    }
    // A list is read straight into its records when every value there is
    // one its fields take as they stand; anything else (an error above all)
    // is read again through `read`, which has the texts and positions.
    std::expected<std::vector<T>, std::string> parse_list(std::string_view text) const {
        if (auto rows = take_list(text)) return std::move(*rows);
        return json_util::parse_rows(text, [this](const Json& v, const json_util::Where& w) { return read(v, w); });
    }
    // Every row, pretty (the file form). Written as the writers of
    // json_util write an array of `write(row)`, without building it.
    std::string write_list(const std::vector<T>& rows) const {
        return write_rows(rows, true, [](const T&) { return true; });
    }
    // The live rows, compact (the command replies).
    std::string reply_text(const std::vector<T>& rows) const {
        return write_rows(rows, false, [](const T& e) { return !e.deleted; });
    }
    // Every row, pretty or compact.
    std::string list_text(const std::vector<T>& rows, bool pretty) const {
        return write_rows(rows, pretty, [](const T&) { return true; });
    }

private:
    struct Slot {
        Field<T> field;
        void (*append)(std::string& out, const T& from) = nullptr;  // none: through `field.write`
        bool (*take)(json_util::Scalar* v, T& into) = nullptr;      // none: through `field.read`
        std::string key;                                            // the quoted key
        std::string_view name;                                      // field.name
    };

    Json object_of_array(const Json& v, const json_util::Where& where) const {
        if (v.size() > fields_.size())
            where.fail("invalid length " + std::to_string(v.size()) + ", expected " + type_name_ + " with " +
                       std::to_string(fields_.size()) + " elements");
        Json o = Json::object();
        for (std::size_t i = 0; i < v.size(); ++i) o[fields_[i].field.name] = v[i];
        return o;
    }

    void add(const Field<T>& f) { fields_.push_back(slot(f, nullptr, nullptr)); }
    void add(const Part<T>& p) { fields_.push_back(slot(p, p.append, p.take)); }
    void add(const std::vector<Part<T>>& group) {
        for (const auto& p : group) add(p);
    }
    static Slot slot(const Field<T>& f, void (*append)(std::string&, const T&), bool (*take)(json_util::Scalar*, T&)) {
        Slot s{f, append, take, {}, f.name};
        json_util::append_string(s.key, f.name);
        return s;
    }

    // The slot of `key`, looked for from `hint` on first (a list holds its
    // keys in field order); fields_.size() when no field has it.
    std::size_t slot_of(std::string_view key, std::size_t hint) const {
        const std::size_t n = fields_.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = (hint + k) % n;
            if (key == fields_[at].name) return at;
        }
        return n;
    }

public:
    // Lists from this size on are read in two halves at once.
    static constexpr std::size_t SPLIT_BYTES = std::size_t{1} << 20;

private:
    // The records of a list whose values all are scalars its fields take;
    // nothing otherwise, or where the text has an error.
    std::optional<std::vector<T>> take_list(std::string_view text) const {
        if (fields_.empty()) return std::nullopt;
        for (const auto& f : fields_)
            if (!f.take) return std::nullopt;
        if (text.size() >= SPLIT_BYTES) {
            if (auto rows = take_halves(text)) return rows;
        }
        return take_whole(text);
    }

    // A long list read as two lists at once, cut before a record that starts
    // a line of its own past the middle (as the file form writes each one).
    // A raw line break is never inside a string, and a cut that falls inside
    // a record leaves a bracket open in the first half, which then fails:
    // two halves that both read are the whole list. Nothing when they do
    // not, and the list is read whole.
    std::optional<std::vector<T>> take_halves(std::string_view text) const {
        const std::size_t cut = text.find("\n  {", text.size() / 2);
        if (cut == std::string_view::npos) return std::nullopt;
        const std::size_t comma = text.find_last_not_of(" \t\r\n", cut);
        if (comma == std::string_view::npos || text[comma] != ',') return std::nullopt;
        std::string head_text(text.substr(0, comma));
        head_text.push_back(']');
        std::string tail_text = "[";
        tail_text += text.substr(cut);
        std::future<std::optional<std::vector<T>>> tail;
        try {
            tail = std::async(std::launch::async, [this, &tail_text] { return take_whole(tail_text); });
        } catch (const std::system_error&) {
            return std::nullopt;  // no thread to spare
        }
        auto head = take_whole(head_text);
        auto rest = tail.get();
        if (!head || !rest) return std::nullopt;
        head->reserve(head->size() + rest->size());
        std::move(rest->begin(), rest->end(), std::back_inserter(*head));
        return head;
    }

    std::optional<std::vector<T>> take_whole(std::string_view text) const {
        try {
            json_util::Cursor c(text);
            if (!c.enter_array()) return std::nullopt;
            std::vector<T> out;
            // Room for more records than the text can hold: what is not
            // used is never touched, and growing would copy every record.
            out.reserve(text.size() / 160);
            json_util::Scalar v;
            std::vector<char> seen(fields_.size());
            while (c.next_element()) {
                if (!c.enter_object()) return std::nullopt;
                T e;
                std::fill(seen.begin(), seen.end(), 0);
                std::size_t hint = 0;
                while (auto key = c.next_key()) {
                    const std::size_t at = slot_of(*key, hint);
                    if (at == fields_.size()) {
                        (void)c.raw();  // a key of no field: checked, not kept
                        continue;
                    }
                    if (!c.scalar(v) || !fields_[at].take(&v, e)) return std::nullopt;
                    seen[at] = 1;
                    hint = at + 1;
                }
                for (std::size_t at = 0; at < fields_.size(); ++at)
                    if (!seen[at] && !fields_[at].take(nullptr, e)) return std::nullopt;
                out.push_back(std::move(e));
            }
            c.finish();
            return out;
        } catch (const json_util::ReadError&) {
            return std::nullopt;
        }
    }

    template <class Keep>
    std::string write_rows(const std::vector<T>& rows, bool pretty, Keep keep) const {
        std::string out;
        out.push_back('[');
        bool any = false;
        bool reserved = false;
        OrderedJson scratch;
        for (const auto& e : rows) {
            if (!keep(e)) continue;
            // After the first row: room for every row at its size, so that a
            // long list is not copied again and again as it grows.
            if (any && !reserved) {
                out.reserve(out.size() * (rows.size() + rows.size() / 4 + 1));
                reserved = true;
            }
            if (any) out.push_back(',');
            any = true;
            if (pretty) out += "\n  ";
            if (fields_.empty()) {
                out += "{}";
                continue;
            }
            out.push_back('{');
            bool first = true;
            for (const auto& f : fields_) {
                if (f.field.absent && f.field.absent(e)) continue;
                if (!first) out.push_back(',');
                first = false;
                if (pretty) out += "\n    ";
                out += f.key;
                out += pretty ? ": " : ":";
                if (f.append) {
                    f.append(out, e);
                } else {
                    scratch = OrderedJson::object();
                    f.field.write(scratch, f.field.name, e);
                    json_util::append_value(out, scratch.begin().value(), pretty, 2);
                }
            }
            if (pretty) out += "\n  ";
            out.push_back('}');
        }
        if (!any) return "[]";
        if (pretty) out += "\n";
        out.push_back(']');
        return out;
    }

    const char* type_name_;
    std::vector<Slot> fields_;
    bool array_form_ = false;
};

// ---- Nested records.
//
// The codec of a record type U that lives inside another record, found
// through the function its module declares beside it:
// `const Codec<U>& record_codec(const U*)`.
template <class U>
const Codec<U>& codec_of() {
    return record_codec(static_cast<const U*>(nullptr));
}

namespace detail {
template <class U>
OrderedJson write_all(const std::vector<U>& items) {
    OrderedJson arr = OrderedJson::array();
    for (const auto& x : items) arr.push_back(codec_of<U>().write(x));
    return arr;
}
template <class U>
std::vector<U> read_all(const Json& v, const json_util::Where& w) {
    json_util::require_array(v, "a sequence", w);
    std::vector<U> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(codec_of<U>().read(v[i], w.child(i)));
    return out;
}
template <auto M>
Part<record_of<M>> nested(const char* name, void (*read)(const json_util::ObjectReader&, const char*, record_of<M>&),
                          void (*write)(OrderedJson&, const char*, const record_of<M>&)) {
    using T = record_of<M>;
    Part<T> p{{name, read, write}, nullptr, nullptr};
    p.copy = [](T& into, const T& from) { into.*M = from.*M; };
    return p;
}
}  // namespace detail

// A list of records that must be there.
template <auto M>
Part<detail::record_of<M>> required_records(const char* name) {
    using T = detail::record_of<M>;
    using U = typename detail::value_of<M>::value_type;
    return detail::nested<M>(
        name,
        [](const json_util::ObjectReader& r, const char* n, T& e) { e.*M = detail::read_all<U>(r.req(n), r.where(n)); },
        [](OrderedJson& o, const char* n, const T& e) { o[n] = detail::write_all(e.*M); });
}

// A list of records, empty when absent.
template <auto M>
Part<detail::record_of<M>> records(const char* name) {
    using T = detail::record_of<M>;
    using U = typename detail::value_of<M>::value_type;
    return detail::nested<M>(
        name,
        [](const json_util::ObjectReader& r, const char* n, T& e) {
            if (const Json* v = r.get(n)) e.*M = detail::read_all<U>(*v, r.where(n));
        },
        [](OrderedJson& o, const char* n, const T& e) { o[n] = detail::write_all(e.*M); });
}

// One record, empty (default) when absent.
template <auto M>
Part<detail::record_of<M>> record(const char* name) {
    using T = detail::record_of<M>;
    using U = detail::value_of<M>;
    return detail::nested<M>(
        name,
        [](const json_util::ObjectReader& r, const char* n, T& e) {
            if (const Json* v = r.get(n)) e.*M = codec_of<U>().read(*v, r.where(n));
        },
        [](OrderedJson& o, const char* n, const T& e) { o[n] = codec_of<U>().write(e.*M); });
}

// A record or none: absent and null read as none, none is written as null.
template <auto M>
Part<detail::record_of<M>> optional_record(const char* name) {
    using T = detail::record_of<M>;
    using U = typename detail::value_of<M>::value_type;
    return detail::nested<M>(
        name,
        [](const json_util::ObjectReader& r, const char* n, T& e) {
            if (const Json* v = r.get(n); v && !v->is_null()) e.*M = codec_of<U>().read(*v, r.where(n));
        },
        [](OrderedJson& o, const char* n, const T& e) {
            o[n] = e.*M ? codec_of<U>().write(*(e.*M)) : OrderedJson(nullptr);
        });
}

// A map of text keys to records (an ordered std::map, so written in the
// byte order of its keys), empty when absent.
template <auto M>
Part<detail::record_of<M>> record_map(const char* name) {
    using T = detail::record_of<M>;
    using U = typename detail::value_of<M>::mapped_type;
    return detail::nested<M>(
        name,
        [](const json_util::ObjectReader& r, const char* n, T& e) {
            const Json* v = r.get(n);
            if (!v) return;
            json_util::ObjectReader map(*v, "a map", r.where(n));
            const auto where = r.where(n);
            for (auto it = v->begin(); it != v->end(); ++it)
                (e.*M)[it.key()] = codec_of<U>().read(it.value(), where.child(it.key()));
        },
        [](OrderedJson& o, const char* n, const T& e) {
            OrderedJson m = OrderedJson::object();
            for (const auto& [k, x] : e.*M) m[k] = codec_of<U>().write(x);
            o[n] = std::move(m);
        });
}

// What names a kind beside its fields.
struct About {
    const char* type_name;       // the reader's name of the record: "struct DictEntry"
    const char* file_name;       // its list file in the profile directory: "dictionary.json"
    const char* label;           // the store's label in diagnostics: "dictionary"
    std::string_view sync_type;  // the type tag of its mutations and pulled items: "DICT"
};

// One record kind, declared once: its fields in file order, each with its
// roles. Gives the list file (read and written in the current profile
// directory, a corrupt file set aside by the store), the command forms, and
// what record sync needs of a kind.
template <class T>
class Kind {
public:
    template <class... Parts>
    explicit Kind(About about, const Parts&... parts) : about_(about), codec_(about.type_name, parts...) {
        (collect(parts), ...);
        std::sort(payload_.begin(), payload_.end(),
                  [](const Synced& a, const Synced& b) { return std::string_view(a.name) < std::string_view(b.name); });
    }
    Kind(const Kind&) = delete;

    const About& about() const { return about_; }
    const Codec<T>& codec() const { return codec_; }

    // ---- The list file and the command forms.

    OrderedJson to_value(const T& r) const { return codec_.write(r); }
    std::expected<T, std::string> from_value(const Json& value) const { return codec_.from_value(value); }
    std::expected<std::vector<T>, std::string> parse_list(std::string_view text) const {
        return codec_.parse_list(text);
    }
    std::string write_list(const std::vector<T>& rows) const { return codec_.write_list(rows); }
    std::string reply_text(const std::vector<T>& rows) const { return codec_.reply_text(rows); }

    std::filesystem::path file_in(const std::filesystem::path& profile_dir) const {
        return profile_dir / about_.file_name;
    }
    // Every row, tombstones included; the bytes read when `loaded` is given
    // (see store::load_vec).
    std::vector<T> load_all_at(const std::filesystem::path& file, std::optional<std::string>* loaded = nullptr) const {
        return store::load_vec<T>(
            file, about_.label, [this](std::string_view text) { return parse_list(text); }, loaded);
    }
    std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<T>& rows) const {
        return store::atomic_write(file, write_list(rows));
    }
    // The same in the current profile directory: nothing to read without one,
    // its error when saving.
    std::vector<T> load_all(framework::App& app) const {
        auto dir = profile::dir(app);
        if (!dir) return {};
        return load_all_at(file_in(*dir));
    }
    // The live rows, in file order.
    std::vector<T> load(framework::App& app) const {
        std::vector<T> live;
        for (auto& e : load_all(app))
            if (!e.deleted) live.push_back(std::move(e));
        return live;
    }
    std::expected<void, std::string> save(framework::App& app, const std::vector<T>& rows) const {
        auto dir = profile::dir(app);
        if (!dir) return std::unexpected(dir.error());
        return save_at(file_in(*dir), rows);
    }

    // ---- Sync.

    // The payload: the synced fields as one compact object, keys in byte order.
    void append_payload(std::string& out, const T& r) const {
        out.push_back('{');
        for (std::size_t i = 0; i < payload_.size(); ++i) {
            if (i > 0) out.push_back(',');
            out += payload_[i].key;
            out.push_back(':');
            payload_[i].append(out, r);
        }
        out.push_back('}');
    }
    // A clean record of a pulled item: its content read leniently from the
    // payload (a payload that is no object gives every field empty).
    T from_server(std::string id, const Json& payload, std::uint64_t updated_at, std::uint64_t rev,
                  bool deleted) const {
        T r;
        r.id = std::move(id);
        r.updated_at = updated_at;
        r.rev = rev;
        r.deleted = deleted;
        if (payload.is_object())
            for (const auto& f : pulled_) f.lenient(payload, f.name, r);
        return r;
    }
    // One key of a pulled payload's text into a record that from_server made
    // without a payload, as from_server reads it: `v` is null where the value
    // is an array or object; false where only from_server can read it.
    bool take_payload_field(T& r, std::string_view key, json_util::Scalar* v) const {
        for (const auto& f : pulled_)
            if (key == f.view) return f.take_lenient(v, r);
        return true;  // a key of no pulled field
    }
    // Copies the fields that never leave the machine.
    void keep_local(T& into, const T& from) const {
        for (auto copy : local_) copy(into, from);
    }
    // The flag that puts a record in the team's namespace; none for a kind
    // that only travels in the personal one.
    bool T::*team_flag() const { return team_; }

private:
    struct Synced {
        const char* name;
        std::string key;  // quoted
        void (*append)(std::string& out, const T& from);
    };
    struct Pulled {
        const char* name;
        std::string_view view;  // name
        void (*lenient)(const Json& payload, const char* name, T& into);
        bool (*take_lenient)(json_util::Scalar* v, T& into);
    };

    void collect(const Field<T>&) {}  // a file field only
    void collect(const std::vector<Part<T>>& group) {
        for (const auto& p : group) collect(p);
    }
    void collect(const Part<T>& p) {
        if (p.roles & SYNCED) {
            Synced s{p.name, {}, p.append};
            json_util::append_string(s.key, p.name);
            payload_.push_back(std::move(s));
        }
        if (p.roles & (SYNCED | PULLED)) pulled_.push_back({p.name, p.name, p.lenient, p.take_lenient});
        if (p.roles & LOCAL) local_.push_back(p.copy);
        if (p.roles & TEAM) team_ = p.flag;
    }

    About about_;
    Codec<T> codec_;
    std::vector<Synced> payload_;  // in byte order of their keys
    std::vector<Pulled> pulled_;
    std::vector<void (*)(T&, const T&)> local_;
    bool T::*team_ = nullptr;
};

// The declaration of T's kind, found through the function its module
// declares beside the record: `const Kind<Row>& record_kind(const Row*)`.
template <class T>
const Kind<T>& kind_of() {
    return record_kind(static_cast<const T*>(nullptr));
}

}  // namespace record_list
