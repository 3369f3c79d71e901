#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace framework {

std::optional<std::size_t> AssetTable::slot_of(std::string_view key) const noexcept {
    if (entries_.empty() || disps_.empty()) return std::nullopt;
    return phf_slot(phf_hashes(key, hash_key_), disps_, entries_.size());
}

Asset AssetTable::at(std::size_t slot) const noexcept {
    const AssetEntry& e = entries_[slot];
    return {e.key, blob_.subspan(e.offset, e.size), e.original_size};
}

std::optional<Asset> AssetTable::get(std::string_view key) const noexcept {
    const auto slot = slot_of(key);
    if (!slot || entries_[*slot].key != key) return std::nullopt;
    return at(*slot);
}

std::expected<std::string, std::string> AssetTable::decompress(const Asset& asset) {
    std::string out(asset.original_size, '\0');
    std::size_t out_size = out.size();
    // The decoder wants a non-null output pointer even for empty files.
    char empty = 0;
    auto* dst = reinterpret_cast<std::uint8_t*>(out.empty() ? &empty : out.data());
    const BrotliDecoderResult r =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &out_size, dst);
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.original_size)
        return std::unexpected("damaged embedded file " + std::string(asset.key));
    return out;
}

std::expected<std::string, std::string> AssetTable::decompress(std::string_view key) const {
    const auto asset = get(key);
    if (!asset) return std::unexpected("no embedded file " + std::string(key));
    return decompress(*asset);
}

std::string_view AssetTable::content_type(std::string_view key) noexcept {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
    }};
    const auto slash = key.rfind('/');
    const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < name.size()) {
        const auto ext = name.substr(dot + 1);
        for (const auto& [e, type] : kTypes) {
            if (e.size() != ext.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < e.size() && same; ++i) {
                char c = ext[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                same = c == e[i];
            }
            if (same) return type;
        }
    }
    return "application/octet-stream";
}

std::string_view AssetTable::script_hash() const noexcept {
    for (const auto& h : csp_)
        if (h.kind == CspHashKind::Script) return h.source;
    return {};
}

}  // namespace framework
