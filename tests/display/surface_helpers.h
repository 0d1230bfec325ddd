// SPDX-License-Identifier: MIT
// Surfaces in memory for the display tests: a staging surface laid over a
// buffer with guard rows above and below, so that a write outside the image
// shows up as a changed guard byte, and pixel readers in memory order.
#pragma once

#include <SDL.h>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using Bytes4 = std::array<uint8_t, 4>;

struct Surface_deleter
{
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface_ptr = std::unique_ptr<SDL_Surface, Surface_deleter>;

// A w x h 32-bit surface with the staging masks over memory that has
// guard_rows spare rows, filled with guard_byte, on either side.
class Guarded_surface {
  public:
    static constexpr int guard_rows = 4;
    static constexpr uint8_t guard_byte = 0xA5;

    Guarded_surface(int w, int h)
        : pitch_(4 * w),
          memory_(static_cast<std::size_t>(pitch_) * (h + 2 * guard_rows), guard_byte)
    {
        surface_.reset(SDL_CreateRGBSurfaceFrom(memory_.data() + guard_rows * pitch_, w, h, 32,
                                                pitch_, 0xFF000000u, 0x00FF0000u, 0x0000FF00u,
                                                0x000000FFu));
    }

    SDL_Surface* get() const { return surface_.get(); }

    bool guards_intact() const
    {
        std::size_t const guard = static_cast<std::size_t>(guard_rows) * pitch_;
        for (std::size_t i = 0; i < guard; ++i) {
            if (memory_[i] != guard_byte || memory_[memory_.size() - 1 - i] != guard_byte) {
                return false;
            }
        }
        return true;
    }

  private:
    int pitch_;
    std::vector<uint8_t> memory_;
    Surface_ptr surface_;
};

// The four bytes of the pixel at row r, column c of a 32-bit surface.
inline Bytes4 pixel_at(SDL_Surface const* s, int r, int c)
{
    auto const* at = static_cast<uint8_t const*>(s->pixels) + r * s->pitch + 4 * c;
    return {at[0], at[1], at[2], at[3]};
}

// An 8-bit image of w x h palette indices, all 0, as a text renderer makes.
inline Surface_ptr make_index_image(int w, int h)
{
    Surface_ptr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8));
    if (s) {
        SDL_memset(s->pixels, 0, static_cast<std::size_t>(s->pitch) * h);
    }
    return s;
}

inline void set_index(SDL_Surface* s, int r, int c, uint8_t index)
{
    static_cast<uint8_t*>(s->pixels)[r * s->pitch + c] = index;
}
