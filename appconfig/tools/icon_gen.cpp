// corvolin_icon_gen <out-dir>
//
// Draws the application icon (a rounded square with a five-bar voice level
// mark) and writes the bundle icons: 32x32.png, 128x128.png, 128x128@2x.png,
// icon.ico, icon.icns, and the 32x32 RGBA pixels of the default window icon.
// The outputs are kept in appconfig/icons; run this again to redraw them.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32be(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put16le(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(Bytes& b, std::uint32_t v) {
    put16le(b, v & 0xffff);
    put16le(b, v >> 16);
}

// Coverage of the mark at a point in unit coordinates: 0 outside, 1 inside.
struct Shape {
    static bool in_rounded_square(double x, double y) {
        const double r = 0.22, m = 0.04;  // corner radius, margin
        const double lo = m + r, hi = 1 - m - r;
        const double cx = std::clamp(x, lo, hi), cy = std::clamp(y, lo, hi);
        if (x < m || x > 1 - m || y < m || y > 1 - m) return false;
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    }
    static bool in_bars(double x, double y) {
        static const double heights[5] = {0.26, 0.46, 0.62, 0.46, 0.26};
        const double w = 0.075, gap = 0.05;
        const double total = 5 * w + 4 * gap, left = 0.5 - total / 2;
        for (int i = 0; i < 5; ++i) {
            const double x0 = left + i * (w + gap), h = heights[i];
            const double y0 = 0.5 - h / 2, y1 = 0.5 + h / 2, rad = w / 2, cx = x0 + rad;
            if (x < x0 || x > x0 + w) continue;
            const double cy = std::clamp(y, y0 + rad, y1 - rad);
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad) return true;
        }
        return false;
    }
};

Bytes draw(int size) {
    const int ss = 4;  // samples per axis
    Bytes px(static_cast<std::size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int pxl = 0; pxl < size; ++pxl) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; ++sy) {
                for (int sx = 0; sx < ss; ++sx) {
                    const double x = (pxl + (sx + 0.5) / ss) / size, y = (py + (sy + 0.5) / ss) / size;
                    if (!Shape::in_rounded_square(x, y)) continue;
                    if (Shape::in_bars(x, y)) {
                        r += 1.0;
                        g += 1.0;
                        b += 1.0;
                    } else {  // vertical gradient, teal to deep blue
                        r += 0.09 + 0.05 * (1 - y);
                        g += 0.36 + 0.22 * (1 - y);
                        b += 0.55 + 0.15 * (1 - y);
                    }
                    a += 1.0;
                }
            }
            const double n = ss * ss;
            std::uint8_t* p = &px[(static_cast<std::size_t>(py) * size + pxl) * 4];
            if (a > 0) {
                p[0] = static_cast<std::uint8_t>(std::lround(255 * r / a));
                p[1] = static_cast<std::uint8_t>(std::lround(255 * g / a));
                p[2] = static_cast<std::uint8_t>(std::lround(255 * b / a));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(255 * a / n));
        }
    }
    return px;
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    Bytes td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    out.insert(out.end(), td.begin(), td.end());
    put32be(out, static_cast<std::uint32_t>(crc32(0, td.data(), static_cast<uInt>(td.size()))));
}

Bytes png(int size, const Bytes& rgba) {
    Bytes raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), rgba.begin() + y * size * 4, rgba.begin() + (y + 1) * size * 4);
    }
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(zlen);
    compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 9);
    z.resize(zlen);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32be(ihdr, static_cast<std::uint32_t>(size));
    put32be(ihdr, static_cast<std::uint32_t>(size));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

bool write(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvolin_icon_gen <out-dir>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const Bytes px32 = draw(32), px128 = draw(128), px256 = draw(256);
    const Bytes png32 = png(32, px32), png128 = png(128, px128), png256 = png(256, px256);

    // ICO with PNG images (32 and 256 pixels).
    Bytes ico;
    put16le(ico, 0);
    put16le(ico, 1);
    put16le(ico, 2);
    std::uint32_t offset = 6 + 2 * 16;
    for (const auto* img : {&png32, &png256}) {
        const int s = img == &png32 ? 32 : 256;
        ico.push_back(static_cast<std::uint8_t>(s == 256 ? 0 : s));
        ico.push_back(static_cast<std::uint8_t>(s == 256 ? 0 : s));
        ico.push_back(0);
        ico.push_back(0);
        put16le(ico, 1);
        put16le(ico, 32);
        put32le(ico, static_cast<std::uint32_t>(img->size()));
        put32le(ico, offset);
        offset += static_cast<std::uint32_t>(img->size());
    }
    ico.insert(ico.end(), png32.begin(), png32.end());
    ico.insert(ico.end(), png256.begin(), png256.end());

    // ICNS with PNG images: icp5 (32), ic07 (128), ic08 (256).
    Bytes body;
    for (auto [type, img] : {std::pair{"icp5", &png32}, {"ic07", &png128}, {"ic08", &png256}}) {
        body.insert(body.end(), type, type + 4);
        put32be(body, static_cast<std::uint32_t>(img->size() + 8));
        body.insert(body.end(), img->begin(), img->end());
    }
    Bytes icns = {'i', 'c', 'n', 's'};
    put32be(icns, static_cast<std::uint32_t>(body.size() + 8));
    icns.insert(icns.end(), body.begin(), body.end());

    const bool ok = write(dir / "32x32.png", png32) && write(dir / "128x128.png", png128) &&
                    write(dir / "128x128@2x.png", png256) && write(dir / "icon.ico", ico) &&
                    write(dir / "icon.icns", icns) && write(dir / "32x32.rgba", px32);
    if (!ok) {
        std::fprintf(stderr, "[appconfig] cannot write the icons to %s\n", dir.string().c_str());
        return 1;
    }
    return 0;
}
