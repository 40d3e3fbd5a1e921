#pragma once
// An in-memory copy of the mail embeddings for the nearest-neighbour half of
// search. Scanning the vector table of the encrypted store decrypts every
// page of it on each query; this copy keeps one signed byte per component
// (256 bytes a mail) and scans in a few milliseconds. The table stays the
// store of record: the copy is loaded from it on first use and kept in step
// by the writers of the table, always under the connection lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velta::storage {

class VectorIndex {
public:
    static constexpr std::size_t kDimension = 256;

    bool loaded() const { return loaded_; }
    void mark_loaded() { loaded_ = true; }
    // Forgets everything; the next search loads the table again.
    void invalidate();

    void upsert(std::int64_t rowid, std::string_view account, std::string_view folder, std::span<const float> v);
    void erase(std::int64_t rowid);
    std::size_t size() const { return rowids_.size(); }

    struct Neighbour {
        std::int64_t rowid;
        float distance;  // Euclidean, as the vector table reports it
    };
    // One of `count` equal shares of the copy, so that threads can scan it
    // side by side.
    struct Share {
        std::size_t index, count;
    };
    // The k nearest in scope (account and folder compared exactly when
    // given), nearest first, equal distances in rowid order; of one share
    // of the copy when given.
    std::vector<Neighbour> nearest(std::span<const float> query, std::size_t k,
                                   const std::optional<std::string>& account,
                                   const std::optional<std::string>& folder, Share share = Share{0, 1}) const;
    // The k nearest of the shares' answers: the answer of the whole copy.
    static std::vector<Neighbour> merge_nearest(std::vector<std::vector<Neighbour>> shares, std::size_t k);

private:
    std::uint32_t intern(std::string_view s);
    std::optional<std::uint32_t> find_interned(const std::optional<std::string>& s) const;

    bool loaded_ = false;
    std::vector<std::int64_t> rowids_;
    std::vector<std::int8_t> codes_;  // kDimension per slot
    std::vector<float> scales_;
    std::vector<float> norms2_;       // squared length of the decoded vector
    std::vector<std::uint32_t> accounts_, folders_;
    std::unordered_map<std::int64_t, std::size_t> slot_of_;
    std::unordered_map<std::string, std::uint32_t> names_;
};

}  // namespace velta::storage
