/*
 * Each pattern is a function-local static, which C++ initialises once even when several threads
 * make the first call.
 */
#include "core/subject_patterns.h"

namespace velta {

const Regex& FWD_SUFFIX_RE() {
    static const Regex re(R"((?i)\s*\(fwd\)\s*$)");
    return re;
}

const Regex& SUBJECT_TAG_RE() {
    static const Regex re(R"(^\s*(\[[^\]]{1,60}\])\s*)");
    return re;
}

const Regex& REPLY_PREFIX_RE() {
    // Brackets are barred from the word, so "Re[2]: x" gives "Re".
    static const Regex re(R"(^\s*([^\s:：\[\]()^]{1,12})\s*(?:\[\d+\]|\(\d+\)|\^\d+)?\s*[:：]\s*)");
    return re;
}

}  // namespace velta
