// SPDX-License-Identifier: MIT
// The QR frame as a textured square under the status strip. Every drawing
// rebuilds and re-uploads both staging images into the default 2D texture; no
// texture object is kept. Without a staging surface that piece of the drawing
// is left out, never faked.
#include "display/frame_drawing.h"

#include "display/display_state.h"
#include "display/status_strip.h"

#include <SDL_opengl.h>
#include <cstring>

namespace {

// 0.3f widened to double, not the double 0.3: the offset has always been
// taken from the single-precision constant, and the square's corners are kept
// bit for bit where that puts them (x0 = 99.00000762939453 in the window, not 99).
constexpr double offset_factor = 0.30000001192092896;
constexpr float side_factor = 0.7f;

} // namespace

Square_geometry square_geometry(int area_width, int area_height)
{
    auto const w = static_cast<float>(area_width);
    auto const a = static_cast<float>(area_height);
    float ex = 0.0f;
    float ey = 0.0f;
    float m = 0.0f;
    if (w > a) {
        ex = (w - a) * 0.5f;
        m = a;
    } else {
        ey = (a - w) * 0.5f;
        m = w;
    }

    double const o = static_cast<double>(m) * offset_factor * 0.5;
    Square_geometry g{};
    g.x0 = static_cast<float>(static_cast<double>(ex) + o);
    g.y0 = static_cast<float>(o + static_cast<double>(ey));
    g.side = m * side_factor;
    g.x1 = g.x0 + g.side;
    g.y1 = g.y0 + g.side;
    return g;
}

bool fill_qr_surface(SDL_Surface* surface, int width, int height, char const* pixels)
{
    if (SDL_LockSurface(surface) != 0) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(surface->pixels);
    std::memset(bytes, 127, static_cast<std::size_t>(surface->pitch) * surface->h);

    bool const fits = width >= 0 && height >= 0 && width <= surface->w && height <= surface->h;
    bool const copy = fits && width > 0 && height > 0 && pixels != nullptr;
    if (copy) {
        for (int i = 0; i < height; ++i) {
            unsigned char* row = bytes + i * surface->pitch;
            char const* src = pixels + static_cast<std::size_t>(i) * width;
            for (int j = 0; j < width; ++j) {
                std::memset(row + 4 * j, static_cast<unsigned char>(src[j]), 4);
            }
        }
    }
    SDL_UnlockSurface(surface);
    return copy;
}

void draw_frame(int width, int height, char const* pixels, Status_strip_values const& strip)
{
    Display_state const& d = display_state;
    set_viewport();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Takes effect at the next clear: every presented frame has a white background.
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);

    SDL_Surface* const qr = d.qr_surface;
    if (qr != nullptr) {
        Square_geometry const g = square_geometry(d.area_width, d.area_height);
        // An image that cannot be copied is drawn as no image: texel (0, 0), gray 127.
        bool const copied = fill_qr_surface(qr, width, height, pixels);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, qr->w, qr->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     qr->pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        float const s1 = copied ? static_cast<float>(width) / static_cast<float>(qr->w) : 0.0f;
        float const t1 = copied ? static_cast<float>(height) / static_cast<float>(qr->h) : 0.0f;

        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, t1);
        glVertex2f(g.x0, g.y0);
        glTexCoord2f(s1, t1);
        glVertex2f(g.x1, g.y0);
        glTexCoord2f(s1, 0.0f);
        glVertex2f(g.x1, g.y1);
        glTexCoord2f(0.0f, 0.0f);
        glVertex2f(g.x0, g.y1);
        glEnd();
    }

    draw_status_strip(strip);
    glFlush();
    glFinish();
}
