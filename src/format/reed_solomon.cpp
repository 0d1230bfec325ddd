// SPDX-License-Identifier: MIT
// Systematic Reed-Solomon over GF(2^8) with ISA-L: the encoding matrix of a
// block of k data and m parity shards is ISA-L's Cauchy matrix (identity on
// top, so data shards go out unchanged); any k of the k + m shards rebuild
// the block. Blocks of k-1 data shards use the matrix made for k-1.
//
// The decoder stores at most k shards per block, decodes a block as soon as
// it has k, and keeps only its data afterwards. It charges what it holds to
// the receiver's Memory_budget; while a block decodes it briefly holds the
// block twice.
#include "erasure_code.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <isa-l/erasure_code.h>

namespace qrbeam::frame {

namespace {

// (k + m) x k encoding matrix: rows 0..k-1 identity, then the Cauchy rows.
std::vector<uint8_t> encoding_matrix(uint32_t k, uint32_t m)
{
    std::vector<uint8_t> matrix(size_t(k + m) * k);
    gf_gen_cauchy1_matrix(matrix.data(), int(k + m), int(k));
    return matrix;
}

std::vector<uint8_t> parity_tables(uint32_t k, uint32_t m)
{
    if (k == 0 || m == 0)
        return {};
    std::vector<uint8_t> matrix = encoding_matrix(k, m);
    std::vector<uint8_t> tables(size_t(32) * k * m);
    ec_init_tables(int(k), int(m), matrix.data() + size_t(k) * k, tables.data());
    return tables;
}

class Rs_encoder final : public Code_encoder {
  public:
    // The parity tables are made at the first encode_group, on the thread
    // that codes: building the Cauchy matrix takes milliseconds.
    explicit Rs_encoder(Code_layout const& layout)
        : layout_(layout), map_(layout), payload_(layout.payload_bytes())
    {}

    uint32_t group_count() const override { return map_.group_count(); }
    uint32_t group_first_frame(uint32_t group) const override
    {
        return uint32_t(map_.group_first_frame(group));
    }
    uint32_t group_of_frame(uint32_t index) const override { return map_.locate(index).group; }

    bool encode_group(uint32_t group, File_reader const& read, std::vector<uint8_t>& out) override
    {
        uint64_t first = map_.group_first_frame(group);
        out.resize((map_.group_first_frame(group + 1) - first) * payload_);
        uint32_t first_block = map_.group_first_block(group);
        for (uint32_t b = first_block; b < first_block + map_.group_block_count(group); b++) {
            if (!encode_block(b, first, read, out.data()))
                return false;
        }
        return true;
    }

  private:
    bool encode_block(uint32_t block, uint64_t group_first, File_reader const& read, uint8_t* out)
    {
        uint32_t k = map_.block_data_frames(block), m = map_.parity_frames();
        uint64_t offset = map_.block_first_data_frame(block) * payload_;
        size_t bytes =
            size_t(std::min<uint64_t>(uint64_t(k) * payload_, layout_.file_bytes - offset));
        staging_.resize(size_t(k) * payload_);
        if (!read(offset, bytes, staging_.data()))
            return false;
        std::memset(staging_.data() + bytes, 0, staging_.size() - bytes);

        data_.resize(k);
        parity_.resize(m);
        for (uint32_t j = 0; j < k + m; j++) {
            uint8_t* shard = out + (map_.frame_index(block, j) - group_first) * payload_;
            if (j < k) {
                std::memcpy(shard, staging_.data() + size_t(j) * payload_, payload_);
                data_[j] = shard;
            } else {
                parity_[j - k] = shard;
            }
        }
        if (m > 0) {
            std::vector<uint8_t>& tables =
                k == layout_.block_data_frames ? tables_full_ : tables_short_;
            if (tables.empty())
                tables = parity_tables(k, m);
            ec_encode_data(int(payload_), int(k), int(m), tables.data(), data_.data(),
                           parity_.data());
        }
        return true;
    }

    Code_layout layout_;
    Block_map map_;
    uint32_t payload_;
    std::vector<uint8_t> tables_full_;  // parity tables for k data shards, once made
    std::vector<uint8_t> tables_short_; // and for k - 1
    std::vector<uint8_t> staging_;      // one block's file bytes
    std::vector<uint8_t*> data_, parity_;
};

class Rs_decoder final : public Code_decoder {
  public:
    Rs_decoder(Code_layout const& layout, Memory_budget& budget)
        : layout_(layout), map_(layout), payload_(layout.payload_bytes()), budget_(budget),
          blocks_(layout.blocks)
    {
        for (uint32_t b = 0; b < layout.blocks; b++)
            needed_ += map_.block_data_frames(b);
    }

    ~Rs_decoder() override
    {
        for (uint32_t b = 0; b < blocks_.size(); b++)
            release(b);
        budget_.give_back(bookkeeping_bytes(layout_));
    }

    // What the decoder holds whatever it receives; charged by make_decoder.
    static uint64_t bookkeeping_bytes(Code_layout const& layout)
    {
        return uint64_t(layout.blocks) * sizeof(Block) + sizeof(Rs_decoder);
    }

    Add_result add_frame(uint32_t index, uint8_t const* payload) override
    {
        Frame_place place = map_.locate(index);
        Block& block = blocks_[place.block];
        if (block.seen.test(place.position))
            return Add_result::duplicate;
        uint32_t k = map_.block_data_frames(place.block);
        if (block.decoded) {
            block.seen.set(place.position);
            seen_++;
            return Add_result::not_needed;
        }
        if (!block.store) {
            if (!budget_.try_take(stored_bytes(k)))
                return Add_result::no_room;
            block.store.reset(new uint8_t[stored_bytes(k)]);
        }
        block.seen.set(place.position);
        seen_++;
        std::memcpy(block.store.get() + size_t(block.held) * payload_, payload, payload_);
        block.store[size_t(k) * payload_ + block.held] = uint8_t(place.position);
        block.held++;
        needed_--;
        if (block.held == k)
            decode(place.block);
        return Add_result::added;
    }

    uint32_t frames_seen() const override { return seen_; }
    uint32_t frames_needed() const override { return needed_; }

    bool read_file(std::function<bool(uint8_t const*, size_t)> const& sink) const override
    {
        if (needed_ != 0)
            return false;
        uint64_t left = layout_.file_bytes;
        for (uint32_t b = 0; b < blocks_.size(); b++) {
            size_t bytes =
                size_t(std::min<uint64_t>(left, uint64_t(map_.block_data_frames(b)) * payload_));
            if (!sink(blocks_[b].store.get(), bytes))
                return false;
            left -= bytes;
        }
        return true;
    }

  private:
    struct Block
    {
        std::bitset<max_block_frames> seen; // positions received
        uint8_t held = 0;                   // shards in store, before decoding
        bool decoded = false;               // store holds the k data shards in order
        // k shards of payload bytes, then (until decoded) their k positions.
        std::unique_ptr<uint8_t[]> store;
    };

    size_t stored_bytes(uint32_t k) const { return size_t(k) * payload_ + k; }

    void release(uint32_t b)
    {
        if (blocks_[b].store)
            budget_.give_back(stored_bytes(map_.block_data_frames(b)));
        blocks_[b].store.reset();
    }

    // The block holds k shards: put its data shards in order, computing the
    // missing ones from the inverse of the received rows of the matrix.
    void decode(uint32_t b)
    {
        Block& block = blocks_[b];
        uint32_t k = map_.block_data_frames(b), m = map_.parity_frames();
        uint8_t const* positions = block.store.get() + size_t(k) * payload_;
        std::unique_ptr<uint8_t[]> data(new uint8_t[stored_bytes(k)]);
        std::vector<bool> have(k, false);
        std::vector<uint8_t*> sources(k);
        for (uint32_t i = 0; i < k; i++) {
            uint8_t* shard = block.store.get() + size_t(i) * payload_;
            sources[i] = shard;
            if (positions[i] < k) {
                std::memcpy(data.get() + size_t(positions[i]) * payload_, shard, payload_);
                have[positions[i]] = true;
            }
        }
        std::vector<uint32_t> missing;
        for (uint32_t j = 0; j < k; j++) {
            if (!have[j])
                missing.push_back(j);
        }
        if (!missing.empty() && !recover(k, m, positions, sources, missing, data.get())) {
            // Unreachable with a Cauchy matrix; start the block over if it happens.
            seen_ -= uint32_t(block.seen.count());
            needed_ += k;
            block.seen.reset();
            block.held = 0;
            release(b);
            return;
        }
        block.store = std::move(data);
        block.decoded = true;
    }

    bool recover(uint32_t k, uint32_t m, uint8_t const* positions,
                 std::vector<uint8_t*> const& sources, std::vector<uint32_t> const& missing,
                 uint8_t* data)
    {
        std::vector<uint8_t>& matrix =
            k == layout_.block_data_frames ? matrix_full_ : matrix_short_;
        if (matrix.empty())
            matrix = encoding_matrix(k, m);
        std::vector<uint8_t> rows(size_t(k) * k), inverse(size_t(k) * k);
        for (uint32_t i = 0; i < k; i++)
            std::memcpy(&rows[size_t(i) * k], &matrix[size_t(positions[i]) * k], k);
        if (gf_invert_matrix(rows.data(), inverse.data(), int(k)) != 0)
            return false;
        std::vector<uint8_t> wanted(missing.size() * k);
        std::vector<uint8_t*> outputs(missing.size());
        for (size_t i = 0; i < missing.size(); i++) {
            std::memcpy(&wanted[i * k], &inverse[size_t(missing[i]) * k], k);
            outputs[i] = data + size_t(missing[i]) * payload_;
        }
        std::vector<uint8_t> tables(size_t(32) * k * missing.size());
        ec_init_tables(int(k), int(missing.size()), wanted.data(), tables.data());
        ec_encode_data(int(payload_), int(k), int(missing.size()), tables.data(),
                       const_cast<uint8_t**>(sources.data()), outputs.data());
        return true;
    }

    Code_layout layout_;
    Block_map map_;
    uint32_t payload_;
    Memory_budget& budget_;
    std::vector<Block> blocks_;
    std::vector<uint8_t> matrix_full_;  // encoding matrix for k data shards, once needed
    std::vector<uint8_t> matrix_short_; // and for k - 1
    uint32_t seen_ = 0;
    uint32_t needed_ = 0;
};

} // namespace

std::unique_ptr<Code_encoder> make_encoder(Code_layout const& layout)
{
    if (!is_valid_layout(layout, nullptr))
        return nullptr;
    return std::make_unique<Rs_encoder>(layout);
}

std::unique_ptr<Code_decoder> make_decoder(Code_layout const& layout, Memory_budget& budget)
{
    if (!is_valid_layout(layout, nullptr) ||
        !budget.try_take(Rs_decoder::bookkeeping_bytes(layout)))
        return nullptr;
    return std::make_unique<Rs_decoder>(layout, budget);
}

} // namespace qrbeam::frame
