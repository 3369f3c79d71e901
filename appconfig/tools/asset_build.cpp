#include "asset_build.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "base/text_util.hpp"

namespace framework::assetgen {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLambda = 5;  // average keys per displacement bucket
constexpr int kMaxKeyAttempts = 4096;

// The sequence of hash keys tried; fixed, so that a build is reproducible.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::optional<std::vector<Displacement>> try_key(std::span<const std::string> keys, std::uint64_t hash_key,
                                                 std::vector<std::size_t>& slots) {
    const std::size_t n = keys.size();
    const std::size_t nbuckets = (n + kLambda - 1) / kLambda;
    std::vector<PhfHashes> hashes;
    hashes.reserve(n);
    for (const auto& k : keys) hashes.push_back(phf_hashes(k, hash_key));

    struct Bucket {
        std::size_t index;
        std::vector<std::size_t> keys;
    };
    std::vector<Bucket> buckets(nbuckets);
    for (std::size_t i = 0; i < nbuckets; ++i) buckets[i].index = i;
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % static_cast<std::uint32_t>(nbuckets)].keys.push_back(i);
    // Largest buckets first: they are the hardest to place.
    std::stable_sort(buckets.begin(), buckets.end(),
                     [](const Bucket& a, const Bucket& b) { return a.keys.size() > b.keys.size(); });

    std::vector<Displacement> disps(nbuckets);
    std::vector<std::optional<std::size_t>> taken(n);
    std::vector<std::uint64_t> tried(n, 0);
    std::uint64_t generation = 0;
    std::vector<std::pair<std::size_t, std::size_t>> placing;  // (slot, key)
    const auto len = static_cast<std::uint32_t>(n);

    for (const Bucket& bucket : buckets) {
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < len && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < len && !placed; ++d2) {
                ++generation;
                placing.clear();
                bool ok = true;
                for (std::size_t k : bucket.keys) {
                    const std::size_t slot = phf_displace(hashes[k].f1, hashes[k].f2, d1, d2) % len;
                    if (taken[slot] || tried[slot] == generation) {
                        ok = false;
                        break;
                    }
                    tried[slot] = generation;
                    placing.emplace_back(slot, k);
                }
                if (!ok) continue;
                for (auto [slot, k] : placing) taken[slot] = k;
                disps[bucket.index] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    slots.assign(n, 0);
    for (std::size_t s = 0; s < n; ++s)
        if (taken[s]) slots[*taken[s]] = s;
    return disps;
}

std::expected<std::string, std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + p.string());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("cannot read " + p.string());
    return data;
}

std::expected<std::vector<std::uint8_t>, std::string> compress(std::string_view data, int quality) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()))
        return std::unexpected(std::string("Brotli compression failed"));
    out.resize(size);
    return out;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The value of attribute `name` inside one tag's text, if present.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    const std::string low = lower(tag);
    std::size_t pos = 0;
    while ((pos = low.find(name, pos)) != std::string::npos) {
        const bool starts =
            pos > 0 && (low[pos - 1] == ' ' || low[pos - 1] == '\t' || low[pos - 1] == '\n' || low[pos - 1] == '\r');
        std::size_t i = pos + name.size();
        pos = i;
        if (!starts) continue;
        while (i < low.size() && (low[i] == ' ' || low[i] == '\t' || low[i] == '\n')) ++i;
        if (i >= low.size() || low[i] != '=') continue;
        ++i;
        while (i < low.size() && (low[i] == ' ' || low[i] == '\t' || low[i] == '\n')) ++i;
        if (i >= low.size()) return std::nullopt;
        if (tag[i] == '"' || tag[i] == '\'') {
            const std::size_t end = tag.find(tag[i], i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(tag.substr(i + 1, end - i - 1));
        }
        std::size_t end = i;
        while (end < tag.size() && tag[end] != ' ' && tag[end] != '>' && tag[end] != '\t' && tag[end] != '\n' &&
               tag[end] != '/')
            ++end;
        return std::string(tag.substr(i, end - i));
    }
    return std::nullopt;
}

std::expected<void, std::string> write_file(const fs::path& p, std::string_view data) {
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("cannot write " + tmp.string());
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.flush()) return std::unexpected("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    if (ec) return std::unexpected("cannot write " + p.string() + ": " + ec.message());
    return {};
}

}  // namespace

std::optional<PhfIndex> build_index(std::span<const std::string> keys) {
    PhfIndex index;
    if (keys.empty()) return index;
    std::uint64_t state = 0x636f72766f6c696eULL;
    for (int attempt = 0; attempt < kMaxKeyAttempts; ++attempt) {
        const std::uint64_t hash_key = splitmix64(state);
        if (auto disps = try_key(keys, hash_key, index.slots)) {
            index.hash_key = hash_key;
            index.displacements = std::move(*disps);
            return index;
        }
    }
    return std::nullopt;
}

std::string csp_script_hash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string main_script_key(std::string_view html) {
    const std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        const std::size_t end = html.find('>', pos);
        if (end == std::string_view::npos) break;
        const std::string_view tag = html.substr(pos, end - pos);
        pos = end;
        const auto type = attribute(tag, "type");
        const auto src = attribute(tag, "src");
        if (!type || lower(*type) != "module" || !src || src->empty()) continue;
        std::string key = *src;
        if (key.find("://") != std::string::npos || key.starts_with("//")) continue;  // not ours
        key = key.substr(0, key.find_first_of("?#"));
        if (key.starts_with("./")) key.erase(0, 2);
        if (!key.starts_with("/")) key.insert(0, "/");
        return key;
    }
    return {};
}

std::expected<std::unique_ptr<BuiltAssets>, std::string> build(const fs::path& dist, const BuildOptions& options) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) return std::unexpected("not a directory: " + dist.string());

    // Every regular file, keyed by its absolute path inside the front end.
    std::map<std::string, fs::path> files;
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path rel = fs::relative(it->path(), dist, ec);
        if (ec) break;
        files.emplace("/" + rel.generic_string(), it->path());
    }
    if (ec) return std::unexpected("cannot walk " + dist.string() + ": " + ec.message());

    std::vector<std::string> keys;
    std::vector<fs::path> paths;
    for (auto& [k, p] : files) {
        keys.push_back(k);
        paths.push_back(p);
    }
    const std::size_t n = keys.size();

    // Read and compress in parallel; the results keep the key order.
    std::vector<std::string> originals(n);
    std::vector<std::vector<std::uint8_t>> compressed(n);
    std::vector<std::string> errors(n);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) {
            auto data = read_file(paths[i]);
            if (!data) {
                errors[i] = data.error();
                continue;
            }
            originals[i] = std::move(*data);
            const int q = originals[i].size() > options.large_threshold ? options.large_quality : options.quality;
            auto c = compress(originals[i], q);
            if (!c)
                errors[i] = c.error() + " for " + keys[i];
            else
                compressed[i] = std::move(*c);
        }
    };
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(n, 1)));
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }
    for (const auto& e : errors)
        if (!e.empty()) return std::unexpected(e);

    auto index = build_index(keys);
    if (!index) return std::unexpected(std::string("no perfect-hash index found for the key set"));

    auto built = std::make_unique<BuiltAssets>();
    built->hash_key = index->hash_key;
    built->displacements = index->displacements;
    std::vector<std::size_t> at_slot(n);
    for (std::size_t i = 0; i < n; ++i) at_slot[index->slots[i]] = i;
    built->keys.reserve(n);
    for (std::size_t s = 0; s < n; ++s) built->keys.push_back(keys[at_slot[s]]);
    for (std::size_t s = 0; s < n; ++s) {
        const std::size_t i = at_slot[s];
        AssetEntry e;
        e.key = built->keys[s];
        e.offset = built->blob.size();
        e.size = compressed[i].size();
        e.original_size = originals[i].size();
        built->blob.insert(built->blob.end(), compressed[i].begin(), compressed[i].end());
        built->entries.push_back(e);
    }

    // The page's module script, whose hash a script-hash policy would list.
    if (const auto page = files.find("/index.html"); page != files.end()) {
        const std::size_t i = static_cast<std::size_t>(std::distance(files.begin(), page));
        built->script_key = main_script_key(originals[i]);
        if (!built->script_key.empty()) {
            const auto it = std::lower_bound(keys.begin(), keys.end(), built->script_key);
            if (it == keys.end() || *it != built->script_key)
                return std::unexpected("the page's script " + built->script_key + " is not in " + dist.string());
            built->csp_texts.push_back(csp_script_hash(originals[static_cast<std::size_t>(it - keys.begin())]));
        }
    }
    for (const auto& t : built->csp_texts) built->csp.push_back({CspHashKind::Script, t});

    // Check the result the way the program will read it.
    const AssetTable table = built->table();
    for (std::size_t i = 0; i < n; ++i) {
        const auto slot = table.slot_of(keys[i]);
        if (!slot || table.entries()[*slot].key != keys[i])
            return std::unexpected("key " + keys[i] + " does not land on its own entry");
        auto back = AssetTable::decompress(table.at(*slot));
        if (!back || *back != originals[i]) return std::unexpected("value of " + keys[i] + " does not round-trip");
    }
    return built;
}

std::expected<void, std::string> emit(const BuiltAssets& built, const fs::path& out_dir, std::string_view source_note) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) return std::unexpected("cannot create " + out_dir.string() + ": " + ec.message());

    const fs::path blob_path = fs::absolute(out_dir / "assets_blob.bin");
    if (auto r = write_file(blob_path,
                            std::string_view(reinterpret_cast<const char*>(built.blob.data()), built.blob.size()));
        !r)
        return r;

    std::string quoted_blob;
    for (char c : blob_path.string()) {
        if (c == '"' || c == '\\') quoted_blob += '\\';
        quoted_blob += c;
    }
    std::ostringstream s;
    s << "# Generated by corvolin_asset_gen: the compressed front-end files.\n"
         "\t.section .rodata.corvolin_assets,\"a\",@progbits\n"
         "\t.balign 16\n"
         "\t.globl corvolin_assets_blob\n"
         "\t.type corvolin_assets_blob, @object\n"
         "corvolin_assets_blob:\n"
         "\t.incbin \""
      << quoted_blob
      << "\"\n"
         "\t.globl corvolin_assets_blob_end\n"
         "corvolin_assets_blob_end:\n"
         "\t.byte 0\n"
         "\t.section .note.GNU-stack,\"\",@progbits\n";
    if (auto r = write_file(out_dir / "assets_data.S", s.str()); !r) return r;

    std::ostringstream c;
    c << "// Generated by corvolin_asset_gen from " << source_note << ". Do not edit.\n"
      << "#include <array>\n#include <cstdint>\n\n#include \"framework/assets.hpp\"\n\n"
      << "extern \"C\" const std::uint8_t corvolin_assets_blob[];\n"
      << "extern \"C\" const std::uint8_t corvolin_assets_blob_end[];\n\n"
      << "namespace {\n\n"
      << "constexpr std::array<framework::Displacement, " << built.displacements.size() << "> kDisplacements{{\n";
    for (const auto& d : built.displacements) c << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    c << "}};\n\n"
      << "constexpr std::array<framework::AssetEntry, " << built.entries.size() << "> kEntries{{\n";
    for (const auto& e : built.entries)
        c << "    {" << text_util::c_literal(e.key) << ", " << e.offset << "u, " << e.size << "u, " << e.original_size
          << "u},\n";
    c << "}};\n\n"
      << "constexpr std::array<framework::CspHash, " << built.csp.size() << "> kGlobalCsp{{\n";
    for (const auto& h : built.csp)
        c << "    {framework::CspHashKind::" << (h.kind == CspHashKind::Script ? "Script" : "Style") << ", "
          << text_util::c_literal(h.source) << "},\n";
    char key_hex[32];
    std::snprintf(key_hex, sizeof key_hex, "0x%016llxULL", static_cast<unsigned long long>(built.hash_key));
    c << "}};\n\n}  // namespace\n\n"
      << "namespace appconfig {\n\n"
      << "const framework::AssetTable& assets() {\n"
      << "    static const framework::AssetTable table(\n"
      << "        " << key_hex << ", kDisplacements, kEntries, kGlobalCsp,\n"
      << "        std::span<const std::uint8_t>(corvolin_assets_blob,\n"
      << "                                      static_cast<std::size_t>(corvolin_assets_blob_end - "
         "corvolin_assets_blob)));\n"
      << "    return table;\n"
      << "}\n\n}  // namespace appconfig\n";
    return write_file(out_dir / "assets_table.cpp", c.str());
}

}  // namespace framework::assetgen
