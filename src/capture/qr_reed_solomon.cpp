// SPDX-License-Identifier: MIT
// Reed-Solomon here is the QR code's: GF(256) over x^8+x^4+x^3+x^2+1,
// generator roots alpha^0 .. alpha^(n-1), codewords highest power first.
// A block's syndromes come from its remainder by the generator, so a clean
// block costs one pass of division. Correction is Berlekamp-Massey for the
// error locator, a Chien search over the block's own positions and Forney
// for the values; a block is refused when the locator's degree passes the
// code's capacity or its roots are not all inside the block, and checked
// again after correcting. Errors only, no erasure decoding.
#include "capture/qr_reed_solomon.h"

#include "capture/qr_gf256.h"

#include <algorithm>
#include <array>

namespace qrbeam::receiver::qr {

namespace {

using Syndromes = std::array<uint8_t, max_ecc>;

// Syndromes of a block; true when all are zero. They are the block's values
// at the generator's roots, which its remainder by the generator shares.
bool find_syndromes(uint8_t const* block, int size, int ecc, Syndromes& s)
{
    Field const& f = field();
    std::array<uint8_t, max_ecc> rem;
    find_remainder(block, size - ecc, ecc, rem.data());
    bool clean = true;
    for (int j = 0; j < ecc; ++j) {
        rem[j] ^= block[size - ecc + j];
        clean = clean && rem[j] == 0;
    }
    if (clean)
        return true;
    for (int i = 0; i < ecc; ++i) {
        int v = 0;
        for (int j = 0; j < ecc; ++j)
            v = (v ? f.exp[f.log[v] + i] : 0) ^ rem[j];
        s[i] = static_cast<uint8_t>(v);
    }
    return false;
}

using Locator = std::array<uint8_t, max_ecc + 1>; // lowest power first

// Berlekamp-Massey: the shortest error locator that yields the syndromes;
// returns its degree, the errors it stands for.
int find_locator(Syndromes const& s, int ecc, Locator& locator)
{
    Field const& f = field();
    Locator previous{}, saved{};
    locator.fill(0);
    locator[0] = previous[0] = 1;
    int errors = 0, shift = 1;
    uint8_t previous_discrepancy = 1;
    for (int n = 0; n < ecc; ++n) {
        uint8_t d = s[n];
        for (int i = 1; i <= errors; ++i)
            d ^= f.mul(locator[i], s[n - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        uint8_t const scale = f.div(d, previous_discrepancy);
        bool const grows = 2 * errors <= n;
        if (grows)
            saved = locator;
        for (int i = 0; i + shift <= ecc; ++i)
            locator[i + shift] ^= f.mul(scale, previous[i]);
        if (grows) {
            errors = n + 1 - errors;
            previous = saved;
            previous_discrepancy = d;
            shift = 1;
        } else {
            ++shift;
        }
    }
    return errors;
}

// Chien search for the locator's roots among the block's own positions,
// Forney for the value at each; returns the errors fixed, or -1 when a root
// has no value.
int fix_errors(uint8_t* block, int size, Syndromes const& s, int ecc, Locator const& locator,
               int errors)
{
    Field const& f = field();
    // The evaluator: syndromes times locator, below x^ecc.
    std::array<uint8_t, max_ecc> evaluator{};
    for (int k = 0; k < ecc; ++k)
        for (int i = 0; i <= errors && i <= k; ++i)
            evaluator[k] ^= f.mul(locator[i], s[k - i]);

    int found = 0;
    for (int power = 0; power < size; ++power) {
        int const inverse = (255 - power) % 255; // log of X^-1
        uint8_t value = 0, derivative = 0;
        for (int i = 0; i <= errors; ++i) {
            uint8_t const term = locator[i] ? f.exp[(f.log[locator[i]] + inverse * i) % 255] : 0;
            value ^= term;
            if (i % 2 == 1)
                derivative ^= term;
        }
        if (value != 0)
            continue;
        if (derivative == 0)
            return -1;
        uint8_t omega = 0;
        for (int k = ecc - 1; k >= 0; --k)
            omega = f.mul(omega, f.exp[inverse]) ^ evaluator[k];
        // The value is X * omega(X^-1) / locator'(X^-1); derivative holds
        // locator'(X^-1) / X, so the X cancels.
        block[size - 1 - power] ^= f.div(omega, derivative);
        ++found;
    }
    return found;
}

} // namespace

void find_remainder(uint8_t const* data, int size, int ecc, uint8_t* out)
{
    Field const& f = field();
    auto const& g = f.generator_log[ecc];
    std::array<uint8_t, max_ecc> rem{};
    for (int i = 0; i < size; ++i) {
        uint8_t const factor = data[i] ^ rem[0];
        std::copy(rem.begin() + 1, rem.begin() + ecc, rem.begin());
        rem[ecc - 1] = 0;
        if (factor == 0)
            continue;
        int const factor_log = f.log[factor];
        for (int j = 0; j < ecc; ++j)
            rem[j] ^= f.exp[g[j] + factor_log];
    }
    std::copy(rem.begin(), rem.begin() + ecc, out);
}

bool correct_block(uint8_t* block, int size, int ecc, int capacity)
{
    Syndromes s;
    if (find_syndromes(block, size, ecc, s))
        return true;
    Locator locator;
    int const errors = find_locator(s, ecc, locator);
    if (errors == 0 || errors > capacity)
        return false;
    if (fix_errors(block, size, s, ecc, locator, errors) != errors)
        return false;
    return find_syndromes(block, size, ecc, s);
}

} // namespace qrbeam::receiver::qr
