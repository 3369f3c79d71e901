// Building the table of embedded front-end files from a directory: the work of
// the build-time generator `corvolin_asset_gen`, kept here so that tests run the
// same code on a small fixture tree.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"

namespace framework::assetgen {

// A perfect-hash index over a key set.
struct PhfIndex {
    std::uint64_t hash_key = 0;
    std::vector<Displacement> displacements;  // ceil(n / 5) pairs
    std::vector<std::size_t> slots;           // slot of each input key, in input order
};

// Finds displacements for `keys` (distinct), trying hash keys from a fixed
// sequence until one admits a full set; nullopt only when none of them does.
std::optional<PhfIndex> build_index(std::span<const std::string> keys);

// A built table and its storage. Neither copied nor moved: the entries point
// into `keys` and the hashes into `csp_texts`.
struct BuiltAssets {
    BuiltAssets() = default;
    BuiltAssets(const BuiltAssets&) = delete;
    BuiltAssets& operator=(const BuiltAssets&) = delete;

    std::uint64_t hash_key = 0;
    std::vector<Displacement> displacements;
    std::vector<std::string> keys;    // in slot order
    std::vector<AssetEntry> entries;  // in slot order
    std::vector<std::uint8_t> blob;   // every compressed value, back to back
    std::string script_key;           // the page's module script, empty when none
    std::vector<std::string> csp_texts;
    std::vector<CspHash> csp;

    AssetTable table() const { return AssetTable(hash_key, displacements, entries, csp, blob); }
};

struct BuildOptions {
    int quality = 11;                           // Brotli quality of ordinary files
    int large_quality = 9;                      // ... of files above the threshold
    std::size_t large_threshold = 1024 * 1024;  // bytes
    unsigned threads = 0;                       // 0: one per processor
};

// Walks `dist`, compresses every regular file under its key ("/" + relative
// path), builds the index, computes the page's script hash and checks that every
// key lands on its own entry and every value decompresses to the original.
std::expected<std::unique_ptr<BuiltAssets>, std::string> build(const std::filesystem::path& dist,
                                                               const BuildOptions& options = {});

// Writes assets_blob.bin, assets_data.S (which embeds the blob with .incbin) and
// assets_table.cpp (the index and `appconfig::assets()`) into `out_dir`.
std::expected<void, std::string> emit(const BuiltAssets& built, const std::filesystem::path& out_dir,
                                      std::string_view source_note);

// The key of the module script that a page references ("/assets/index-x.js"),
// empty when it references none.
std::string main_script_key(std::string_view index_html);

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string csp_script_hash(std::string_view bytes);

}  // namespace framework::assetgen
