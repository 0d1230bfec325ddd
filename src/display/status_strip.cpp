// SPDX-License-Identifier: MIT
// The status strip: text, number formatting, the bar, and its upload as a
// texture into the status band. The strip is rebuilt from nothing at every
// drawing; nothing is cached between frames. Text is laid on by palette index
// (exactly 1 is ink), never through SDL's blitting, so the bytes that reach
// OpenGL are exactly the ones written here.
#include "display/status_strip.h"

#include "display/display_state.h"

#include <SDL_opengl.h>
#include <SDL_ttf.h>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>

namespace {

// Four bytes in memory order, which OpenGL reads as R, G, B, A.
struct Pixel_bytes
{
    uint8_t b0, b1, b2, b3;
};

constexpr Pixel_bytes startup_bar{255, 136, 85, 127};
constexpr Pixel_bytes startup_text{0, 0, 0, 127};
constexpr Pixel_bytes data_bar{85, 85, 255, 255};
constexpr Pixel_bytes data_text{0, 0, 0, 255};

// Renderer thread; no lock needed. Writes p into the pixel at row r, column c
// of a locked 32-bit surface.
void put_pixel(SDL_Surface* s, int r, int c, Pixel_bytes p)
{
    uint8_t* at = static_cast<uint8_t*>(s->pixels) + r * s->pitch + 4 * c;
    at[0] = p.b0;
    at[1] = p.b1;
    at[2] = p.b2;
    at[3] = p.b3;
}

// Renderer thread; no lock needed. Paints the mode's bar into every row of a
// locked strip: from the right edge leftwards in the startup mode, from the
// left edge rightwards in the data mode.
void paint_bar(SDL_Surface* strip, bool startup_phase, double progress)
{
    int const w = strip->w;
    int first = 0;
    int end = 0;
    if (startup_phase) {
        // c0 = w - progress * w, truncated; kept within the strip for any progress.
        double const c0 = w - progress * w;
        first = c0 >= w ? w : c0 > 0.0 ? static_cast<int>(c0) : 0;
        end = w;
    } else {
        while (end < w && end < progress * w) {
            ++end;
        }
    }
    Pixel_bytes const bar = startup_phase ? startup_bar : data_bar;
    for (int r = 0; r < strip->h; ++r) {
        for (int c = first; c < end; ++c) {
            put_pixel(strip, r, c, bar);
        }
    }
}

// Renderer thread; no lock needed. Lays the ink pixels (index exactly 1) of an
// 8-bit text image onto a locked strip, centred; what falls outside is clipped.
void lay_text(SDL_Surface* strip, SDL_Surface* text, Pixel_bytes ink)
{
    if (text->format->BytesPerPixel != 1 || SDL_LockSurface(text) != 0) {
        return;
    }
    int const x0 = strip->w / 2 - text->w / 2;
    int const y0 = strip->h / 2 - text->h / 2;
    auto const* rows = static_cast<uint8_t const*>(text->pixels);
    for (int r = 0; r < text->h; ++r) {
        int const sr = r + y0;
        if (sr < 0 || sr >= strip->h) {
            continue;
        }
        for (int c = 0; c < text->w; ++c) {
            int const sc = c + x0;
            if (sc >= 0 && sc < strip->w && rows[r * text->pitch + c] == 1) {
                put_pixel(strip, sr, sc, ink);
            }
        }
    }
    SDL_UnlockSurface(text);
}

} // namespace

std::string base_name(std::string name)
{
    std::string::size_type const i = name.find_last_of("/\\");
    if (i == std::string::npos) {
        return name;
    }
    if (i + 1 < name.size()) {
        return name.substr(i + 1);
    }
    return name.substr(i, 1);
}

std::string shorten_name(std::string const& name, int area_width)
{
    int const limit = static_cast<int>(area_width * 20.0 / 660.0);
    if (limit < 0 || name.size() <= static_cast<std::string::size_type>(limit)) {
        return name;
    }
    // Step back to the start of a UTF-8 character rather than split it (half
    // a character is drawn as a replacement glyph): over at most 3
    // continuation bytes, the longest tail a character has. Bytes that are
    // not UTF-8 are cut at the byte limit, as before.
    std::string::size_type const byte_limit = static_cast<std::string::size_type>(limit);
    std::string::size_type cut = byte_limit;
    auto is_continuation = [&](std::string::size_type i) {
        return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
    };
    for (int back = 0; back < 3 && cut > 0 && is_continuation(cut); ++back) {
        --cut;
    }
    if (is_continuation(cut)) {
        cut = byte_limit;
    }
    return name.substr(0, cut) + "..";
}

std::string status_line(bool startup_phase, double startup_remaining_s, double progress,
                        std::string const& file_name, int area_width)
{
    std::ostringstream number;
    number.imbue(std::locale::classic());
    number << std::fixed;
    if (startup_phase) {
        number << std::setprecision(1) << startup_remaining_s;
    } else {
        number << std::setprecision(2) << 100.0 * progress;
    }

    std::string const name = shorten_name(base_name(file_name), area_width);
    if (startup_phase) {
        return "Startup sequence for " + name + " : " + number.str() + "s";
    }
    return name + " : " + number.str() + "%";
}

void build_status_image(SDL_Surface* strip, SDL_Surface* text, bool startup_phase, double progress)
{
    SDL_FillRect(strip, nullptr, 0xFFFFFFFFu);
    if (SDL_LockSurface(strip) != 0) {
        return;
    }
    paint_bar(strip, startup_phase, progress);
    if (text != nullptr) {
        lay_text(strip, text, startup_phase ? startup_text : data_text);
    }
    SDL_UnlockSurface(strip);
}

void draw_status_strip(Status_strip_values const& values)
{
    Display_state const& d = display_state;
    SDL_Surface* const strip = d.status_surface;
    if (strip == nullptr) {
        return;
    }

    SDL_Surface* text = nullptr;
    if (d.font != nullptr) {
        std::string const line = status_line(values.startup_phase, values.startup_remaining_s,
                                             values.progress, values.file_name, d.area_width);
        text = TTF_RenderUTF8_Solid(d.font, line.c_str(), SDL_Color{0, 0, 0, 127});
    }
    build_status_image(strip, text, values.startup_phase, values.progress);

    set_projection();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, strip->w, strip->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 strip->pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    auto const m = static_cast<float>(d.status_margin);
    auto const a = static_cast<float>(d.area_height);
    auto const sw = static_cast<float>(d.area_width - 2 * d.status_margin);
    auto const sh = static_cast<float>(d.status_height - 2 * d.status_margin);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(m, a + m);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(m + sw, a + m);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(m + sw, a + m + sh);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(m, a + m + sh);
    glEnd();

    if (text != nullptr) {
        SDL_FreeSurface(text);
    }
}
