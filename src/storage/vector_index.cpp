/*
 * Keeps quantized vectors in parallel arrays, where one slot number addresses a mail's code,
 * scale, squared length, account and folder, and slot_of_ leads from rowid to slot. upsert and
 * erase keep the arrays dense and of equal length, which lets nearest scan plain slot ranges. A
 * search turns its query into integers, passes raw array pointers to scan_nearest and keeps the k
 * best in a heap. No locking is done here, so a writer must not run beside a search.
 */
#include "storage/vector_index.h"

#include <algorithm>
#include <cmath>

namespace velta::storage {

void VectorIndex::invalidate() {
    loaded_ = false;
    rowids_.clear();
    codes_.clear();
    scales_.clear();
    norms2_.clear();
    accounts_.clear();
    folders_.clear();
    slot_of_.clear();
    names_.clear();
}

// Ids count up from 0 in order of first sight, and a known name gets its old id back. erase leaves
// names in place, so an id stays valid until invalidate.
std::uint32_t VectorIndex::intern(std::string_view s) {
    auto [it, inserted] = names_.try_emplace(std::string(s), static_cast<std::uint32_t>(names_.size()));
    return it->second;
}

// No name given means no filter. A name never interned gives UINT32_MAX, an id no slot carries, so
// the search finds nothing instead of running unfiltered.
std::optional<std::uint32_t> VectorIndex::find_interned(const std::optional<std::string>& s) const {
    if (!s) return std::nullopt;
    auto it = names_.find(*s);
    return it == names_.end() ? std::optional<std::uint32_t>(UINT32_MAX) : std::optional<std::uint32_t>(it->second);
}

void VectorIndex::upsert(std::int64_t rowid, std::string_view account, std::string_view folder,
                         std::span<const float> v) {
    std::size_t slot;
    if (auto it = slot_of_.find(rowid); it != slot_of_.end()) {
        slot = it->second;
    } else {
        // A new rowid takes the next slot at the end. Every array must grow here together, since
        // the code below writes to the slot in each of them.
        slot = rowids_.size();
        slot_of_.emplace(rowid, slot);
        rowids_.push_back(rowid);
        codes_.resize(codes_.size() + kDimension);
        scales_.push_back(0);
        norms2_.push_back(0);
        accounts_.push_back(0);
        folders_.push_back(0);
    }
    float largest = 0;
    for (std::size_t i = 0; i < kDimension && i < v.size(); ++i)
        if (std::isfinite(v[i])) largest = std::max(largest, std::fabs(v[i]));
    // The largest magnitude maps to 127. With a largest of 0.5 the scale is about 0.00394, so 0.2
    // becomes 51 and decodes to about 0.2008. An all-zero vector gets scale 1 to avoid dividing by
    // zero.
    const float scale = largest > 0 ? largest / 127.0f : 1.0f;
    std::int8_t* code = &codes_[slot * kDimension];
    float norm2 = 0;
    for (std::size_t i = 0; i < kDimension; ++i) {
        // Missing and non-finite components count as 0, and those past kDimension are never read.
        const float x = i < v.size() && std::isfinite(v[i]) ? v[i] : 0.0f;
        const auto q = static_cast<std::int8_t>(std::clamp(std::round(x / scale), -127.0f, 127.0f));
        code[i] = q;
        const float d = q * scale;
        // Summed from the decoded values, not the input, because the scan's dot product works on
        // the decoded vector too and the distance formula needs both to agree.
        norm2 += d * d;
    }
    scales_[slot] = scale;
    norms2_[slot] = norm2;
    accounts_[slot] = intern(account);
    folders_[slot] = intern(folder);
}

// Fills the gap with the last slot and shortens every array by one, so the cost does not grow with
// the index. Erasing slot 1 of 4 moves slot 3 into slot 1; slot numbers therefore must not be held
// across an erase. An unknown rowid is ignored.
void VectorIndex::erase(std::int64_t rowid) {
    auto it = slot_of_.find(rowid);
    if (it == slot_of_.end()) return;
    const std::size_t slot = it->second, last = rowids_.size() - 1;
    slot_of_.erase(it);
    if (slot != last) {
        rowids_[slot] = rowids_[last];
        std::copy_n(&codes_[last * kDimension], kDimension, &codes_[slot * kDimension]);
        scales_[slot] = scales_[last];
        norms2_[slot] = norms2_[last];
        accounts_[slot] = accounts_[last];
        folders_[slot] = folders_[last];
        // The moved mail's map entry still names its old slot, which is about to disappear.
        slot_of_[rowids_[slot]] = slot;
    }
    rowids_.pop_back();
    codes_.resize(last * kDimension);
    scales_.pop_back();
    norms2_.pop_back();
    accounts_.pop_back();
    folders_.pop_back();
}

namespace {

using Neighbour = VectorIndex::Neighbour;

// True when a ranks before b: nearer, or equally near with the smaller rowid. As the heap's
// ordering this puts the worst neighbour at the front, and sort_heap then yields nearest first.
bool farther_than(const Neighbour& a, const Neighbour& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.rowid < b.rowid);
}

struct Scan {
    const std::int64_t* rowids;
    const std::int8_t* codes;
    const float* scales;
    const float* norms2;
    const std::uint32_t* accounts;
    const std::uint32_t* folders;
    std::size_t first, last;  // the slots scanned
    std::optional<std::uint32_t> account, folder;
    const std::int16_t* query;
    float qscale, q2;
    std::size_t k;
};

// The dot products are most of a search's vector half; the loop is built
// for AVX2 as well where the processor has it, picked once at load time.
__attribute__((target_clones("avx2", "default"))) void scan_nearest(const Scan& s, std::vector<Neighbour>& heap) {
    constexpr std::size_t dim = VectorIndex::kDimension;
    for (std::size_t slot = s.first; slot < s.last; ++slot) {
        if (s.account && s.accounts[slot] != *s.account) continue;
        if (s.folder && s.folders[slot] != *s.folder) continue;
        const std::int8_t* code = s.codes + slot * dim;
        std::int32_t dot = 0;
        // The sum fits 32 bits: 256 products of at most 32767 * 127 reach 1,065,320,704, about
        // half the limit.
        for (std::size_t i = 0; i < dim; ++i) dot += static_cast<std::int32_t>(s.query[i]) * code[i];
        // The squared distance expands to |q|² + |c|² - 2(q·c), with both scales turning the
        // integer product back into real units. Rounding can leave it slightly below zero, hence
        // the clamp before the root.
        const float d2 = s.q2 + s.norms2[slot] - 2.0f * static_cast<float>(dot) * s.qscale * s.scales[slot];
        const Neighbour n{s.rowids[slot], std::sqrt(std::max(d2, 0.0f))};
        if (heap.size() < s.k) {
            heap.push_back(n);
            std::push_heap(heap.begin(), heap.end(), farther_than);
        } else if (farther_than(n, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), farther_than);
            heap.back() = n;
            std::push_heap(heap.begin(), heap.end(), farther_than);
        }
    }
}

}  // namespace

std::vector<VectorIndex::Neighbour> VectorIndex::nearest(std::span<const float> query, std::size_t k,
                                                         const std::optional<std::string>& account,
                                                         const std::optional<std::string>& folder, Share share) const {
    const auto want_account = find_interned(account), want_folder = find_interned(folder);
    // The query as 16-bit integers, so the scan is an integer dot product
    // the compiler vectorises; its rounding is far below the stored codes'.
    float largest = 0, q2 = 0;
    for (std::size_t i = 0; i < kDimension && i < query.size(); ++i) {
        if (std::isfinite(query[i])) largest = std::max(largest, std::fabs(query[i]));
        q2 += query[i] * query[i];
    }
    const float qscale = largest > 0 ? largest / 32767.0f : 1.0f;
    alignas(64) std::int16_t q[kDimension] = {};
    for (std::size_t i = 0; i < kDimension && i < query.size(); ++i)
        q[i] = std::isfinite(query[i]) ? static_cast<std::int16_t>(std::lround(query[i] / qscale)) : 0;

    std::vector<Neighbour> heap;  // the k best so far, worst on top
    heap.reserve(k + 1);
    // With k at 0 the scan would read the front of an empty heap.
    if (k == 0) return heap;
    const std::size_t count = std::max<std::size_t>(share.count, 1), slots = rowids_.size();
    // Each share ends where the next begins, so none overlap and no slot is lost: 10 slots in 3
    // shares give 0 to 3, 3 to 6 and 6 to 10, the end excluded. An index past the count gives an
    // empty range.
    const std::size_t first = slots * std::min(share.index, count) / count;
    const std::size_t last = slots * std::min(share.index + 1, count) / count;
    const Scan scan{rowids_.data(), codes_.data(), scales_.data(), norms2_.data(), accounts_.data(),
                    folders_.data(), first, last, want_account, want_folder, q, qscale, q2, k};
    scan_nearest(scan, heap);
    std::sort_heap(heap.begin(), heap.end(), farther_than);
    return heap;
}

std::vector<VectorIndex::Neighbour> VectorIndex::merge_nearest(std::vector<std::vector<Neighbour>> shares,
                                                               std::size_t k) {
    std::vector<Neighbour> all;
    for (auto& share : shares) all.insert(all.end(), share.begin(), share.end());
    // Distance, then rowid, orders every neighbour apart: the k first of the
    // shares' k first are the k first of the whole.
    std::sort(all.begin(), all.end(), farther_than);
    if (all.size() > k) all.resize(k);
    return all;
}

}  // namespace velta::storage
